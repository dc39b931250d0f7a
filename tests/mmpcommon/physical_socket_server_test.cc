/*
 * Exercises the socket server with real loopback and socketpair sockets: a connect, accept, send
 * and peer-close sequence, a refused connect on a dedicated network Thread, the order in which
 * ready sockets are served, and the cap on registered dispatchers. EventLog subscribes to each
 * socket's four signals and records them as strings. PumpUntil drives the server's Wait in 10 ms
 * steps until a condition holds, so every assertion runs after the events it expects have been
 * dispatched on the calling thread.
 */
#include "mmpcommon/physical_socket_server.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mmpcommon/physical_socket.h"
#include "mmpcommon/sdk_log.h"
#include "mmpcommon/socket_errors.h"
#include "tests/mmpcommon/runtime_test_util.h"

namespace {

using runtime_test::FunctionSink;
using runtime_test::RefusingPort;
using runtime_test::RunOn;
using runtime_test::WaitUntil;

// Records every event of the sockets it listens to.
class EventLog : public SlotHolder {
 public:
  // Connects all four signals to this log; OnRead, OnConnect and OnClose each append a string
  // while OnWrite only counts, so writes never show up in events or in Count.
  void Listen(Socket* s) {
    s->ReadEvent.connect(this, &EventLog::OnRead);
    s->WriteEvent.connect(this, &EventLog::OnWrite);
    s->ConnectEvent.connect(this, &EventLog::OnConnect);
    s->CloseEvent.connect(this, &EventLog::OnClose);
  }
  // The descriptor is part of the entry so the ordering test can compare against its own numbers;
  // with close_on_read set, the socket is closed from inside its own read handler.
  void OnRead(Socket* s) {
    events.push_back("read:" + std::to_string(s->GetDescriptor()));
    if (close_on_read) s->Close();
  }
  void OnWrite(Socket*) { ++writes; }
  void OnConnect(Socket*) { events.push_back("connect"); }
  void OnClose(Socket*, int error) { events.push_back("close:" + std::to_string(error)); }

  // rfind(prefix, 0) can only match at position 0, so this counts entries that start with prefix,
  // e.g. Count("read") matches every "read:<fd>" entry.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& e : events) n += e.rfind(prefix, 0) == 0;
    return n;
  }

  std::vector<std::string> events;
  int writes = 0;
  bool close_on_read = false;
};

// Pumps the server until `pred` holds (at most ~5 s).
bool PumpUntil(PhysicalSocketServer* server, const std::function<bool()>& pred) {
  // Up to 500 waits of 10 ms each; the final pred() call reports whether the condition was
  // reached, not merely that the loop ran out.
  for (int i = 0; i < 500 && !pred(); ++i) server->Wait(10, true);
  return pred();
}

SocketAddress Loopback(int port) {
  return SocketAddress("127.0.0.1", port);
}

