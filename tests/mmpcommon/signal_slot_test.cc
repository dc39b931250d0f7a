/*
 * Tests a signal/slot mechanism in which receivers derived from SlotHolder connect member
 * functions to a Signal, and emitting calls them in connection order with the emitted arguments.
 * Every handler appends to the log that g_calls points at, and each fixture aims that pointer at
 * its own vector, so tests compare exact call sequences. The cases cover disconnecting during
 * emission and destroying either side, both before and during emission.
 */
#include "mmpcommon/signal_slot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Null outside a SignalSlotTest fixture, so a handler fired while no fixture is alive would
// dereference null.
std::vector<std::string>* g_calls = nullptr;

class Receiver : public SlotHolder {
 public:
  explicit Receiver(std::string name) : name_(std::move(name)) {}
  void OnZero() { g_calls->push_back(name_); }
  void OnThree(int a, const char* b, double c) {
    // For receiver a given (7, "x", 2.0) this logs "a:7x2", because c is truncated to an int
    // before formatting.
    g_calls->push_back(name_ + ":" + std::to_string(a) + b + std::to_string(static_cast<int>(c)));
  }
  // Disconnects itself (and optionally another receiver) from the signal it is called by.
  void OnDisconnecting() {
    g_calls->push_back(name_);
    // Runs while the signal is emitting, so the signal must let its connection list change
    // mid-emission.
    signal_->disconnect(this);
    if (victim_ != nullptr) signal_->disconnect(victim_);
  }
  void OnDeleteOther() {
    g_calls->push_back(name_);
    // Destroys the owned receiver, which as a SlotHolder drops its connections; the third case
    // expects it not to be called afterwards.
    other_.reset();
  }

  Signal<>* signal_ = nullptr;
  Receiver* victim_ = nullptr;
  std::unique_ptr<Receiver> other_;

 private:
  std::string name_;
};

class SignalSlotTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls = &calls_; }
  void TearDown() override { g_calls = nullptr; }
  std::vector<std::string> calls_;
};

TEST_F(SignalSlotTest, EmitsInConnectionOrderWithArguments) {
  Receiver a("a"), b("b"), c("c");
  Signal<> zero;
  // Connected in the order b, a, c rather than declaration order, so the log shows that calls
  // follow connect order.
  zero.connect(&b, &Receiver::OnZero);
  zero.connect(&a, &Receiver::OnZero);
  zero.connect(&c, &Receiver::OnZero);
  zero.emit();
  EXPECT_EQ(calls_, (std::vector<std::string>{"b", "a", "c"}));

  calls_.clear();
  Signal<int, const char*, double> three;
  three.connect(&a, &Receiver::OnThree);
  three(7, "x", 2.0);
  EXPECT_EQ(calls_, (std::vector<std::string>{"a:7x2"}));

  calls_.clear();
  zero.disconnect(&a);
  zero.emit();
  EXPECT_EQ(calls_, (std::vector<std::string>{"b", "c"}));
}

TEST_F(SignalSlotTest, HandlerMayDisconnectItselfOrTheNextReceiverDuringEmission) {
  Signal<> signal;
  Receiver a("a"), b("b"), c("c");
  a.signal_ = &signal;
  a.victim_ = &b;  // b comes right after a: it must not be called any more
  signal.connect(&a, &Receiver::OnDisconnecting);
  signal.connect(&b, &Receiver::OnZero);
  signal.connect(&c, &Receiver::OnZero);
  signal.emit();
  EXPECT_EQ(calls_, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(signal.connection_count(), 1u);
  calls_.clear();
  signal.emit();
  EXPECT_EQ(calls_, (std::vector<std::string>{"c"}));
}

TEST_F(SignalSlotTest, DestroyingEitherSideDisconnects) {
  Signal<> signal;
  auto a = std::make_unique<Receiver>("a");
  Receiver b("b");
  signal.connect(a.get(), &Receiver::OnZero);
  signal.connect(&b, &Receiver::OnZero);
  a.reset();
  signal.emit();
  EXPECT_EQ(calls_, (std::vector<std::string>{"b"}));

  // A receiver outliving its signal: destroying it later touches nothing (ASan watches this).
  auto receiver = std::make_unique<Receiver>("r");
  {
    Signal<> short_lived;
    short_lived.connect(receiver.get(), &Receiver::OnZero);
    // The same receiver is connected twice, and destroying the signal must release both
    // connections.
    short_lived.connect(receiver.get(), &Receiver::OnZero);
  }
  receiver.reset();

  // A handler that destroys a later receiver during emission.
  calls_.clear();
  Signal<> third;
  Receiver killer("k");
  killer.other_ = std::make_unique<Receiver>("victim");
  third.connect(&killer, &Receiver::OnDeleteOther);
  third.connect(killer.other_.get(), &Receiver::OnZero);
  third.emit();
  EXPECT_EQ(calls_, (std::vector<std::string>{"k"}));
  EXPECT_EQ(third.connection_count(), 1u);
}

}  // namespace
