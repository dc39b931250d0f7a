#include "virtual_camera/desktop_frame_source.h"

#include <cstdint>

#include "engine/capture/vie_external_capture.h"
#include "engine/video_engine/clock.h"
#include "engine/video_engine/thread_wrapper.h"
#include "engine/video_engine/vie_capture.h"
#include "engine/video_processing/i420_frame.h"
#include "mmpcommon/sdk_log.h"
#include "platform/screen_capturer_factory.h"
#include "virtual_camera/desktop_composer.h"
#include "virtual_camera/desktop_frame_sink.h"
#include "virtual_camera/frame_pump.h"

DesktopFrameSource::DesktopFrameSource(engine::ViECapture* capture, const char* display_name,
                                       engine::Clock* clock)
    : capture_(capture),
      display_name_(display_name ? display_name : ""),
      use_display_name_(display_name != nullptr),
      clock_(clock ? clock : engine::Clock::GetRealTimeClock()) {}

DesktopFrameSource::~DesktopFrameSource() {
  if (capture_thread_ || capture_id_ != -1) StopDesktopCapture();
}

bool DesktopFrameSource::StartDesktopCapture(bool draw_cursor) {
  if (!capture_ || capture_thread_) return false;
  if (capture_->AllocateExternalCaptureDevice(capture_id_, external_capture_) != 0 ||
      !external_capture_) {
    capture_id_ = -1;
    external_capture_ = nullptr;
    return false;
  }
  frame_pump_ =
      std::make_unique<FramePump>([this](const uint8_t* data, size_t length, int width,
                                         int height) { HandToEngine(data, length, width, height); },
                                  clock_);
  draw_cursor_ = draw_cursor;
  if (!chosen_) choice_ = ChooseScreenSourceFromEnvironment();
  sharing_ended_ = false;
  running_ = true;
  pictures_captured_ = 0;
  pictures_skipped_ = 0;
  passes_unchanged_ = 0;
  pictures_repeated_ = 0;
  pixels_converted_ = 0;
  captures_failed_ = 0;
  decided_ = false;
  {
    std::lock_guard<std::mutex> hold(start_mutex_);
    start_result_ = 0;
  }
  capture_thread_.reset(engine::ThreadWrapper::CreateThread(&DesktopFrameSource::CaptureThreadRun,
                                                            this, engine::kNormalPriority));
  unsigned int thread_id = 0;
  if (!capture_thread_ || !capture_thread_->Start(thread_id)) {
    running_ = false;
    capture_thread_.reset();
    frame_pump_.reset();
    capture_->ReleaseCaptureDevice(capture_id_);
    capture_id_ = -1;
    external_capture_ = nullptr;
    return false;
  }
  std::unique_lock<std::mutex> hold(start_mutex_);
  start_cv_.wait(hold, [this] { return start_result_ != 0; });
  const bool opened = start_result_ > 0;
  hold.unlock();
  if (!opened) {
    // A stream without a picture source is no stream: the start fails.
    StopDesktopCapture();
    return false;
  }
  return true;
}

bool DesktopFrameSource::StopDesktopCapture() {
  running_ = false;
  if (frame_pump_) frame_pump_->Interrupt();
  // The stop joins: the loop never outlives the pump and the device it uses.
  if (capture_thread_) capture_thread_->Stop();
  bool released = false;
  if (capture_id_ != -1) released = capture_->ReleaseCaptureDevice(capture_id_) == 0;
  capture_id_ = -1;
  external_capture_ = nullptr;
  capture_thread_.reset();
  frame_pump_.reset();
  return released;
}

bool DesktopFrameSource::CaptureThreadRun(void* obj) {
  static_cast<DesktopFrameSource*>(obj)->CaptureLoop();
  return false;  // the body runs once
}

void DesktopFrameSource::Pace() {
  frame_pump_->Deliver(nullptr, 0, 0, 0, 0, DesktopFrameSink::kPictureRate);
}