TEST(PhysicalSocketServerTest, ConnectAcceptReadAndOrderlyPeerClose) {
  PhysicalSocketServer server;
  std::unique_ptr<Socket> listener(server.CreateEventSocket(AF_INET, SOCK_STREAM));
  ASSERT_NE(listener, nullptr);
  ASSERT_EQ(listener->Bind(Loopback(0)), 0);
  ASSERT_EQ(listener->Listen(5), 0);
  EventLog server_log, client_log;
  server_log.Listen(listener.get());

  std::unique_ptr<Socket> client(server.CreateEventSocket(AF_INET, SOCK_STREAM));
  client_log.Listen(client.get());
  // The event socket's connect returns 0 at once; the connect event only comes out of a later
  // Wait.
  ASSERT_EQ(client->Connect(Loopback(listener->GetLocalAddress().port())), 0);
  EXPECT_EQ(client->Connect(Loopback(1)), -1);  // a second connect
  EXPECT_EQ(client->GetError(), SOCKET_EALREADY);

  // Both sides must be seen: the client's connect event and a read event on the listener, which is
  // what signals a pending accept here.
  ASSERT_TRUE(PumpUntil(
      &server, [&] { return client_log.Count("connect") == 1 && server_log.Count("read") >= 1; }));
  EXPECT_EQ(client->GetState(), CS_CONNECTED);
  SocketAddress peer;
  // The peer address filled in by Accept must equal the client's local address, compared through
  // their string forms.
  std::unique_ptr<Socket> accepted(listener->Accept(&peer));
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(peer.ToString(), client->GetLocalAddress().ToString());
  EventLog accepted_log;
  accepted_log.Listen(accepted.get());

  ASSERT_EQ(client->Send("ping", 4), 4);
  ASSERT_TRUE(PumpUntil(&server, [&] { return accepted_log.Count("read") == 1; }));
  char buffer[16];
  EXPECT_EQ(accepted->Recv(buffer, sizeof(buffer)), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");

  // The peer closes while nothing is pending: a read sees the end as "would block" and the next
  // pass reports the close with error 0.
  client->Close();
  // MSG_PEEK consumes nothing, so recv returning 0 shows the end of stream has arrived before any
  // pump lets the server see it.
  ASSERT_TRUE(WaitUntil([&] {
    char b;
    return recv(accepted->GetDescriptor(), &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }));
  EXPECT_EQ(accepted->Recv(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(accepted->GetError(), SOCKET_EWOULDBLOCK);
  ASSERT_TRUE(PumpUntil(&server, [&] { return accepted_log.Count("close") == 1; }));
  EXPECT_EQ(accepted_log.events.back(), "close:0");
  EXPECT_EQ(accepted->GetState(), CS_CLOSED);
}

// Everything that touches the socket or the log runs on the network thread through RunOn, so
// handlers and the test never use them at the same time.
TEST(PhysicalSocketServerTest, RefusedConnectIsOneCloseEventAndLeavesTheThreadIdle) {
  RefusingPort refusing;
  Thread network;
  network.SetPromptDispatch(true);
  ASSERT_TRUE(network.Start());
  FunctionSink fn;
  EventLog log;
  std::unique_ptr<Socket> socket;
  clockid_t cpu_clock;
  RunOn(&network, &fn, [&] {
    // The CPU clock is taken from inside the network thread, so the idle check below measures only
    // that thread.
    pthread_getcpuclockid(pthread_self(), &cpu_clock);
    socket.reset(network.socket_server()->CreateEventSocket(AF_INET, SOCK_STREAM));
    log.Listen(socket.get());
    // Even against a refusing port, the connect call itself returns 0; the refusal arrives later
    // as a close event.
    EXPECT_EQ(socket->Connect(Loopback(refusing.port())), 0);
  });
  // Copies the log on the network thread, so the test thread never reads the vector while a
  // handler appends to it.
  auto events = [&] {
    std::vector<std::string> copy;
    RunOn(&network, &fn, [&] { copy = log.events; });
    return copy;
  };
  ASSERT_TRUE(WaitUntil([&] { return !events().empty(); }));
  // Two more passes of the thread through its socket wait: a second event would be in by then.
  RunOn(&network, &fn, [] {});
  EXPECT_EQ(events(), (std::vector<std::string>{"close:10061"}));

  // The closed socket stays registered but asks for nothing: the thread must sleep, not spin.
  timespec before, after;
  clock_gettime(cpu_clock, &before);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  clock_gettime(cpu_clock, &after);
  // Converts both timespecs to milliseconds; under 40 ms of CPU over 400 ms of wall time means the
  // thread was blocked for more than 90 percent of it.
  double cpu_ms = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
  EXPECT_LT(cpu_ms, 40.0);
  // The socket is destroyed on its own thread, before the Thread and the refusing port go out of
  // scope.
  RunOn(&network, &fn, [&] { socket.reset(); });
}

TEST(PhysicalSocketServerTest, ReadySocketsAreServedInAscendingDescriptorOrder) {
  PhysicalSocketServer server;
  int pair_a[2], pair_b[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_a), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_b), 0);
  // Adopt the higher descriptor first: registration order must not matter.
  int low = std::min(pair_a[0], pair_b[0]);
  // Only the read ends, pair_x[0], are adopted; the write ends stay plain descriptors that the
  // test writes to and closes itself.
  int high = std::max(pair_a[0], pair_b[0]);
  std::unique_ptr<Socket> second(server.AdoptSocket(high));
  std::unique_ptr<Socket> first(server.AdoptSocket(low));
  EventLog log;
  log.close_on_read = true;  // the first handler closes its socket: the pass ends there
  log.Listen(first.get());
  log.Listen(second.get());
  // One byte into each pair makes both adopted sockets readable in the same pass.
  ASSERT_EQ(write(pair_a[1], "x", 1), 1);
  ASSERT_EQ(write(pair_b[1], "y", 1), 1);
  ASSERT_TRUE(PumpUntil(&server, [&] { return log.Count("read") == 2; }));
  EXPECT_EQ(log.events, (std::vector<std::string>{"read:" + std::to_string(low),
                                                  "read:" + std::to_string(high)}));
  // Each socket, closed from inside its own read handler, has left the registry.
  EXPECT_EQ(server.registered_count(), 0u);
  close(pair_a[1]);
  close(pair_b[1]);
}

// Never asks for any events and always fails Create; it only supplies a descriptor, so it can fill
// the registry without opening a file.
class FakeDispatcher : public Dispatcher {
 public:
  explicit FakeDispatcher(int fd) : fd_(fd) {}
  uint8_t RequestedEvents() override { return 0; }
  void BeforeEvent(uint8_t) override {}
  void OnEvent(uint8_t, int) override {}
  int Descriptor() override { return fd_; }
  bool PeerClosed() override { return false; }
  bool TakeEventsChanged() override { return false; }
  bool Create(int) override { return false; }

 private:
  int fd_;
};

TEST(PhysicalSocketServerTest, RegistryHoldsAt1024AndWaitsWithNothingToWatchReturn) {
  // The log goes to a per-process file so the message written by the refused Add can be read back
  // afterwards.
  std::string path = testing::TempDir() + "runtime_registry_" + std::to_string(getpid()) + ".log";
  ASSERT_TRUE(OpenSdkLog(path.c_str(), 1 << 20, false));
  PhysicalSocketServer server;
  std::vector<std::unique_ptr<FakeDispatcher>> fakes;
  // 1025 distinct dispatchers: the first 1024 fill the registry and the last is refused and
  // logged.
  for (int i = 0; i < 1025; ++i) {
    fakes.push_back(std::make_unique<FakeDispatcher>(100000 + i));
    server.Add(fakes.back().get());
  }
  server.Add(fakes.front().get());  // already there: unchanged
  EXPECT_EQ(server.registered_count(), 1024u);
  // None asks for events: both waits sleep instead of spinning or blocking for good.
  EXPECT_TRUE(server.Wait(FOREVER, true));
  EXPECT_TRUE(server.Wait(5, true));
  // Removes all 1025, including the one that was never added, which leaves the count at 0.
  for (auto& fake : fakes) server.Remove(fake.get());
  EXPECT_EQ(server.registered_count(), 0u);
  EXPECT_TRUE(server.Wait(FOREVER, true));  // empty registry
  CloseSdkLog();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("client count reach max,add failed. count=1024"), std::string::npos);
  unlink(path.c_str());
}

}  // namespace
