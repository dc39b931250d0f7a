// A real lumacast-box in a network namespace of its own, joined to the test's namespace by a veth
// pair: the box sees the PC at an address of that pair alone, as a box on its own network does.
// The box's side is set up by the box's shell before it runs the box; the test's side by the
// test between starting the box's shell and waiting for the box's first line. Needs root (the
// test's namespace is changed: run it in a namespace of the test's own).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/tools/box/box_process.h"

namespace box_namespace {

struct Network {
  std::string pc_link;   // the test's end of the pair, e.g. "lcp"
  std::string pc;        // its address, e.g. "10.78.0.1"
  std::string box;       // the box's address on the box's end, e.g. "10.78.0.2"
};

// Commands run with a PATH of their own: a test may have narrowed its PATH.
inline bool Run(const std::string& command) {
  return std::system(("PATH=/usr/sbin:/usr/bin:/sbin:/bin; " + command).c_str()) == 0;
}

// Starts `box_program` on `net.box` (control port 11222) in a new namespace; `folder` is a
// folder of the test's for the box's process id. False when the box or the pair did not come up.
inline bool StartBox(BoxProcess* box, const std::string& box_program, const Network& net,
                     const std::string& folder) {
  const std::string pid_file = folder + "/" + net.pc_link + ".pid";
  const std::string inside =
      "while ! ip link show lcb >/dev/null 2>&1; do sleep 0.05; done; "
      "ip link set lo up && ip addr add " + net.box + "/24 dev lcb && ip link set lcb up && "
      "exec " + box_program + " --listen " + net.box +
      " --headless --control-port 11222 --port 11111 --cursor-port 37519";
  if (!box->Spawn({"/bin/sh", "-c",
                   "PATH=/usr/sbin:/usr/bin:/sbin:/bin; echo $$ > " + pid_file +
                       "; exec unshare -n /bin/sh -c '" + inside + "'"})) {
    return false;
  }
  // The pair is made here, on the test's thread, while the box's shell waits for its end. It
  // was made on a thread of its own once, and its fork while the test's thread waited on the
  // box's lines gave ThreadSanitizer a false report of a race on them.
  bool joined = false;
  for (int i = 0; i < 400 && !joined; ++i) {
    std::ifstream file(pid_file);
    int pid = 0;
    struct stat own {}, its {};
    if (file >> pid && stat("/proc/self/ns/net", &own) == 0 &&
        stat(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), &its) == 0 &&
        own.st_ino != its.st_ino) {
      if (!Run("ip link add " + net.pc_link + " type veth peer name lcb netns " +
               std::to_string(pid) + " && ip addr add " + net.pc + "/24 dev " + net.pc_link +
               " && ip link set " + net.pc_link + " up")) {
        return false;
      }
      joined = true;
    } else {
      usleep(25000);
    }
  }
  return joined && box->WaitListening();
}

// Removes the test's end of the pair (the box's end goes with the box's namespace).
inline void RemoveLink(const Network& net) {
  Run("ip link del " + net.pc_link + " >/dev/null 2>&1");
}

}  // namespace box_namespace
