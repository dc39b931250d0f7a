// PortalSession: a private desktop session for tests of screen capture through the portal. In a
// folder of its own: a runtime folder (mode 0700) with config, state and data folders, a session
// bus of its own (no service activation: no installed portal can start on it), a PipeWire
// daemon and WirePlumber (without it no stream is ever linked), all running as this user without
// a user session. On top, when asked: the stand-in desktop stream (lumacast-pw-producer) and the
// stand-in portal (lumacast-stand-in-portal). Everything is stopped, and the folder removed, by
// the destructor.
//
// Link the CMake target `portal_session_fixture` for the programs' paths. Used on one thread.
//
//   PortalSession session;
//   ASSERT_TRUE(session.ok()) << session.error();
//   int node = session.StartProducer({"--size", "320x240"});
//   ASSERT_TRUE(session.StartPortal({"--refuse-start"})) << session.error();
//   session.EnterEnvironment();   // this process now talks to the private bus and PipeWire
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/portal_child_process.h"

#ifndef LUMACAST_PW_PRODUCER_PATH
#error "link the CMake target portal_session_fixture"
#endif

class PortalSession {
 public:
  PortalSession() {
    char folder[] = "/tmp/lumacast-portal.XXXXXX";
    if (!mkdtemp(folder)) {
      error_ = "cannot make a private folder";
      return;
    }
    dir_ = folder;
    if (!MakeFolders() || !StartBus() || !StartPipeWire() || !StartWirePlumber()) Stop();
  }

  ~PortalSession() {
    Stop();
    RestoreEnvironment();
    if (!dir_.empty()) portal_test::RunQuietly({"rm", "-rf", dir_}, {});
  }

  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  bool ok() const { return error_.empty(); }
  // What failed, with the daemons' logs.
  const std::string& error() const { return error_; }
  const std::string& dir() const { return dir_; }
  std::string runtime_dir() const { return dir_ + "/run"; }
  std::string bus_address() const { return "unix:path=" + runtime_dir() + "/bus"; }

