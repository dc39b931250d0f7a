// A real lumacast-box in a network namespace of its own, joined to the test's namespace by a veth
// pair: the box sees the PC at an address of that pair alone, as a box on its own network does.
// The box's shell sets up both ends before it runs the box. Needs root (the test's namespace is
// changed: run it in a namespace of the test's own).
#pragma once

#include <unistd.h>

#include <cstdlib>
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

// Starts `box_program` on `net.box` (control port 11222) in a new namespace. The box's shell
// makes the pair from inside it, its own end there and the test's end in the test's namespace,
// before it runs the box, so the test only waits for the box's first line, as for any box.
// False when the box or the pair did not come up.
inline bool StartBox(BoxProcess* box, const std::string& box_program, const Network& net) {
  const std::string test = "-t " + std::to_string(getpid()) + " -n ";
  const std::string inside =
      "ip link add lcb type veth peer name " + net.pc_link + " netns " +
      std::to_string(getpid()) + " && nsenter " + test + "ip addr add " + net.pc + "/24 dev " +
      net.pc_link + " && nsenter " + test + "ip link set " + net.pc_link + " up && " +
      "ip link set lo up && ip addr add " + net.box + "/24 dev lcb && ip link set lcb up && " +
      "exec " + box_program + " --listen " + net.box +
      " --headless --control-port 11222 --port 11111 --cursor-port 37519";
  return box->StartProgram({"/bin/sh", "-c",
                            "PATH=/usr/sbin:/usr/bin:/sbin:/bin; exec unshare -n /bin/sh -c '" +
                                inside + "'"});
}

// Removes the test's end of the pair (the box's end goes with the box's namespace).
inline void RemoveLink(const Network& net) {
  Run("ip link del " + net.pc_link + " >/dev/null 2>&1");
}

}  // namespace box_namespace
