#include "mmpcommon/os_tcp_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "mmpcommon/sdk_log.h"
#include "mmpcommon/socket_errors.h"
#include "tests/mmpcommon/runtime_test_util.h"

// Allocations made and freed through operator new and delete on the calling thread while it
// counts (sanitizer builds keep their own allocator, and their leak checker).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define LUMACAST_COUNTS_ALLOCATIONS 1
namespace {
thread_local bool t_counting = false;
thread_local long t_outstanding = 0;
}  // namespace

void* operator new(size_t size) {
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (t_counting) ++t_outstanding;
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr && t_counting) --t_outstanding;
  free(p);
}
void operator delete(void* p, size_t) noexcept {
  operator delete(p);
}
#endif

namespace {

using runtime_test::FunctionSink;
using runtime_test::RefusingPort;
using runtime_test::RunOn;
using runtime_test::TestServer;
using runtime_test::WaitUntil;

// A control frame: the ten-byte head (0D type32le 15 size32le) and `body`.
std::string Frame(uint32_t type, const std::string& body) {
  std::string f;
  f.push_back('\x0D');
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>((type >> (8 * i)) & 0xFF));
  f.push_back('\x15');
  uint32_t size = static_cast<uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  return f + body;
}

const std::string kProbe("hello\0", 6);

// Records the client's signals; read from the test thread.
class ClientEvents : public SlotHolder {
 public:
  void Listen(TcpClient* client) {
    client->Connected.connect(this, &ClientEvents::OnConnected);
    client->Closed.connect(this, &ClientEvents::OnClosed);
    client->PacketReceived.connect(this, &ClientEvents::OnPacket);
  }
  void OnConnected(TcpClient*) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++connected_;
  }
  void OnClosed(TcpClient*, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_.push_back(error);
  }
  void OnPacket(TcpClient*, const char* frame, unsigned length) {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.emplace_back(frame, length);
  }
  int connected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
  }
  std::vector<int> closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }
  std::vector<std::string> packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }

 private:
  std::mutex mutex_;
  int connected_ = 0;
  std::vector<int> closed_;
  std::vector<std::string> packets_;
};

class TcpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = testing::TempDir() + "runtime_tcp_" + std::to_string(getpid()) + ".log";
    unlink(log_path_.c_str());
    ASSERT_TRUE(OpenSdkLog(log_path_.c_str(), 1 << 24, false));
    network_.SetName("P2PDsClientSession", nullptr);
    network_.SetPromptDispatch(true);
    ASSERT_TRUE(network_.Start());
  }
  void TearDown() override {
    RunOn(&network_, &fn_, [&] { client_.reset(); });
    network_.Stop();
    CloseSdkLog();
    unlink(log_path_.c_str());
  }

  // Creates the client on the network thread (as the box connection does) and connects it.
  int StartClient(int port) {
    int result = 0;
    RunOn(&network_, &fn_, [&] {
      TcpClient idle;
      EXPECT_EQ(idle.SendData("early", 5), -1);  // never connected
      client_ = std::make_unique<TcpClient>();
      TcpClient::ReconnectPolicy fast;
      fast.probe_timeout_ms = 300;
      fast.retry_sleep_ms = 5;
      client_->set_reconnect_policy(fast);
      events_.Listen(client_.get());
      result = client_->Connect(SocketAddress("127.0.0.1", port));
    });
    return result;
  }

  // Returns once the network thread has passed through its socket wait twice: every event
  // that was ready when this was called has been handled.
  void Settle() {
    RunOn(&network_, &fn_, [] {});
    RunOn(&network_, &fn_, [] {});
  }

  std::string Log() {
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::string log_path_;
  Thread network_;
  FunctionSink fn_;
  ClientEvents events_;
  std::unique_ptr<TcpClient> client_;
};