  // The session's variables ("KEY=VALUE"), for programs started into it.
  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_dir(),
            "PIPEWIRE_RUNTIME_DIR=" + runtime_dir(),
            "DBUS_SESSION_BUS_ADDRESS=" + bus_address(),
            "XDG_CONFIG_HOME=" + dir_ + "/config",
            "XDG_STATE_HOME=" + dir_ + "/state",
            "XDG_DATA_HOME=" + dir_ + "/data",
            "PIPEWIRE_REMOTE=pipewire-0"};
  }

  // Puts the session's variables into this process's environment (for code under test that
  // reads them); the destructor puts the old values back.
  void EnterEnvironment() {
    for (const std::string& entry : Environment()) {
      std::string key = entry.substr(0, entry.find('='));
      const char* old = getenv(key.c_str());
      saved_.emplace_back(key, old ? std::make_unique<std::string>(old) : nullptr);
      setenv(key.c_str(), entry.substr(key.size() + 1).c_str(), 1);
    }
  }

  // Starts the stand-in desktop stream with `args` (and `environment` over the session's, such
  // as DISPLAY for --x11) and returns its node id (-1 on failure, with error() set). Its
  // standard error goes to producer.log in dir().
  int StartProducer(const std::vector<std::string>& args = {},
                    const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = {LUMACAST_PW_PRODUCER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = Environment();
    env.insert(env.end(), environment.begin(), environment.end());
    producer_ =
        std::make_unique<portal_test::PortalChildProcess>(argv, env, dir_ + "/producer.log");
    std::string line;
    unsigned node = 0;
    if (!producer_->ReadLine(&line, 10000) || std::sscanf(line.c_str(), "node %u", &node) != 1) {
      error_ = "the producer gave no node id: " + Log("producer.log");
      return -1;
    }
    node_id_ = static_cast<int>(node);
    return node_id_;
  }

  // Starts the stand-in portal with `args`; it logs its calls to portal_log_path() and, unless
  // `args` name a node, hands out the running producer's node (and may stop or resize it).
  // False, with error() set, when it did not come up.
  bool StartPortal(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {LUMACAST_STAND_IN_PORTAL_PATH, "--log", portal_log_path()};
    bool names_node = false;
    for (const std::string& arg : args) names_node |= arg == "--node-id" || arg == "--node-file";
    if (!names_node && producer_) {
      argv.insert(argv.end(), {"--node-id", std::to_string(node_id_), "--producer-pid",
                               std::to_string(producer_->pid())});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    portal_ = std::make_unique<portal_test::PortalChildProcess>(argv, Environment(),
                                                                dir_ + "/portal.log");
    std::string line;
    if (!portal_->ReadLine(&line, 10000) || line != "ready") {
      error_ = "the stand-in portal did not come up: " + Log("portal.log");
      return false;
    }
    return true;
  }

  portal_test::PortalChildProcess* producer() { return producer_.get(); }
  portal_test::PortalChildProcess* portal() { return portal_.get(); }
  int node_id() const { return node_id_; }
  std::string portal_log_path() const { return dir_ + "/portal-calls.log"; }
  // The portal's calls so far, one JSON line each.
  std::string PortalLog() const { return Read(portal_log_path()); }
  // A log file of dir() ("producer.log", "pipewire.log", ...).
  std::string Log(const std::string& name) const { return Read(dir_ + "/" + name); }

 private:
  static std::string Read(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  bool Fail(const std::string& what) {
    error_ = what + "\n--- bus:\n" + Log("dbus.log") + "--- pipewire:\n" + Log("pipewire.log") +
             "--- wireplumber:\n" + Log("wireplumber.log");
    return false;
  }

  bool Copy(const std::string& from, const std::string& to, const std::string& runtime = "") {
    std::string text = Read(from);
    if (text.empty()) return false;
    const std::string marker = "@RUNTIME_DIR@";
    for (size_t at; (at = text.find(marker)) != std::string::npos;)
      text.replace(at, marker.size(), runtime);
    std::ofstream out(to);
    out << text;
    return static_cast<bool>(out);
  }

  bool MakeFolders() {
    std::string config = std::string(LUMACAST_PORTAL_CONFIG_DIR) + "/";
    bool made = mkdir(runtime_dir().c_str(), 0700) == 0;
    for (const char* sub : {"/config", "/config/wireplumber", "/config/wireplumber/main.lua.d",
                            "/config/wireplumber/bluetooth.lua.d", "/state", "/data"})
      made = made && mkdir((dir_ + sub).c_str(), 0700) == 0;
    made = made && Copy(config + "private-bus.conf.in", dir_ + "/bus.conf", runtime_dir()) &&
           Copy(config + "private-wireplumber.lua",
                dir_ + "/config/wireplumber/main.lua.d/99-private-session.lua") &&
           Copy(config + "private-bluetooth.lua",
                dir_ + "/config/wireplumber/bluetooth.lua.d/99-private-session.lua");
    return made || Fail("cannot prepare " + dir_);
  }

  // Waits until `check` succeeds (each try is a program run to its end), at most 10 s.
  bool WaitUntil(const std::vector<std::string>& check) {
    long deadline = portal_test::MonotonicMs() + 10000;
    while (!portal_test::RunQuietly(check, Environment())) {
      if (portal_test::MonotonicMs() >= deadline) return false;
      usleep(20000);  // between tries of the check
    }
    return true;
  }

  bool StartBus() {
    bus_ = std::make_unique<portal_test::PortalChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + dir_ + "/bus.conf", "--nofork",
                                 "--nopidfile", "--print-address=1"},
        Environment(), dir_ + "/dbus.log");
    std::string address;  // printed once the bus listens
    return bus_->ReadLine(&address, 10000) || Fail("the session bus did not start");
  }

  bool StartPipeWire() {
    pipewire_ = std::make_unique<portal_test::PortalChildProcess>(
        std::vector<std::string>{
            "pipewire", "-c", std::string(LUMACAST_PORTAL_CONFIG_DIR) + "/private-pipewire.conf"},
        Environment(), dir_ + "/pipewire.log");
    return WaitUntil({"pw-cli", "info", "0"}) || Fail("PipeWire does not answer");
  }

  bool StartWirePlumber() {
    wireplumber_ = std::make_unique<portal_test::PortalChildProcess>(
        std::vector<std::string>{"wireplumber"}, Environment(), dir_ + "/wireplumber.log");
    // Its default metadata object shows that its scripts (the linking policy with them) run.
    return WaitUntil({"sh", "-c", "pw-cli ls Metadata | grep -q 'metadata.name = \"default\"'"}) ||
           Fail("WirePlumber did not come up");
  }

  void Stop() {
    portal_.reset();
    producer_.reset();
    wireplumber_.reset();
    pipewire_.reset();
    bus_.reset();
  }

  void RestoreEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
    saved_.clear();
  }

  std::string dir_;
  std::string error_;
  int node_id_ = -1;
  std::unique_ptr<portal_test::PortalChildProcess> bus_, pipewire_, wireplumber_, producer_,
      portal_;
  std::vector<std::pair<std::string, std::unique_ptr<std::string>>> saved_;
};
