// DesktopFrameSource: the screen source of one desktop stream. Owns an external capture device
// of the engine and the screen capture thread, which grabs the primary monitor, composes the
// cursor in when asked to, converts to I420 and hands each picture to the device, at most one
// picture every 20 ms. The device decides before each grab whether it wants the picture; a
// picture it does not want is neither grabbed nor converted. A kept picture is converted
// straight into a picture buffer the device lends, so it is not copied on the way in.
//
// Who owns what: the capture proxy owns the source; the source holds the engine's ViECapture
// (not owned, must outlive StopDesktopCapture) and owns its thread and frame pump. Composer,
// capturer and sink live on the capture thread for the duration of its loop only.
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

namespace engine {
class Clock;
class ThreadWrapper;
class ViECapture;
class ViEExternalCapture;
}  // namespace engine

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

  // True when the capture device exists, the capture thread runs and the display opened (the
  // call waits for the thread to open it). Nothing is left behind on false.
  bool StartDesktopCapture(bool draw_cursor);
  // Ends the loop, joins the thread, releases the device. True when the release succeeded.
  bool StopDesktopCapture();

  int capture_id() const { return capture_id_; }

  // Counters of the running or last stream (any thread).
  uint64_t pictures_captured() const { return pictures_captured_.load(); }
  uint64_t captures_failed() const { return captures_failed_.load(); }
  // Passes whose picture the engine's decimator dropped before it was grabbed.
  uint64_t pictures_skipped() const { return pictures_skipped_.load(); }

 private:
  static bool CaptureThreadRun(void* obj);
  void CaptureLoop();
  // The capture thread tells the starting thread whether the display opened.
  void ReportStart(bool opened);
  // Converts a kept picture into a buffer the device lends and queues it; false when the device
  // lends none (the sink's staging buffer and the pump hand it over instead).
  bool HandInPlace(DesktopFrameSink* sink, const DesktopFrame* frame);
  void HandToEngine(const uint8_t* data, size_t length, int width, int height);

  engine::ViECapture* capture_;
  const std::string display_name_;
  const bool use_display_name_;
  engine::Clock* clock_;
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
  // Capture thread only: the picture being handed over was kept before its grab.
  bool decided_ = false;
};