TEST_F(TcpClientTest, ExchangesFramesAndClosesWithoutSignal) {
  TestServer box;
  ASSERT_EQ(StartClient(box.port()), 0);
  ASSERT_TRUE(WaitUntil([&] { return events_.connected() == 1; }));
  ASSERT_TRUE(box.WaitForConnections(1));

  const std::string request = Frame(2322, "start projection");
  EXPECT_EQ(client_->SendData(request.data(), static_cast<int>(request.size())),
            static_cast<int>(request.size()));
  ASSERT_TRUE(box.WaitForReceived(0, request.size()));
  EXPECT_EQ(box.received(0), request);

  // Two frames in one write, then one split across two writes.
  const std::string a = Frame(2323, "ok"), b = Frame(2325, ""), c = Frame(2328, "command 7");
  box.Send(0, a + b + c.substr(0, 4));
  ASSERT_TRUE(WaitUntil([&] { return events_.packets().size() == 2; }));  // c's head read alone
  box.Send(0, c.substr(4));
  ASSERT_TRUE(WaitUntil([&] { return events_.packets().size() == 3; }));
  EXPECT_EQ(events_.packets(), (std::vector<std::string>{a, b, c}));

  std::vector<char> huge(TcpClient::kRemainBufferSize + 1, 'x');
  EXPECT_EQ(client_->SendData(huge.data(), static_cast<int>(huge.size())), -1);

  int closed = -1;
  RunOn(&network_, &fn_, [&] { closed = client_->Close(7); });
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(client_->SendData(request.data(), static_cast<int>(request.size())), -1);
  ASSERT_TRUE(WaitUntil([&] { return box.peer_closed(0); }));
  Settle();
  EXPECT_TRUE(events_.closed().empty());
  EXPECT_EQ(events_.connected(), 1);
  std::string log = Log();
  EXPECT_NE(log.find("connect 127.0.0.1"), std::string::npos);
  EXPECT_NE(log.find("tcp client close, reason: 7 "), std::string::npos);
  EXPECT_NE(log.find("tcp client is not connected"), std::string::npos);
}

TEST_F(TcpClientTest, RefusedFirstConnectIsOneClosedWithoutProbe) {
  RefusingPort refusing;
  testing::internal::CaptureStderr();
  ASSERT_EQ(StartClient(refusing.port()), 0);
  ASSERT_TRUE(WaitUntil([&] { return !events_.closed().empty(); }));
  Settle();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(events_.closed(), (std::vector<int>{SOCKET_ECONNREFUSED}));
  EXPECT_EQ(events_.connected(), 0);
  EXPECT_EQ(err.find("Connect"), std::string::npos);  // no probe
  std::string log = Log();
  EXPECT_NE(log.find("err=[10061]Connection refused"), std::string::npos);
  EXPECT_NE(log.find("tcp client reconnect failed"), std::string::npos);
}

TEST_F(TcpClientTest, ResetThenProbeAcceptedContinuesSilentlyOnANewConnection) {
  TestServer box;
  ASSERT_EQ(StartClient(box.port()), 0);
  ASSERT_TRUE(WaitUntil([&] { return events_.connected() == 1; }));
  ASSERT_TRUE(box.WaitForConnections(1));
  // Half a frame arrives before the reset: it must not spoil the first frame of the new link.
  box.Send(0, Frame(2325, "").substr(0, 5));
  Settle();

  testing::internal::CaptureStderr();
  box.Reset(0);
  // The probe (connection 1) carries "hello" and a zero byte, then the new control connection.
  ASSERT_TRUE(box.WaitForConnections(3));
  ASSERT_TRUE(WaitUntil([&] { return box.peer_closed(1); }));
  EXPECT_EQ(box.received(1), kProbe);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Connected!/n");

  const std::string beat = Frame(2325, "beat");
  ASSERT_TRUE(WaitUntil([&] {
    return client_->SendData(beat.data(), static_cast<int>(beat.size())) ==
           static_cast<int>(beat.size());
  }));
  ASSERT_TRUE(box.WaitForReceived(2, beat.size()));
  EXPECT_EQ(box.received(2), beat);
  const std::string answer = Frame(2323, "accepted");
  box.Send(2, answer);
  ASSERT_TRUE(WaitUntil([&] { return events_.packets().size() == 1; }));
  EXPECT_EQ(events_.packets()[0], answer);

  EXPECT_TRUE(events_.closed().empty());
  EXPECT_EQ(events_.connected(), 1);
  std::string log = Log();
  EXPECT_NE(log.find("err=[10054]Connection reset by peer"), std::string::npos);
  EXPECT_NE(log.find("tcp client reconnect ok"), std::string::npos);
  EXPECT_NE(log.find("tcp client is already connected, ignore the connect event"),
            std::string::npos);
}

