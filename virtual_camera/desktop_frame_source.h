// DesktopFrameSource: the screen source of one desktop stream. Owns an external capture device
// of the engine and the screen capture thread, which grabs the primary monitor, composes the
// cursor in when asked to, converts to I420 and hands each picture to the device, at most one
// picture every 20 ms. The device decides before each grab whether it wants the picture; a
// picture it does not want is neither grabbed nor converted. A kept picture is converted
// straight into a picture buffer the device lends, so it is not copied on the way in.
//
// With the X server's damage reports, only a changed screen costs anything: a pass with nothing
// changed (no damage, cursor where it was) neither grabs nor converts and hands nothing over; a
// changed picture grabs the changed rows and converts only the changed rectangles into the lent
// buffer (PictureBufferTracker knows what each buffer is missing). The encoder still gets the
// unchanged picture again at least once a second, and at once while the encoder waits for one
// (a box asked for a key frame, or the encoder's rate control skipped the last picture),
// copied from the newest buffer without a grab or a conversion. Without damage reports every
// pass grabs and converts the whole screen.
//
// The screen comes from the capturer the screen-source choice names (X11 or the ScreenCast
// portal); when it is gone for good the loop ends, and a desktop that stopped the sharing shows
// in sharing_ended().
//
// Who owns what: the capture proxy owns the source; the source holds the engine's ViECapture
// (not owned, must outlive StopDesktopCapture) and owns its thread and frame pump. Composer,
// capturer and sink live on the capture thread for the duration of its loop only. The cursor
// sink is not owned and must outlive StopDesktopCapture.
//
// Threads: StartDesktopCapture, StopDesktopCapture and the destructor on the proxy's thread
// (one at a time); everything else on the capture thread. Pictures enter the engine on the
// capture thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/screen_source_choice.h"
#include "virtual_camera/picture_buffer_tracker.h"

namespace engine {
class Clock;
class ThreadWrapper;
class ViECapture;
class ViEExternalCapture;
}  // namespace engine

class CursorSink;
class DesktopFrameSink;
class FramePump;
struct DesktopFrame;

class DesktopFrameSource {
 public:
  // `display_name` null: $DISPLAY. `clock` null: the engine's real-time clock.
  explicit DesktopFrameSource(engine::ViECapture* capture, const char* display_name = nullptr,
                              engine::Clock* clock = nullptr);
  ~DesktopFrameSource();  // stops a running capture first
  DesktopFrameSource(const DesktopFrameSource&) = delete;
  DesktopFrameSource& operator=(const DesktopFrameSource&) = delete;

  // Which screen source the next start uses (default: the environment's choice, made at the
  // start) and where the source's cursor metadata goes when it is not drawn in (default:
  // nowhere). Before StartDesktopCapture.
  void set_screen_source(const ScreenSourceChoice& choice) { choice_ = choice; chosen_ = true; }
  void set_cursor_sink(CursorSink* sink) { cursor_sink_ = sink; }

  // True when the capture device exists, the capture thread runs and the screen opened (the
  // call waits for the thread to open it, which through the portal may mean waiting for the
  // user's answer). Nothing is left behind on false.
  bool StartDesktopCapture(bool draw_cursor);
  // True once the desktop stopped the sharing under a running stream (any thread).
  bool sharing_ended() const { return sharing_ended_.load(); }
  // Ends the loop, joins the thread, releases the device. True when the release succeeded.
  bool StopDesktopCapture();

  int capture_id() const { return capture_id_; }

  // Counters of the running or last stream (any thread).
  uint64_t pictures_captured() const { return pictures_captured_.load(); }
  uint64_t captures_failed() const { return captures_failed_.load(); }
  // Passes whose picture the engine's decimator dropped before it was grabbed.
  uint64_t pictures_skipped() const { return pictures_skipped_.load(); }
  // Passes that found the screen unchanged and handed nothing over.
  uint64_t passes_unchanged() const { return passes_unchanged_.load(); }
  // Unchanged pictures handed over again (keep-alive, key-frame requests), without a grab.
  uint64_t pictures_repeated() const { return pictures_repeated_.load(); }
  // Pixels converted from BGRA to I420 so far.
  uint64_t pixels_converted() const { return pixels_converted_.load(); }

  // The unchanged picture goes to the encoder again after this long without a picture.
  static constexpr int64_t kKeepAliveMs = 960;
  // After this long without a change, an unchanged pass is one wait of up to kIdlePassMs for
  // the X server to report something (damage, pointer motion, a cursor shape), which ends the
  // wait at once: an idle screen is looked at less than half as often, and a quiet pass costs
  // a single system call. A change is seen as soon as it is reported either way, so the screen
  // counts as idle soon after its last change.
  static constexpr int64_t kIdleAfterMs = 200;
  static constexpr int kIdlePassMs = 50;

 private:
  static bool CaptureThreadRun(void* obj);
  void CaptureLoop();
  // The capture thread tells the starting thread whether the display opened.
  void ReportStart(bool opened);
  // Converts a kept picture into a buffer the device lends and queues it; false when the device
  // lends none (the sink's staging buffer and the pump hand it over instead).
  bool HandInPlace(DesktopFrameSink* sink, const DesktopFrame* frame);
  // Hands the unchanged picture over again from the newest lent buffer; false when there is
  // none to copy (the caller grabs instead).
  bool HandRepeat();
  // Waits out the rest of the pass.
  void Pace();
  // Counts a pass that saw no change; once the screen has been still for kIdleAfterMs, tells the
  // engine it is idle and answers true.
  bool NoteUnchangedPass();
  void HandToEngine(const uint8_t* data, size_t length, int width, int height);

  engine::ViECapture* capture_;
  const std::string display_name_;
  const bool use_display_name_;
  engine::Clock* clock_;
  ScreenSourceChoice choice_;
  bool chosen_ = false;
  CursorSink* cursor_sink_ = nullptr;
  std::atomic<bool> sharing_ended_{false};
  int capture_id_ = -1;
  engine::ViEExternalCapture* external_capture_ = nullptr;
  std::unique_ptr<FramePump> frame_pump_;
  std::unique_ptr<engine::ThreadWrapper> capture_thread_;
  std::atomic<bool> draw_cursor_{true};
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> pictures_captured_{0};
  std::atomic<uint64_t> captures_failed_{0};
  std::atomic<uint64_t> pictures_skipped_{0};
  std::mutex start_mutex_;
  std::condition_variable start_cv_;
  int start_result_ = 0;  // guarded by start_mutex_: 0 pending, 1 display open, -1 not
  std::atomic<uint64_t> passes_unchanged_{0};
  std::atomic<uint64_t> pictures_repeated_{0};
  std::atomic<uint64_t> pixels_converted_{0};
  // Capture thread only.
  PictureBufferTracker buffers_;
  std::vector<DesktopRect> areas_;
  int64_t last_handed_ms_ = 0;
  int64_t last_change_ms_ = 0;
  bool have_picture_ = false;
  // Each converted picture gets a new content id; a repeat carries the id of the picture it
  // repeats (the newest buffer's), so the encoder knows it unchanged.
  uint64_t content_serial_ = 0;
  uint64_t newest_content_id_ = 0;
  // Capture thread only: the picture being handed over was kept before its grab.
  bool decided_ = false;
};