bool DesktopFrameSource::NoteUnchangedPass() {
  ++passes_unchanged_;
  // Between the changes of a moving screen most passes see nothing new; only a screen that has
  // been still for a while is idle, and only then do few pictures say nothing about the network
  // or the processor (the encoder side holds its ladder while told so).
  if (clock_->TimeInMilliseconds() - last_change_ms_ < kIdleAfterMs) return false;
  external_capture_->OnUnchangedPass();
  return true;
}

void DesktopFrameSource::CaptureLoop() {
  const char* display_name = use_display_name_ ? display_name_.c_str() : nullptr;
  DesktopComposer composer(draw_cursor_.load(), CreateScreenCapturer(choice_, display_name),
                           display_name, cursor_sink_);
  const bool opened = composer.Start();
  ReportStart(opened);
  if (!opened) {
    SDK_LOG_ERR("screen capture cannot open the screen (%s)", ScreenSourceName(choice_.source));
    return;
  }
  DesktopFrameSink sink(frame_pump_.get());
  buffers_.Reset();
  have_picture_ = false;
  newest_content_id_ = 0;
  while (running_.load()) {
    // An unchanged screen costs a look at the pending events and nothing else, unless the
    // encoder is due a picture: a box asked for a key frame, the encoder skipped the last one,
    // or none went for a second.
    const bool changed = composer.Poll() || !have_picture_;
    bool repeat = false;
    if (!changed) {
      repeat = external_capture_->PictureWanted() ||
               clock_->TimeInMilliseconds() - last_handed_ms_ >= kKeepAliveMs;
      if (!repeat) {
        if (NoteUnchangedPass())
          composer.WaitForChange(kIdlePassMs);
        else
          Pace();
        continue;
      }
      if (HandRepeat()) {
        Pace();
        continue;
      }
    }
    // The engine's decimator decides from the arrival time alone, so it is asked before the
    // grab: a dropped picture costs no grab, cursor query or conversion, and the pass keeps
    // its pace.
    if (!repeat && external_capture_->DecideIncomingFrame() != 0) {
      ++pictures_skipped_;
      Pace();
      continue;
    }
    decided_ = true;
    DesktopFrame* frame = composer.Capture();
    if (!frame && composer.capturer()->lost()) {
      // The X server went away, or the desktop stopped the sharing: no grab can succeed again,
      // so the stream ends here.
      decided_ = false;
      if (composer.capturer()->failure() == CaptureFailure::kStreamEnded) {
        SDK_LOG_ERR("screen capture ends: the desktop stopped the screen sharing");
        sharing_ended_ = true;
      } else {
        SDK_LOG_ERR("screen capture ends: the X display is gone");
      }
      break;
    }
    if (!frame) {
      decided_ = false;
      ++captures_failed_;
      buffers_.AddWholeChange();
      // Keep the pace of a pass even when nothing was grabbed.
      Pace();
      continue;
    }
    ++pictures_captured_;
    last_change_ms_ = clock_->TimeInMilliseconds();
    int width = 0, height = 0;
    sink.ConvertedSize(frame, &width, &height);
    buffers_.AddChange(frame->updated, width, height);
    if (width != frame->width || height != frame->height) buffers_.AddWholeChange();
    if (frame->updated.empty() && have_picture_ && !repeat) {
      // What changed lies outside the primary monitor.
      decided_ = false;
      composer.Release(frame);
      NoteUnchangedPass();
      Pace();
      continue;
    }
    if (!HandInPlace(&sink, frame)) {
      // The device lends no buffer: the staging buffer and the pump hand over a copy, and the
      // device's buffers change without the tracker.
      sink.OnFrame(frame);
      buffers_.Reset();
      pixels_converted_ += static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
      last_handed_ms_ = clock_->TimeInMilliseconds();
      have_picture_ = true;
    }
    decided_ = false;
    composer.Release(frame);
  }
}