TEST_F(TcpClientTest, ResetThenBoxGoneProbesNineTimesThenClosedWithTheResetCode) {
  TestServer box;
  ASSERT_EQ(StartClient(box.port()), 0);
  ASSERT_TRUE(WaitUntil([&] { return events_.connected() == 1; }));
  ASSERT_TRUE(box.WaitForConnections(1));
  box.Refuse();
  testing::internal::CaptureStderr();
  box.Reset(0);
  ASSERT_TRUE(WaitUntil([&] { return !events_.closed().empty(); }));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(events_.closed(), (std::vector<int>{SOCKET_ECONNRESET}));
  EXPECT_EQ(Occurrences(err, "Cannot Connect the server!/n"), 9);
  std::string log = Log();
  EXPECT_EQ(Occurrences(log, "tcp client reconnect ret = -1 "), 9);
  EXPECT_NE(log.find("tcp client start to reconnect,error=10054"), std::string::npos);
  EXPECT_NE(log.find("tcp client reconnect failed"), std::string::npos);
  EXPECT_EQ(client_->SendData("x", 1), -1);
}

TEST_F(TcpClientTest, ProbingABoxGoneLeavesTheThreadFreeForOtherWork) {
  TestServer box;
  ASSERT_EQ(StartClient(box.port()), 0);
  ASSERT_TRUE(WaitUntil([&] { return events_.connected() == 1; }));
  ASSERT_TRUE(box.WaitForConnections(1));
  TcpClient::ReconnectPolicy slow;  // nine probes two seconds apart: 18 s of reconnecting
  slow.retry_sleep_ms = 2000;
  RunOn(&network_, &fn_, [&] { client_->set_reconnect_policy(slow); });
  box.Refuse();
  testing::internal::CaptureStderr();
  box.Reset(0);
  ASSERT_TRUE(WaitUntil([&] { return Log().find("tcp client reconnect ret = -1") != std::string::npos; }));
  // The thread serves other work while the client waits between probes; its sends fail at once.
  int sent = 0;
  RunOn(&network_, &fn_, [&] { sent = client_->SendData("x", 1); });
  EXPECT_TRUE(events_.closed().empty()) << "the thread was held until the reconnect ended";
  EXPECT_EQ(sent, -1);
  // Closing ends the reconnect: no probe and no signal follow.
  RunOn(&network_, &fn_, [&] { client_->Close(0); });
  const size_t connections = box.connection_count();
  Settle();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(events_.closed().empty());
  EXPECT_EQ(box.connection_count(), connections);
}

TEST_F(TcpClientTest, OrderlyCloseByTheBoxIsClosedZeroAtOnce) {
  TestServer box;
  ASSERT_EQ(StartClient(box.port()), 0);
  ASSERT_TRUE(WaitUntil([&] { return events_.connected() == 1; }));
  ASSERT_TRUE(box.WaitForConnections(1));
  box.CloseOrderly(0);
  ASSERT_TRUE(WaitUntil([&] { return !events_.closed().empty(); }, 1000));
  EXPECT_EQ(events_.closed(), (std::vector<int>{0}));
  EXPECT_EQ(box.connection_count(), 1u);  // no probe
}

