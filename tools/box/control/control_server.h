// ControlServer: the box's projection server. It listens on TCP (port 11222 by default), takes
// the PC's control connections, answers start requests by its policy, and while a projection
// runs sends a heartbeat every 2 s, confirms paging commands with their command_id, and ends the
// projection when the PC stops it, when the box is told to stop (RequestStop, or the configured
// stop-after time), when the PC's heartbeats stay away, or when the PC's connection is gone and
// does not come back. Every step is written to the event log as a JSON line.
//
// One projection at a time: a start request from another PC while one projects is answered
// PEER_BUSY; one from the projecting PC replaces its projection. A projection belongs to the PC's
// address, so when its connection breaks and the PC's client re-establishes it (after a probe
// connection carrying "hello\0"), the projection goes on over the new connection from its first
// frame.
//
// Ownership: the owner creates, starts, stops and deletes it; Stop (or the destructor) joins the
// thread and closes every connection. The log and the observer must outlive the server.
// Threads: Start, Stop on the owner's thread; RequestStop, port and status from any thread;
// the observer is called on the server's thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/box/control/control_config.h"
#include "tools/box/control/control_connection.h"

class BoxEventLog;
namespace mmp {
class StartProjectionResponse;
}  // namespace mmp

struct ProjectionStart {
  bool document = false;
  std::string pc_address;  // the PC's address as the box sees it (its control connection)
  std::string pc_version;
  std::string file_url;  // document projections
  std::string file_suffix;
};

// Called on the server's thread.
class ControlObserver {
 public:
  // A projection is accepted; called before the answer goes to the PC, so the box is ready for
  // the media that follows it.
  virtual void OnProjectionStart(const ProjectionStart& start) = 0;
  virtual void OnProjectionEnd() = 0;
  // A paging command of the running document projection; the confirmation follows the call.
  // `command` is 0 (previous), 1 (next) or 2 (reload).
  virtual void OnPagingCommand(int command_id, int command) = 0;

 protected:
  virtual ~ControlObserver() = default;
};

// "previous", "next", "reload" for the paging commands 0, 1, 2; "unknown" otherwise.
const char* PagingCommandName(int command);

struct ControlStatus {
  const char* projection = "none";  // "none", "desktop", "document"
  int connections = 0;
  int64_t heartbeats_in = 0;
  int64_t heartbeats_out = 0;
  int64_t commands = 0;
};

class ControlServer : public ControlConnection::Handler {
 public:
  ControlServer(const ControlConfig& config, BoxEventLog* log, ControlObserver* observer);
  ~ControlServer() override;
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds, listens and starts the thread. 0, or -1 (errno kept) when the address cannot be had.
  int Start();
  void Stop();
  // The box ends the running projection, as its user does: StopProjectionRequest to the PC.
  void RequestStop();
  uint16_t port() const { return port_; }
  ControlStatus status() const;

 private:
  struct Projection {
    bool active = false;
    bool document = false;
    in_addr pc{};
    ControlConnection* connection = nullptr;  // null while the PC is away
    int64_t start_ms = 0;
    int64_t next_heartbeat_ms = 0;
    int64_t last_pc_heartbeat_ms = 0;
    int64_t lost_ms = 0;
    bool heartbeats = true;
    bool garbage_due = false;  // the configured garbage goes out before the first heartbeat
  };

  void Run();
  void AcceptConnections();
  void Close(ControlConnection* connection);
  void RunTimers(int64_t now_ms);
  int64_t NextDeadline(int64_t now_ms) const;

  void OnProbe(ControlConnection* connection) override;
  void OnMessage(ControlConnection* connection, const mmp::MmpHead& head,
                 const google::protobuf::Message& message) override;
  void OnStartRequest(ControlConnection* connection, const ProjectionStart& start);
  void OnHeartBeat(ControlConnection* connection, const std::string& self_ip);
  void OnStopRequest(ControlConnection* connection, const std::string& self_ip, int reason);
  void OnCommand(ControlConnection* connection, int command_id, int command);

  bool FromProjectingPc(const ControlConnection* connection) const;
  void BeginProjection(ControlConnection* connection, const ProjectionStart& start);
  void EndProjection(const char* reason);
  void SendStop(const char* trigger);
  void SendAnswer(ControlConnection* connection, const mmp::StartProjectionResponse& response,
                  const char* event);
  // The configured refusal of a start already accepted; the projection ends without a stop.
  void SendLateAnswer();
  void SendHeartBeat();
  void SendGarbage();
  std::string BoxIp(const ControlConnection* connection) const;
  void UpdateStatus();

  const ControlConfig config_;
  BoxEventLog* log_;           // not owned
  ControlObserver* observer_;  // not owned
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::thread thread_;
  // Server thread only.
  std::vector<std::unique_ptr<ControlConnection>> connections_;
  int next_id_ = 1;
  Projection projection_;
  int64_t heartbeats_in_ = 0;
  int64_t heartbeats_out_ = 0;
  int64_t commands_ = 0;

  mutable std::mutex status_lock_;
  ControlStatus status_;  // copy for other threads
};
