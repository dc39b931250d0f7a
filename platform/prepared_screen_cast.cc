/*
 * Keeps one portal session, opened ahead by PrepareScreenCapture, in a process-wide mutex-guarded
 * slot until TakePreparedScreenCast hands it and its grant to a capturer. For an X11 source it
 * only checks that the display opens and keeps nothing.
 */
#include "platform/prepared_screen_cast.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <mutex>

#include "platform/screen_source_choice.h"

namespace {

struct Slot {
  std::mutex lock;
  std::unique_ptr<ScreenCastPortal> portal;
  ScreenCastGrant grant;
};

Slot& PreparedSlot() {
  static Slot slot;
  return slot;
}

CaptureFailureRecord Failed(CaptureFailure failure, const std::string& message) {
  RecordCaptureFailure(failure, message);
  return CaptureFailureRecord{failure, message};
}

}  // namespace

CaptureFailureRecord PrepareScreenCapture(const char* display_name) {
  const ScreenSourceChoice choice = ChooseScreenSourceFromEnvironment();
  switch (choice.source) {
    case ScreenSource::kInvalid:
      return Failed(CaptureFailure::kBadChoice, choice.reason);
    case ScreenSource::kX11:
      if (Display* display = XOpenDisplay(display_name)) {
        XCloseDisplay(display);
        return CaptureFailureRecord{};
      }
      return Failed(CaptureFailure::kNoDisplay, "cannot open the display to capture");
    case ScreenSource::kPortal:
      break;
  }
  auto portal = std::make_unique<ScreenCastPortal>();
  ScreenCastGrant grant;
  if (!portal->Open(&grant)) return Failed(portal->failure(), portal->message());
  Slot& slot = PreparedSlot();
  std::lock_guard<std::mutex> hold(slot.lock);
  // A later preparation replaces the kept session, closing the previous grant's PipeWire
  // descriptor first.
  if (slot.grant.pipewire_fd >= 0) close(slot.grant.pipewire_fd);
  slot.portal = std::move(portal);
  slot.grant = grant;
  return CaptureFailureRecord{};
}

std::unique_ptr<ScreenCastPortal> TakePreparedScreenCast(ScreenCastGrant* grant) {
  Slot& slot = PreparedSlot();
  std::lock_guard<std::mutex> hold(slot.lock);
  if (!slot.portal) return nullptr;
  *grant = slot.grant;
  // Resetting the slot's grant leaves its descriptor to the taker alone, so a later preparation
  // will not close it.
  slot.grant = ScreenCastGrant{};
  return std::move(slot.portal);
}