TEST_F(TcpClientTest, FramingErrorRunsTheReconnectProcedureWithCode255) {
  TestServer box;
  ASSERT_EQ(StartClient(box.port()), 0);
  ASSERT_TRUE(WaitUntil([&] { return events_.connected() == 1; }));
  ASSERT_TRUE(box.WaitForConnections(1));
  testing::internal::CaptureStderr();
  std::string bad = Frame(2325, "");
  bad[6] = bad[7] = bad[8] = '\xFF';  // msg_size far beyond any frame
  bad[9] = '\x00';
  box.Send(0, bad);
  ASSERT_TRUE(box.WaitForConnections(3));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(box.received(1), kProbe);
  Settle();
  EXPECT_TRUE(events_.closed().empty());
  std::string log = Log();
  EXPECT_NE(log.find("TcpClient::on_pars_error,fd="), std::string::npos);
  EXPECT_NE(log.find("err=[255]"), std::string::npos);
}

TEST_F(TcpClientTest, StalledBoxGetsEveryAcceptedByteInOrderOnceItReadsAgain) {
  TestServer box(/*rcvbuf=*/4096);
  box.SetReading(false);
  ASSERT_EQ(StartClient(box.port()), 0);
  ASSERT_TRUE(WaitUntil([&] { return events_.connected() == 1; }));
  RunOn(&network_, &fn_, [&] { client_->socket()->SetOption(OPT_SNDBUF, 4096); });

  // Frames of distinct content until the system takes only part of one: the client keeps the
  // tail. Nothing else is sent after that, so only the socket's write event can send the tail.
  std::string accepted;
  for (int i = 0; i < 2000 && client_->remain_len() == 0; ++i) {
    std::string frame = Frame(2325, std::string(60000, static_cast<char>('a' + i % 26)));
    ASSERT_EQ(client_->SendData(frame.data(), static_cast<int>(frame.size())),
              static_cast<int>(frame.size()));
    accepted += frame;
  }
  ASSERT_GT(client_->remain_len(), 0);

  // Reading resumes: the kept tail goes out on the write event, with no further SendData.
  box.SetReading(true);
  ASSERT_TRUE(box.WaitForReceived(0, accepted.size()));
  EXPECT_TRUE(box.received(0) == accepted);
  EXPECT_EQ(client_->remain_len(), 0);
  EXPECT_NE(Log().find("push to remain buffer,size="), std::string::npos);
}

TEST(TcpClientRetireTest, SocketReplacedWhileTheThreadQuitsIsKeptWithoutLeaking) {
#ifndef LUMACAST_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "the sanitizer's leak checker covers this build";
#else
  // The client lives on this test's own thread, whose sockets nobody pumps: its events are
  // driven by hand. While the thread quits, its queue refuses the replaced socket.
  TestServer box;
  Thread* self = ThreadManager::Instance()->CurrentThread();
  ASSERT_NE(self, nullptr);
  auto client = std::make_unique<TcpClient>();
  TcpClient::ReconnectPolicy fast;
  fast.probe_timeout_ms = 1000;
  fast.retry_sleep_ms = 5;
  client->set_reconnect_policy(fast);
  ASSERT_EQ(client->Connect(SocketAddress("127.0.0.1", box.port())), 0);
  ASSERT_TRUE(box.WaitForConnections(1));
  client->OnConnectEvent(client->socket());

  testing::internal::CaptureStderr();
  long outstanding[3] = {0, 0, 0};
  for (long& kept : outstanding) {
    Socket* broken = client->socket();
    t_outstanding = 0;
    t_counting = true;
    client->OnCloseEvent(broken, SOCKET_ECONNRESET);  // a probe starts, its timer is queued
    // The probe's timer messages are handled while the thread quits: the one that finds the
    // probe connected replaces the socket, which the quitting queue cannot take for disposal.
    while (client->socket() == broken) {
      QueuedMessage msg;
      ASSERT_TRUE(self->Get(&msg, 2000));
      self->Quit();
      self->Dispatch(&msg);
      self->Restart();
    }
    t_counting = false;
    kept = t_outstanding;
  }
  std::string err = testing::internal::GetCapturedStderr();
  size_t probes = 0;
  for (size_t at = err.find("Connected!/n"); at != std::string::npos;
       at = err.find("Connected!/n", at + 1)) {
    ++probes;
  }
  EXPECT_EQ(probes, 3u);
  EXPECT_TRUE(client->connected());
  // After the first replacement each one deletes the socket kept before: a new socket in, an
  // old one out, nothing else left behind.
  EXPECT_EQ(outstanding[1], 0);
  EXPECT_EQ(outstanding[2], 0);
  client.reset();
#endif
}

