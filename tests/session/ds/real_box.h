// The real lumacast-box for the session's end-to-end tests: started headless on a loopback (or
// namespace) address with the ports a PC uses (control 11222, media 11111, cursor 37519), its
// JSON lines read by BoxProcess.
#pragma once

#include <string>
#include <vector>

#include "tests/tools/box/box_process.h"

namespace session_test {

inline bool StartRealBox(BoxProcess* box, const std::string& address,
                         std::vector<std::string> extra = {}) {
  const std::vector<std::string> ports = {"--control-port", "11222", "--port", "11111",
                                          "--cursor-port", "37519"};
  extra.insert(extra.begin(), ports.begin(), ports.end());
  return box->Start(LUMACAST_BOX_PATH, address, extra);
}

// A statistics line (no "event") whose `key` has reached `at_least`; its index or -1.
inline int WaitStat(BoxProcess* box, const std::string& key, long at_least, int timeout_ms) {
  return box->WaitLine(
      [&](const std::string& line) {
        return JsonField(line, "event").empty() && !JsonField(line, key).empty() &&
               JsonNumber(line, key) >= at_least;
      },
      timeout_ms);
}

// Event lines of one kind so far.
inline std::vector<std::string> EventLines(const BoxProcess& box, const std::string& event) {
  std::vector<std::string> out;
  for (const std::string& line : box.lines())
    if (IsEvent(line, event)) out.push_back(line);
  return out;
}

}  // namespace session_test
