// WaylandKeepAwake: keeps a Wayland desktop's screen on while it is projected, where no X
// screen saver can be suspended: the portal's Inhibit (org.freedesktop.portal.Inhibit, flag 8:
// idle), else the session's org.freedesktop.ScreenSaver Inhibit; neither there: nothing, and
// the projection runs without.
//
// Who owns what: the bus connection is the caller's and must outlive Stop (or the destructor).
//
// Threads: one thread at a time.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

class WaylandKeepAwake {
 public:
  enum class Way { kNone, kPortal, kScreenSaver };

  WaylandKeepAwake() = default;
  ~WaylandKeepAwake() { Stop(); }
  WaylandKeepAwake(const WaylandKeepAwake&) = delete;
  WaylandKeepAwake& operator=(const WaylandKeepAwake&) = delete;

  // Asks for the inhibition on `bus` (null: nothing). Returns how it was got.
  Way Start(sd_bus* bus);
  // Lifts it.
  void Stop();
  Way way() const { return way_; }

 private:
  bool InhibitThroughPortal();
  bool InhibitThroughScreenSaver();

  sd_bus* bus_ = nullptr;
  Way way_ = Way::kNone;
  std::string request_;  // the portal's request object, closed to lift the inhibition
  uint32_t cookie_ = 0;  // the screen saver's
};
