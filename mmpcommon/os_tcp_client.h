// TcpClient: the control-channel transport. It owns one non-blocking stream socket of the
// runtime's socket layer, connects it to a box, sends whole control frames (keeping the unsent
// tail of one frame in its remain buffer), feeds received bytes to a PacketParser and passes each
// complete frame on through PacketReceived.
//
// When a connection ends with an error (code > 0) the client probes the box up to nine times,
// about a second apart plus each probe's own wait (up to about 27 s in all); when a probe
// connects, it silently continues on a new socket (no signal). Otherwise, and for an orderly
// close (code <= 0), it emits Closed. The probes wait by the thread's timers, never by blocking
// it: the network thread serves the other box, the clock and the interface's calls meanwhile.
// While the client probes, SendData answers -1 (the broken socket is closed at once).
//
// Threads: all socket work and every signal run on the thread that owns the socket (the network
// thread); a client built without a socket must be constructed on a runtime Thread. SendData may
// also be called from other threads; the client's recursive lock serializes it with the handlers.
// Close and the destructor belong on the network thread: the socket server dispatches with its
// own lock held and then takes this client's lock, so closing from another thread while holding
// this lock could deadlock against it. Signals are emitted with the lock held: a subscriber must
// not block on a thread that waits for this client. The owner must not destroy the client from
// inside one of its signals.
//
// Ownership: the parser always; the socket when the client created it (owns_socket).
#pragma once

#include <chrono>
#include <cstdint>

#include "mmpcommon/lock.h"
#include "mmpcommon/message_sink.h"
#include "mmpcommon/mmp_gpb.h"
#include "mmpcommon/signal_slot.h"
#include "mmpcommon/socket.h"
#include "mmpcommon/socket_address.h"

class Thread;

class TcpClient : public IPacketParserSink, public SlotHolder, public MessageSink {
 public:
  static constexpr int kRemainBufferSize = 262092;
  static constexpr int kReadBufferSize = 65523;
  // Close code of a framing error.
  static constexpr int kFramingErrorCode = 255;

  // The re-establishment loop: `attempts` - 1 probes, each waiting up to `probe_timeout_ms` for
  // the connection, followed by `retry_sleep_ms` after a failure. Tests shorten it.
  struct ReconnectPolicy {
    int attempts = 10;
    int probe_timeout_ms = 2000;
    int retry_sleep_ms = 1000;
  };

  // Uses `socket` (not owned), or creates one on the current Thread's socket server when null.
  explicit TcpClient(Socket* socket = nullptr);
  ~TcpClient() override;
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Resolves the host and starts connecting: 0 under way (Connected or Closed follows), -1 on an
  // immediate failure (no signal).
  int Connect(const SocketAddress& addr);
  // `len` when the frame was sent or its tail kept; -1 not connected / socket closed / too long,
  // -2 an earlier tail still waits (nothing of buf is sent), -3 send error.
  int SendData(const char* buf, int len);
  // Closes without any signal (a reconnect under way ends); the handlers stay unsubscribed.
  int Close(int reason);

  // Opens a separate connection to host:port and sends "hello" and a zero byte: 0 when it
  // connected within timeout_s seconds, else -1.
  static int ProbeServer(const char* host_text, int port, int timeout_s);

  void set_reconnect_policy(const ReconnectPolicy& policy) { policy_ = policy; }
  // Accessors take the lock (any thread); remain() is meaningful on the network thread only.
  bool connected();
  int remain_len();
  const char* remain() const { return remain_; }
  Socket* socket();
  SocketAddress remote();

  // One whole frame, head included; valid only during the call.
  Signal<TcpClient*, const char*, unsigned> PacketReceived;
  Signal<TcpClient*> Connected;
  Signal<TcpClient*, int> Closed;

  // Socket handlers (network thread).
  void OnConnectEvent(Socket* socket);
  void OnWriteEvent(Socket* socket);
  void OnReadEvent(Socket* socket);
  void OnCloseEvent(Socket* socket, int error);

  // Parser sink (network thread, inside OnReadEvent).
  void on_recv_packet(const char* frame, int length) override;
  void on_pars_error(int error) override;

  // The reconnect's timers (network thread).
  void OnMessage(QueuedMessage* msg) override;

 private:
  enum ReconnectMessage : uint32_t { kMsgProbe = 1, kMsgProbeCheck = 2 };
  // How often a probe under way is looked at.
  static constexpr int kProbePollMs = 10;

  int SendRemainData();
  // The reconnect procedure, one step per timer message.
  void StartReconnect(int error);
  void StartProbe();
  void CheckProbe();
  void ProbeDone(bool connected);
  // The next step after `delay_ms`; gives up when the thread takes no more messages.
  void Schedule(int delay_ms, uint32_t step);
  void GiveUp();
  void CancelReconnect();
  void Subscribe(Socket* socket);
  void Unsubscribe(Socket* socket);
  // Replaces the broken socket by a new one connecting to `remote_`; false when none can be made.
  bool Reestablish();
  void Retire(Socket* old_socket);

  Socket* socket_ = nullptr;
  bool owns_socket_ = false;
  SocketAddress remote_;
  PacketParser* parser_ = nullptr;
  char remain_[kRemainBufferSize];
  int remain_len_ = 0;
  Lock lock_;
  bool connected_ = false;
  ReconnectPolicy policy_;
  // A replaced socket that could not be handed to the thread for disposal.
  Socket* retired_ = nullptr;
  // The reconnect under way (network thread).
  Thread* timer_thread_ = nullptr;  // not owned: the thread whose socket broke
  bool reconnecting_ = false;
  int reconnect_error_ = 0;
  int probes_left_ = 0;
  int probe_fd_ = -1;
  std::chrono::steady_clock::time_point probe_deadline_;
};