// A socket whose Send takes only as many bytes as the test allows per call.
class ThrottledSocket : public Socket {
 public:
  SocketAddress GetLocalAddress() const override { return SocketAddress(); }
  SocketAddress GetRemoteAddress() const override { return SocketAddress(); }
  int Bind(const SocketAddress&) override { return 0; }
  int Connect(const SocketAddress&) override { return 0; }
  int Send(const void* data, size_t len) override {
    if (budgets.empty()) {
      error_ = SOCKET_EWOULDBLOCK;
      return -1;
    }
    size_t n = std::min(len, budgets.front());
    budgets.pop_front();
    wire.append(static_cast<const char*>(data), n);
    return static_cast<int>(n);
  }
  int SendTo(const void*, size_t, const SocketAddress&) override { return -1; }
  int Recv(void*, size_t) override { return -1; }
  int RecvFrom(void*, size_t, SocketAddress*) override { return -1; }
  int Listen(int) override { return -1; }
  Socket* Accept(SocketAddress*) override { return nullptr; }
  int Close() override { return 0; }
  int GetError() const override { return error_; }
  void SetError(int error) override { error_ = error; }
  ConnState GetState() const override { return CS_CONNECTED; }
  int GetOption(SocketOption, int*) override { return -1; }
  int SetOption(SocketOption, int) override { return -1; }
  bool Create(int, int) override { return true; }
  int GetDescriptor() const override { return 42; }

  std::deque<size_t> budgets;
  std::string wire;

 private:
  int error_ = 0;
};

TEST(TcpClientSendTest, PartialSendsKeepTheTailAndRefuseNewFramesWhileItWaits) {
  ThrottledSocket socket;
  TcpClient client(&socket);
  client.OnConnectEvent(&socket);
  std::string first(1000, '\0'), second(50, 'z');
  for (int i = 0; i < 1000; ++i) first[i] = static_cast<char>(i % 251);

  socket.budgets = {600};
  EXPECT_EQ(client.SendData(first.data(), 1000), 1000);
  EXPECT_EQ(client.remain_len(), 400);

  socket.budgets = {100};  // the tail goes first, and only 100 of its 400 bytes leave
  EXPECT_EQ(client.SendData(second.data(), 50), -2);
  EXPECT_EQ(client.remain_len(), 300);
  EXPECT_EQ(std::string(client.remain(), 300), first.substr(700));

  socket.budgets = {300, 50};
  EXPECT_EQ(client.SendData(second.data(), 50), 50);
  EXPECT_EQ(client.remain_len(), 0);
  EXPECT_EQ(socket.wire, first + second);

  socket.budgets = {};  // would block entirely: the whole frame is kept
  EXPECT_EQ(client.SendData(second.data(), 50), 50);
  EXPECT_EQ(client.remain_len(), 50);
  socket.budgets = {50};
  client.OnWriteEvent(&socket);
  EXPECT_EQ(client.remain_len(), 0);

  socket.budgets = {};
  socket.SetError(0);
  // A hard send error (not would-block) answers -3.
  struct HardError : ThrottledSocket {
    int Send(const void*, size_t) override {
      SetError(SOCKET_ECONNRESET);
      return -1;
    }
  } broken;
  TcpClient broken_client(&broken);
  broken_client.OnConnectEvent(&broken);
  EXPECT_EQ(broken_client.SendData("abc", 3), -3);
}

}  // namespace
