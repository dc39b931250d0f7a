/*
 * Turns a screen source choice into its capturer: X11 gets the display name, the portal takes
 * none, and an invalid choice records its reason as a failure and yields null.
 */
#include "platform/screen_capturer_factory.h"

#include "platform/portal_screen_capturer.h"
#include "platform/x11_screen_capturer.h"

std::unique_ptr<ScreenCapturer> CreateScreenCapturer(const ScreenSourceChoice& choice,
                                                     const char* display_name) {
  switch (choice.source) {
    case ScreenSource::kX11:
      return std::make_unique<X11ScreenCapturer>(display_name);
    case ScreenSource::kPortal:
      return std::make_unique<PortalScreenCapturer>();
    case ScreenSource::kInvalid:
      break;
  }
  RecordCaptureFailure(CaptureFailure::kBadChoice, choice.reason);
  return nullptr;
}