void DesktopFrameSource::ReportStart(bool opened) {
  std::lock_guard<std::mutex> hold(start_mutex_);
  start_result_ = opened ? 1 : -1;
  start_cv_.notify_all();
}

bool DesktopFrameSource::HandInPlace(DesktopFrameSink* sink, const DesktopFrame* frame) {
  int width = 0, height = 0;
  sink->ConvertedSize(frame, &width, &height);
  if (width <= 0 || height <= 0 || width > UINT16_MAX || height > UINT16_MAX) return false;
  engine::I420Frame* buffer = nullptr;
  const int lent = external_capture_->LendDecidedFrame(static_cast<uint16_t>(width),
                                                       static_cast<uint16_t>(height), &buffer);
  if (lent == -2) return false;
  if (lent == 0) {
    const void* pixels = buffer->buffer(engine::kYPlane);
    int64_t converted = -1;
    if (buffers_.StaleAreas(buffer, pixels, width, height, &areas_)) {
      converted = sink->ConvertAreasInto(frame, buffer, areas_);
    }
    if (converted < 0 && sink->ConvertInto(frame, buffer)) {
      converted = static_cast<int64_t>(width) * height;
    }
    if (converted >= 0) {
      pixels_converted_ += static_cast<uint64_t>(converted);
      buffers_.MarkCurrent(buffer, pixels, width, height);
      newest_content_id_ = ++content_serial_;
      buffer->set_content_id(newest_content_id_);
      external_capture_->QueueLentFrame(0);
      last_handed_ms_ = clock_->TimeInMilliseconds();
      have_picture_ = true;
    } else {
      buffers_.Reset();  // the buffer may hold half a conversion
      external_capture_->ReturnLentFrame();
    }
  }
  // lent == -1: every buffer is still queued, so the picture is dropped without a conversion.
  // Either way the pass keeps the pace of a handed-over picture.
  Pace();
  return true;
}

bool DesktopFrameSource::HandRepeat() {
  const auto* newest = static_cast<const engine::I420Frame*>(buffers_.newest());
  if (!newest) return false;
  engine::I420Frame* buffer = nullptr;
  const int lent = external_capture_->LendDecidedFrame(static_cast<uint16_t>(newest->width()),
                                                       static_cast<uint16_t>(newest->height()),
                                                       &buffer);
  if (lent == -2) return false;
  if (lent == -1) return true;  // every buffer is still queued: the encoder has pictures to do
  const int width = newest->width(), height = newest->height();
  const void* pixels = buffer->buffer(engine::kYPlane);
  // Only we write the lent buffers, so the newest still holds the current picture; the encoder
  // may be reading it, which copying from it does not disturb.
  if (buffer != newest) {
    if (!buffers_.StaleAreas(buffer, pixels, width, height, &areas_))
      areas_.assign(1, DesktopRect{0, 0, width, height});
    DesktopFrameSink::CopyAreas(*newest, buffer, areas_);
  }
  buffers_.MarkCurrent(buffer, pixels, width, height);
  // The same picture again: the encoder may send it as a repeat of the last one.
  buffer->set_content_id(newest_content_id_);
  external_capture_->QueueLentFrame(0);
  ++pictures_repeated_;
  last_handed_ms_ = clock_->TimeInMilliseconds();
  return true;
}

void DesktopFrameSource::HandToEngine(const uint8_t* data, size_t length, int width, int height) {
  if (!data || !external_capture_) return;
  const uint16_t w = static_cast<uint16_t>(width), h = static_cast<uint16_t>(height);
  if (decided_) {
    // The first hand-over of a kept picture was decided before its grab; should the pump hand
    // the same picture again, that is a new arrival and is decided as one.
    decided_ = false;
    external_capture_->IncomingDecidedFrame(data, length, w, h, engine::kVideoI420, 0);
    return;
  }
  external_capture_->IncomingFrame(data, length, w, h, engine::kVideoI420, 0);
}
