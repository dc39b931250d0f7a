#include "virtual_camera/desktop_frame_source.h"

#include <cstdint>

#include "engine/capture/vie_external_capture.h"
#include "engine/video_engine/clock.h"
#include "engine/video_engine/thread_wrapper.h"
#include "engine/video_engine/vie_capture.h"
#include "mmpcommon/sdk_log.h"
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
  running_ = true;
  pictures_captured_ = 0;
  pictures_skipped_ = 0;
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

void DesktopFrameSource::CaptureLoop() {
  DesktopComposer composer(draw_cursor_.load(),
                           use_display_name_ ? display_name_.c_str() : nullptr);
  const bool opened = composer.Start();
  ReportStart(opened);
  if (!opened) {
    SDK_LOG_ERR("screen capture cannot open the display");
    return;
  }
  DesktopFrameSink sink(frame_pump_.get());
  while (running_.load()) {
    // The engine's decimator decides from the arrival time alone, so it is asked before the
    // grab: a dropped picture costs no grab, cursor query or conversion, and the pass keeps
    // its pace.
    if (external_capture_->DecideIncomingFrame() != 0) {
      ++pictures_skipped_;
      frame_pump_->Deliver(nullptr, 0, 0, 0, 0, DesktopFrameSink::kPictureRate);
      continue;
    }
    decided_ = true;
    DesktopFrame* frame = composer.Capture();
    if (!frame && composer.capturer()->display_lost()) {
      // The X server went away: no grab can succeed again, so the stream ends here.
      decided_ = false;
      SDK_LOG_ERR("screen capture ends: the X display is gone");
      break;
    }
    if (!frame) {
      decided_ = false;
      ++captures_failed_;
      // Keep the pace of a pass even when nothing was grabbed.
      frame_pump_->Deliver(nullptr, 0, 0, 0, 0, DesktopFrameSink::kPictureRate);
      continue;
    }
    ++pictures_captured_;
    if (!HandInPlace(&sink, frame)) sink.OnFrame(frame);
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
    if (sink->ConvertInto(frame, buffer)) {
      external_capture_->QueueLentFrame(0);
    } else {
      external_capture_->ReturnLentFrame();
    }
  }
  // lent == -1: every buffer is still queued, so the picture is dropped without a conversion.
  // Either way the pass keeps the pace of a handed-over picture.
  frame_pump_->Deliver(nullptr, 0, 0, 0, 0, DesktopFrameSink::kPictureRate);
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
