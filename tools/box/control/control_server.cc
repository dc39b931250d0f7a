/*
 * Runs a single-thread poll loop that accepts control connections, dispatches their decoded
 * messages and plays the box's side of a projection session under the policies in ControlConfig.
 * Start binds the listener and launches Run on its own thread; Stop and RequestStop wake that
 * thread through a pipe, and status() gives other threads a mutex-guarded copy of the counters.
 * The Projection record ties a session to the PC's IPv4 address and, while the link is up, to one
 * connection. OnStartRequest begins a session; stop messages, timers or a replacing start end it,
 * and the observer hears each start, end and answered paging command. Each pass serves socket I/O,
 * accepts, handles a pending stop request, runs timers and then closes connections that ended.
 */
#include "tools/box/control/control_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "mmpcommon/sdk_log.h"
#include "mmpgpb/mmp_base.pb.h"
#include "mmpgpb/mmp_c2ds.pb.h"
#include "mmpgpb/mmp_error_code.pb.h"
#include "tools/box/control/box_event_log.h"
#include "tools/box/udp_socket.h"

namespace {

// More connections than a PC ever opens; beyond this new ones are closed at once.
constexpr size_t kMaxConnections = 32;
// The loop wakes at least this often, so a stop request never waits long.
constexpr int kMaxPollMs = 200;

// A steady clock, so deadlines do not jump when the wall clock is set.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A refusing start answer: PEER_REJECT_CALL with the reason for kReject, PEER_BUSY otherwise.
void SetRefusal(StartPolicy policy, int reject_reason, mmp::StartProjectionResponse* response) {
  // Every policy other than kReject, including kAccept passed as a late answer, gives PEER_BUSY;
  // reject_reason is set only with PEER_REJECT_CALL.
  if (policy == StartPolicy::kReject) {
    response->set_code(mmp::PEER_REJECT_CALL);
    response->set_reject_reason(reject_reason);
  } else {
    response->set_code(mmp::PEER_BUSY);
  }
}

}  // namespace

const char* PagingCommandName(int command) {
  switch (command) {
    case mmp::NoStreamProjectionCommand_Pre:
      return "previous";
    case mmp::NoStreamProjectionCommand_Next:
      return "next";
    case mmp::NoStreamProjectionCommand_Reload:
      return "reload";
    default:
      return "unknown";
  }
}

ControlServer::ControlServer(const ControlConfig& config, BoxEventLog* log,
                             ControlObserver* observer)
    : config_(config), log_(log), observer_(observer) {}

// Stopping here ensures the loop thread never runs on a destroyed object.
ControlServer::~ControlServer() {
  Stop();
}

// Returns 0, or -1 with errno set; a bad address reports EINVAL.
int ControlServer::Start() {
  sockaddr_in address{};
  if (!MakeAddress(config_.listen_address, config_.port, &address)) {
    errno = EINVAL;
    return -1;
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return -1;
  int on = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  // With port 0 the system picks a port, and getsockname reads back which one, so port_ is the
  // real port.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
      pipe2(wake_fds_, O_NONBLOCK | O_CLOEXEC) != 0) {
    // Saved because the close calls in Stop can overwrite errno.
    int error = errno;
    Stop();
    errno = error;
    return -1;
  }
  port_ = ntohs(bound.sin_port);
  // Set before the thread starts, so Run's first check already sees it.
  running_ = true;
  thread_ = std::thread(&ControlServer::Run, this);
  return 0;
}

