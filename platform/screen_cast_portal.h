// ScreenCastPortal: asks the desktop, through org.freedesktop.portal.ScreenCast, for one
// monitor as a PipeWire stream: CreateSession, SelectSources, Start (where the desktop may ask
// the user), OpenPipeWireRemote. The portal is asked to remember the user's choice
// (persist_mode 2); the restore token it gives is kept in the settings file and offered on the
// next start, so the user is asked once.
//
// Who owns what: the portal owns its bus connection and closes the portal session when it is
// destroyed; the PipeWire descriptor it hands over belongs to the caller.
//
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/capture_failure.h"
#include "platform/portal_bus.h"

// The portal's cursor modes (bit values of AvailableCursorModes).
enum PortalCursorMode : uint32_t {
  kCursorHidden = 1,
  kCursorEmbedded = 2,
  kCursorMetadata = 4,
};

// The best mode the portal offers: metadata, else drawn into the picture, else hidden; 0 when
// it offers none of these (the option is then left out: the portal refuses a mode it lacks).
uint32_t ChooseCursorMode(uint32_t available);

struct ScreenCastGrant {
  int pipewire_fd = -1;  // the caller's to close
  uint32_t node_id = 0;
  uint32_t cursor_mode = 0;
};

class ScreenCastPortal {
 public:
  static constexpr const char* kInterface = "org.freedesktop.portal.ScreenCast";
  // The wait for the user's answer in the desktop's dialog.
  static constexpr int kUserTimeoutMs = 120000;
  static constexpr int kCallTimeoutMs = 20000;

  ScreenCastPortal();
  ~ScreenCastPortal();  // closes the portal session
  ScreenCastPortal(const ScreenCastPortal&) = delete;
  ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

  // Runs the four steps. False with failure() and message() when one failed.
  bool Open(ScreenCastGrant* grant);

  CaptureFailure failure() const { return failure_; }
  const std::string& message() const { return message_; }

  // The session bus connection, for a caller that watches for the session's end; null before
  // Open.
  sd_bus* bus() const { return bus_.bus(); }
  // True once the portal said the session is closed (read by processing the bus).
  bool closed() const { return closed_; }

 private:
  bool Fail(CaptureFailure failure, const std::string& message);
  bool Answered(const char* step, bool called, const PortalResponse& response);
  bool CreateSession();
  bool SelectSources(uint32_t cursor_mode, uint32_t version);
  bool Start(ScreenCastGrant* grant);
  bool OpenRemote(ScreenCastGrant* grant);
  static int OnClosed(sd_bus_message* message, void* userdata, sd_bus_error* error);

  PortalBus bus_;
  std::string session_;
  sd_bus_slot* closed_slot_ = nullptr;
  bool closed_ = false;
  CaptureFailure failure_ = CaptureFailure::kNone;
  std::string message_;
};
