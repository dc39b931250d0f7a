// The stand-in box for the window tests: lumacast-box on an address of the test's namespace with
// the ports a PC uses, headless, and waits for its JSON lines that keep the interface running.
#pragma once

#include <QTest>
#include <string>
#include <vector>

#include "tests/tools/box/box_process.h"

namespace ui_test {

inline bool StartBox(BoxProcess* box, const char* address,
                     const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"--control-port", "11222", "--port", "11111",
                                   "--cursor-port", "37519"};
  args.insert(args.end(), extra.begin(), extra.end());
  return box->Start(LC_BOX_PATH, address, args);
}

// The index of the first line from `from` on that `match` accepts, waiting up to `timeout_ms`
// while the interface goes on; -1 when none came.
inline int WaitBoxLine(BoxProcess& box, const std::function<bool(const std::string&)>& match,
                       int timeout_ms, size_t from = 0) {
  int index = -1;
  QTest::qWaitFor(
      [&] {
        index = box.WaitLine(match, 0, from);
        return index >= 0;
      },
      timeout_ms);
  return index;
}

inline int WaitBoxEvent(BoxProcess& box, const std::string& event, int timeout_ms,
                        size_t from = 0) {
  return WaitBoxLine(
      box, [&event](const std::string& line) { return IsEvent(line, event); }, timeout_ms, from);
}

// How many lines so far are the event `event`.
inline int CountBoxEvents(const BoxProcess& box, const std::string& event) {
  int count = 0;
  for (const std::string& line : box.lines()) count += IsEvent(line, event) ? 1 : 0;
  return count;
}

}  // namespace ui_test