// Works before Start or after a failed Start, since descriptors at -1 are skipped. The wake byte
// cuts short a poll that could otherwise wait up to 200 ms, and the join comes before connections_
// and projection_ are cleared, so the loop thread no longer touches them.
void ControlServer::Stop() {
  if (thread_.joinable()) {
    running_ = false;
    char byte = 0;
    (void)!write(wake_fds_[1], &byte, 1);
    thread_.join();
  }
  connections_.clear();
  projection_ = Projection();
  for (int* fd : {&listen_fd_, &wake_fds_[0], &wake_fds_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// Only sets a flag and wakes the loop; the stop itself is sent on the loop thread, so projection
// state is never touched here.
void ControlServer::RequestStop() {
  stop_requested_ = true;
  char byte = 0;
  if (wake_fds_[1] >= 0) (void)!write(wake_fds_[1], &byte, 1);
}

// Returns a copy, so callers never hold the lock.
ControlStatus ControlServer::status() const {
  std::lock_guard<std::mutex> guard(status_lock_);
  return status_;
}

// Called at the end of every pass, so status lags the loop by at most one pass.
void ControlServer::UpdateStatus() {
  std::lock_guard<std::mutex> guard(status_lock_);
  status_.projection =
      !projection_.active ? "none" : (projection_.document ? "document" : "desktop");
  status_.connections = static_cast<int>(connections_.size());
  status_.heartbeats_in = heartbeats_in_;
  status_.heartbeats_out = heartbeats_out_;
  status_.commands = commands_;
}

void ControlServer::Run() {
  std::vector<pollfd> fds;
  while (running_) {
    int64_t now = NowMs();
    // If the next heartbeat is due at 5050 and now is 5000, poll waits 50 ms; an overdue deadline
    // gives 0; no projection gives 200.
    int timeout = static_cast<int>(std::clamp<int64_t>(NextDeadline(now) - now, 0, kMaxPollMs));
    fds.clear();
    // Fixed layout: the wake pipe at index 0, the listener at 1, and connection i at i + 2.
    fds.push_back({wake_fds_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const auto& connection : connections_) {
      short events = POLLIN;
      if (connection->wants_write()) events |= POLLOUT;
      fds.push_back({connection->fd(), events, 0});
    }
    // EINTR just starts a new pass; any other poll failure leaves the loop.
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) {
      char drain[64];
      // Every wake byte is drained, so several stop requests do not keep poll returning at once.
      while (read(wake_fds_[0], drain, sizeof(drain)) > 0) {
      }
    }
    // Connections are served in the order polled; one that ends is closed after the pass.
    size_t polled = fds.size() - 2;
    // No connection is erased during this pass, so fds[i + 2] still belongs to connections_[i].
    for (size_t i = 0; i < polled && i < connections_.size(); ++i) {
      ControlConnection* connection = connections_[i].get();
      short revents = fds[i + 2].revents;
      // Hangups and errors go through OnReadable, whose recv reports the close or error and ends
      // the connection.
      if (revents & (POLLIN | POLLHUP | POLLERR)) connection->OnReadable();
      if ((revents & POLLOUT) && !connection->over()) connection->OnWritable();
    }
    // Accepting after the serving pass means a new connection is first polled on the next pass.
    if (fds[1].revents & POLLIN) AcceptConnections();
    // exchange clears the flag, so one request sends at most one stop.
    if (stop_requested_.exchange(false)) {
      if (projection_.active) {
        SendStop("signal");
      } else {
        log_->Event("stop_ignored", JsonFields().Add("why", "no projection"));
      }
    }
    // Timers run after I/O, so a heartbeat received in this pass counts before the PC-timeout
    // check.
    RunTimers(NowMs());
    // Close runs before erase destroys the connection, so projection_.connection is cleared while
    // the pointer is still valid.
    for (size_t i = 0; i < connections_.size();) {
      if (connections_[i]->over()) {
        Close(connections_[i].get());
        connections_.erase(connections_.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    UpdateStatus();
  }
}

// Accepts until accept4 fails, which on this non-blocking listener includes an empty backlog.
void ControlServer::AcceptConnections() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Over the limit the connection is accepted and closed at once, so it does not linger in the
    // backlog.
    if (connections_.size() >= kMaxConnections) {
      log_->Event("connection_refused", JsonFields().Add("peer", AddressText(peer)));
      close(fd);
      continue;
    }
    sockaddr_in local{};
    length = sizeof(local);
    // The local address is kept for BoxIp when the server listens on all interfaces.
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    connections_.push_back(std::make_unique<ControlConnection>(fd, next_id_++, peer, local, this));
    const ControlConnection& added = *connections_.back();
    log_->Event("connected",
                JsonFields().Add("connection", added.id()).Add("peer", added.peer_text()));
  }
}

// Only logs and detaches: the projection stays active with lost_ms set, so RunTimers ends it after
// reconnect_grace_ms unless OnMessage binds a new connection first.
void ControlServer::Close(ControlConnection* connection) {
  bool projecting = projection_.active && projection_.connection == connection;
  log_->Event("disconnected", JsonFields()
                                  .Add("connection", connection->id())
                                  .Add("peer", connection->peer_text())
                                  .Add("reason", connection->close_reason())
                                  .Add("projecting", projecting));
  if (projecting) {
    projection_.connection = nullptr;
    projection_.lost_ms = NowMs();
  }
}

// Compares the IPv4 address only, so a new connection from the projecting PC counts as well,
// whatever its port.
bool ControlServer::FromProjectingPc(const ControlConnection* connection) const {
  return projection_.active &&
         connection->peer().sin_addr.s_addr == projection_.pc.s_addr;
}

// A wildcard listen address does not tell which interface the PC reached, so the connection's own
// local address is used.
std::string ControlServer::BoxIp(const ControlConnection* connection) const {
  if (config_.listen_address != "0.0.0.0") return config_.listen_address;
  return connection->local_ip();
}

// A probe is only logged; a new connection is bound to the projection on its first decoded
// message.
void ControlServer::OnProbe(ControlConnection* connection) {
  log_->Event("probe", JsonFields().Add("connection", connection->id()));
}

void ControlServer::OnMessage(ControlConnection* connection, const mmp::MmpHead& head,
                              const google::protobuf::Message& message) {
  // The PC's client re-established a broken connection: the projection goes on over it.
  if (FromProjectingPc(connection) && projection_.connection == nullptr) {
    projection_.connection = connection;
    log_->Event("resumed", JsonFields().Add("connection", connection->id()));
  }
  // Each cast below assumes the decoded message is of the type that msg_type names.
  switch (head.msg_type()) {
    case mmp::DS_START_PROJECTION_REQUEST: {
      const auto& request = static_cast<const mmp::StartProjectionRequest&>(message);
      log_->Event("start_request", JsonFields()
                                       .Add("connection", connection->id())
                                       .Add("mode", "desktop")
                                       .Add("self_ip", request.self_ip())
                                       .Add("self_port", request.self_port())
                                       .Add("version", request.self_app_version())
                                       .Add("layout", static_cast<int>(request.peer_render_layout())));
      // pc_address is left for OnStartRequest to fill in.
      ProjectionStart start;
      start.pc_version = request.self_app_version();
      OnStartRequest(connection, start);
      break;
    }
    case mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM: {
      const auto& request = static_cast<const mmp::StartProjectionRequestInNoStreamMode&>(message);
      log_->Event("start_request", JsonFields()
                                       .Add("connection", connection->id())
                                       .Add("mode", "document")
                                       .Add("self_ip", request.self_ip())
                                       .Add("version", request.self_app_version())
                                       .Add("file_url", RedactViewAddress(request.file_url()))
                                       .Add("file_suffix", request.file_suffix()));
      ProjectionStart start;
      start.document = true;
      start.pc_version = request.self_app_version();
      start.file_url = request.file_url();
      start.file_suffix = request.file_suffix();
      OnStartRequest(connection, start);
      break;
    }
    case mmp::DS_HEART_BEAT:
      OnHeartBeat(connection, static_cast<const mmp::ProjectionHeartBeat&>(message).self_ip());
      break;
    case mmp::DS_STOP_PROJECTION_REQUEST: {
      const auto& request = static_cast<const mmp::StopProjectionRequest&>(message);
      OnStopRequest(connection, request.self_ip(), request.reason());
      break;
    }
    case mmp::DS_NO_STREAM_PROJECTION_COMMAND_REQUEST: {
      const auto& request = static_cast<const mmp::NoStreamProjectionCommandRequest&>(message);
      OnCommand(connection, request.command_id(), request.projection_command());
      break;
    }
    // Conference requests are logged only and get no answer.
    case mmp::START_CONFERENCE_REQUEST:
      log_->Event("conference_start",
                  JsonFields()
                      .Add("connection", connection->id())
                      .Add("peer_id",
                           static_cast<const mmp::StartConferenceRequest&>(message).peer_id()));
      break;
    case mmp::STOP_CONFERENCE_REQUEST:
      log_->Event("conference_stop", JsonFields().Add("connection", connection->id()));
      break;
    default:
      log_->Event("message_ignored", JsonFields()
                                         .Add("connection", connection->id())
                                         .Add("type", MsgTypeName(head.msg_type())));
      break;
  }
}

// Under kAccept, a start while another PC's address holds the projection answers PEER_BUSY, while
// one from the same address answers OK and replaces the session.
void ControlServer::OnStartRequest(ControlConnection* connection, const ProjectionStart& request) {
  mmp::StartProjectionResponse response;
  response.set_self_ip(BoxIp(connection));
  response.set_self_app_version(config_.version);
  // kSilent neither answers nor starts a projection.
  if (config_.policy == StartPolicy::kSilent) {
    log_->Event("answer", JsonFields().Add("connection", connection->id()).Add("code", "none"));
    return;
  }
  if (config_.policy == StartPolicy::kAccept) {
    response.set_code(projection_.active && !FromProjectingPc(connection) ? mmp::PEER_BUSY
                                                                          : mmp::OK);
  } else {
    SetRefusal(config_.policy, config_.reject_reason, &response);
  }
  if (response.code() == mmp::OK) {
    // Ending first makes the observer see the old session's end before the new start.
    if (projection_.active) EndProjection("replaced");
    ProjectionStart start = request;
    start.pc_address = connection->peer_ip();
    BeginProjection(connection, start);
  }
  // The answer goes out after BeginProjection, so the session exists even if Send fails.
  SendAnswer(connection, response, "answer");
  if (response.code() == mmp::OK) {
    log_->Event("projection_start",
                JsonFields()
                    .Add("mode", projection_.document ? "document" : "desktop")
                    .Add("pc", connection->peer_text()));
  }
}

void ControlServer::SendAnswer(ControlConnection* connection,
                               const mmp::StartProjectionResponse& response, const char* event) {
  bool sent = connection->Send(mmp::DS_START_PROJECTION_RESPONSE, response);
  JsonFields fields;
  fields.Add("connection", connection->id())
      .Add("code", mmp::ErrorCode_Name(response.code()))
      .Add("sent", sent);
  if (response.has_reject_reason()) fields.Add("reject_reason", response.reject_reason());
  log_->Event(event, fields);
}

// Refuses a projection already accepted; if the connection is lost, nothing is sent but the
// projection still ends.
void ControlServer::SendLateAnswer() {
  if (ControlConnection* connection = projection_.connection) {
    mmp::StartProjectionResponse response;
    response.set_self_ip(BoxIp(connection));
    response.set_self_app_version(config_.version);
    SetRefusal(config_.late_answer, config_.reject_reason, &response);
    SendAnswer(connection, response, "late_answer");
  }
  EndProjection("late answer");
}

// Resetting every field first keeps nothing from a previous session; the PC heartbeat clock starts
// now, so pc_timeout_ms counts from the start.
void ControlServer::BeginProjection(ControlConnection* connection, const ProjectionStart& start) {
  int64_t now = NowMs();
  projection_ = Projection();
  projection_.active = true;
  projection_.document = start.document;
  projection_.pc = connection->peer().sin_addr;
  projection_.connection = connection;
  projection_.start_ms = now;
  projection_.next_heartbeat_ms = now + config_.heartbeat_interval_ms;
  projection_.last_pc_heartbeat_ms = now;
  projection_.heartbeats = config_.heartbeats;
  projection_.garbage_due = config_.garbage != ControlGarbage::kNone;
  observer_->OnProjectionStart(start);
}

// A no-op when inactive, so several triggers in one pass notify the observer only once.
void ControlServer::EndProjection(const char* reason) {
  if (!projection_.active) return;
  projection_ = Projection();
  observer_->OnProjectionEnd();
  log_->Event("projection_end", JsonFields().Add("reason", reason));
}

// Heartbeats are counted from any connection, but only the projecting PC's refresh the timeout.
void ControlServer::OnHeartBeat(ControlConnection* connection, const std::string& self_ip) {
  ++heartbeats_in_;
  bool projecting = FromProjectingPc(connection);
  if (projecting) projection_.last_pc_heartbeat_ms = NowMs();
  log_->Event("heartbeat_in", JsonFields()
                                  .Add("connection", connection->id())
                                  .Add("self_ip", self_ip)
                                  .Add("projecting", projecting));
}

void ControlServer::OnStopRequest(ControlConnection* connection, const std::string& self_ip,
                                  int reason) {
  bool projecting = FromProjectingPc(connection);
  log_->Event("stop_received", JsonFields()
                                   .Add("connection", connection->id())
                                   .Add("self_ip", self_ip)
                                   .Add("reason", reason)
                                   .Add("projecting", projecting));
  if (projecting) EndProjection("stop received");
}

// Only a command from the projecting PC during a document projection is passed to the observer and
// answered; commands_ counts every command.
void ControlServer::OnCommand(ControlConnection* connection, int command_id, int command) {
  ++commands_;
  bool answer = FromProjectingPc(connection) && projection_.document;
  bool sent = false;
  if (answer) {
    observer_->OnPagingCommand(command_id, command);
    mmp::NoStreamProjectionCommandResponse response;
    response.set_self_ip(BoxIp(connection));
    response.set_command_id(command_id);
    response.set_projection_command(static_cast<mmp::NoStreamProjectionCommand>(command));
    sent = connection->Send(mmp::DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE, response);
  }
  log_->Event("command", JsonFields()
                             .Add("connection", connection->id())
                             .Add("id", command_id)
                             .Add("command", PagingCommandName(command))
                             .Add("answered", sent));
}

void ControlServer::SendHeartBeat() {
  // Callers check that the connection is present; RunTimers does so before each call.
  ControlConnection* connection = projection_.connection;
  mmp::ProjectionHeartBeat beat;
  beat.set_self_ip(BoxIp(connection));
  bool sent = connection->Send(mmp::DS_HEART_BEAT, beat);
  if (sent) ++heartbeats_out_;
  log_->Event("heartbeat_out",
              JsonFields().Add("connection", connection->id()).Add("sent", sent));
}

void ControlServer::SendGarbage() {
  // Cleared before sending, so garbage goes out once per projection even if SendBytes ends the
  // connection.
  projection_.garbage_due = false;
  ControlConnection* connection = projection_.connection;
  const std::string bytes = ControlGarbageBytes(config_.garbage);
  bool sent = connection->SendBytes(bytes);
  log_->Event("garbage_sent", JsonFields()
                                  .Add("connection", connection->id())
                                  .Add("kind", ControlGarbageName(config_.garbage))
                                  .Add("bytes", static_cast<int64_t>(bytes.size()))
                                  .Add("sent", sent));
}

// Also used while the connection is lost: the stop is then only logged, with connection id 0, and
// the projection ends.
void ControlServer::SendStop(const char* trigger) {
  bool sent = false;
  int id = 0;
  if (ControlConnection* connection = projection_.connection) {
    mmp::StopProjectionRequest request;
    request.set_self_ip(BoxIp(connection));
    request.set_reason(mmp::NORMAL);
    sent = connection->Send(mmp::DS_STOP_PROJECTION_REQUEST, request);
    id = connection->id();
  }
  log_->Event("stop_sent",
              JsonFields().Add("connection", id).Add("trigger", trigger).Add("sent", sent));
  EndProjection("stop sent");
}

// Each ending check returns at once, so later checks never act on an ended projection; stop-after
// wins over late-answer when both are due.
void ControlServer::RunTimers(int64_t now) {
  if (!projection_.active) return;
  const int64_t elapsed = now - projection_.start_ms;
  if (config_.stop_after_ms > 0 && elapsed >= config_.stop_after_ms) {
    SendStop("stop-after");
    return;
  }
  if (config_.late_answer_after_ms > 0 && elapsed >= config_.late_answer_after_ms) {
    SendLateAnswer();
    return;
  }
  // Lost at 10000 with a grace of 3000, the projection ends on the first pass at or after 13000.
  if (projection_.connection == nullptr && now - projection_.lost_ms >= config_.reconnect_grace_ms) {
    EndProjection("connection lost");
    return;
  }
  if (config_.pc_timeout_ms > 0 &&
      now - projection_.last_pc_heartbeat_ms >= config_.pc_timeout_ms) {
    EndProjection("pc heartbeat lost");
    return;
  }
  // Only the box's own heartbeats stop; the projection goes on.
  if (projection_.heartbeats && config_.heartbeat_stop_after_ms > 0 &&
      elapsed >= config_.heartbeat_stop_after_ms) {
    projection_.heartbeats = false;
    log_->Event("heartbeats_stopped");
  }
  if (now >= projection_.next_heartbeat_ms) {
    // Ticks missed while the loop was busy are not made up.
    projection_.next_heartbeat_ms =
        std::max(projection_.next_heartbeat_ms + config_.heartbeat_interval_ms, now + 1);
    // Garbage rides on the first tick, before that tick's heartbeat, and waits while the
    // connection is lost.
    if (projection_.garbage_due && projection_.connection != nullptr) SendGarbage();
    if (projection_.heartbeats && projection_.connection != nullptr) SendHeartBeat();
  }
}

// Connection-loss and PC-timeout checks have no deadline here; they rely on the 200 ms cap and may
// run up to that late.
int64_t ControlServer::NextDeadline(int64_t now) const {
  int64_t next = now + kMaxPollMs;
  if (!projection_.active) return next;
  next = std::min(next, projection_.next_heartbeat_ms);
  if (config_.stop_after_ms > 0) next = std::min(next, projection_.start_ms + config_.stop_after_ms);
  if (config_.late_answer_after_ms > 0) {
    next = std::min(next, projection_.start_ms + config_.late_answer_after_ms);
  }
  // Once heartbeats have stopped, this deadline stays in the past; including it would keep poll's
  // timeout at 0 on every pass.
  if (config_.heartbeat_stop_after_ms > 0 && projection_.heartbeats) {
    next = std::min(next, projection_.start_ms + config_.heartbeat_stop_after_ms);
  }
  return next;
}
