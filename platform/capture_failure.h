// Why a screen could not be captured, and the last such reason of this process, so that a front
// end that only sees "the stream did not start" or "the stream ended" can tell the user why and
// choose its exit status.
//
// Threads: RecordCaptureFailure and LastCaptureFailure from any thread.
#pragma once

#include <string>

enum class CaptureFailure {
  kNone,
  kNoDisplay,      // X11: the display cannot be opened
  kBadChoice,      // LUMACAST_CAPTURE names no known source
  kNoPortal,       // no portal, or no ScreenCast in it, on the session bus
  kRefused,        // the user refused the desktop's sharing dialog
  kPortalFailed,   // the portal answered a request with an error
  kNoStream,       // the PipeWire stream could not be set up
  kStreamEnded,    // the desktop stopped the sharing
};

struct CaptureFailureRecord {
  CaptureFailure failure = CaptureFailure::kNone;
  std::string message;  // for the user, e.g. "the screen sharing was refused"
};

// Logs `message` and keeps it as this process's last capture failure.
void RecordCaptureFailure(CaptureFailure failure, const std::string& message);
CaptureFailureRecord LastCaptureFailure();
// Forgets the last failure (a new stream starts).
void ClearCaptureFailure();
