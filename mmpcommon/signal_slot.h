// Signal and SlotHolder: the runtime's own notification facility.
//
// A Signal<Args...> (zero to three arguments in practice) keeps an ordered list of connections,
// each a receiver object and one of its member functions. `connect` appends, emitting calls every
// live connection in connection order, `disconnect(receiver)` removes that receiver's
// connections. A receiver derives from SlotHolder, which remembers the signals it is connected
// to: destroying a receiver disconnects it everywhere, destroying a signal disconnects it from all
// its receivers.
//
// Emission is safe against handlers that disconnect themselves or any other receiver, or connect
// new ones: a removed connection is only marked dead while an emission runs and swept afterwards,
// and a connection appended during an emission is called by that same emission when reached.
//
// Threads: signals take no lock. Connect, disconnect and emit one signal on one thread only (the
// thread that emits it); a receiver connected to signals of several threads must be destroyed
// when none of them can emit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <list>
#include <vector>

class SlotHolder;

// What a SlotHolder needs from the signals it is connected to.
class SignalBase {
 public:
  virtual ~SignalBase() = default;
  // Drops every connection of `holder` without telling it (it is being destroyed).
  virtual void SlotHolderGone(SlotHolder* holder) = 0;
};

class SlotHolder {
 public:
  SlotHolder() = default;
  // A copy is a new receiver: it starts with no connections.
  SlotHolder(const SlotHolder&) {}
  SlotHolder& operator=(const SlotHolder&) { return *this; }
  virtual ~SlotHolder() { DisconnectAllSignals(); }

  // Removes this receiver from every signal it is connected to.
  void DisconnectAllSignals() {
    std::vector<SignalBase*> signals;
    signals.swap(signals_);
    for (SignalBase* signal : signals) signal->SlotHolderGone(this);
  }

  // Bookkeeping called by Signal; one entry per connection.
  void SignalConnected(SignalBase* signal) { signals_.push_back(signal); }
  void SignalDisconnected(SignalBase* signal) {
    auto it = std::find(signals_.begin(), signals_.end(), signal);
    if (it != signals_.end()) signals_.erase(it);
  }

 private:
  std::vector<SignalBase*> signals_;
};

template <typename... Args>
class Signal : public SignalBase {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal() override { disconnect_all(); }

  // Appends a connection: `receiver->*method(args...)` at each emission.
  template <typename Receiver>
  void connect(Receiver* receiver, void (Receiver::*method)(Args...)) {
    Connection c;
    c.holder = receiver;
    c.object = receiver;
    c.call = &Invoke<Receiver>;
    c.method = reinterpret_cast<GenericMethod>(method);
    connections_.push_back(c);
    receiver->SignalConnected(this);
  }

  // Removes every connection of `receiver`.
  void disconnect(SlotHolder* receiver) {
    for (Connection& c : connections_) {
      if (c.holder != receiver) continue;
      c.holder = nullptr;
      receiver->SignalDisconnected(this);
    }
    Sweep();
  }

  void disconnect_all() {
    for (Connection& c : connections_) {
      if (c.holder == nullptr) continue;
      SlotHolder* holder = c.holder;
      c.holder = nullptr;
      holder->SignalDisconnected(this);
    }
    Sweep();
  }

  // Calls every live connection in connection order.
  void emit(Args... args) {
    ++emitting_;
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto current = it++;
      if (current->holder == nullptr) continue;
      current->call(*current, args...);
    }
    --emitting_;
    Sweep();
  }
  void operator()(Args... args) { emit(args...); }

  bool is_empty() const {
    for (const Connection& c : connections_)
      if (c.holder != nullptr) return false;
    return true;
  }
  size_t connection_count() const {
    size_t n = 0;
    for (const Connection& c : connections_)
      if (c.holder != nullptr) ++n;
    return n;
  }

  void SlotHolderGone(SlotHolder* holder) override {
    for (Connection& c : connections_)
      if (c.holder == holder) c.holder = nullptr;
    Sweep();
  }

 private:
  // Member pointers of any receiver class are stored as one generic type and cast back to the
  // exact type in Invoke, which is the only place that calls them.
  class Generic {};
  using GenericMethod = void (Generic::*)(Args...);

  struct Connection {
    SlotHolder* holder = nullptr;  // null once disconnected
    void* object = nullptr;        // the receiver as its own class
    void (*call)(const Connection&, Args...) = nullptr;
    GenericMethod method = nullptr;
  };

  template <typename Receiver>
  static void Invoke(const Connection& c, Args... args) {
    auto method = reinterpret_cast<void (Receiver::*)(Args...)>(c.method);
    (static_cast<Receiver*>(c.object)->*method)(args...);
  }

  void Sweep() {
    if (emitting_ > 0) return;
    connections_.remove_if([](const Connection& c) { return c.holder == nullptr; });
  }

  std::list<Connection> connections_;
  int emitting_ = 0;
};
