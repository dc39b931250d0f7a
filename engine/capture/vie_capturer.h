// ViECapturer: one external capture device - the capture input with its temporal decimator, a
// queue of 8 picture buffers and the "ViECaptureThread" that delivers the queued pictures, in
// order, to the connected encoder side.
//
// The decimator keeps the pictures to R, the frame rate of the encoder's current rate pair, read
// after every delivery (R is 0 until the first delivery, and then every picture passes). When all
// 8 buffers are still queued the new picture is dropped: a buffer is never overwritten while it
// waits or is being encoded. The next free buffer may also be lent to the source, which converts
// the picture straight into it (no copy of the whole picture on the way in).
//
// Threads:
//   IncomingFrame, DecideIncomingFrame, IncomingDecidedFrame, LendDecidedFrame, QueueLentFrame,
//       ReturnLentFrame, PictureWanted, OnUnchangedPass: the screen source's capture thread
//       (one caller).
//   RegisterFrameCallback, Start, Stop, destructor: the owner's (set-up) thread.
//   The callback runs on "ViECaptureThread".
// Ownership: the engine's ViECapture component owns every capturer. The callback is not owned;
// RegisterFrameCallback(null) waits until no delivery to the old one is running.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "engine/capture/temporal_decimator.h"
#include "engine/capture/vie_external_capture.h"
#include "engine/capture/vie_frame_callback.h"
#include "engine/video_engine/clock.h"
#include "engine/video_engine/thread_wrapper.h"

namespace engine {

class ViECapturer : public ViEExternalCapture {
 public:
  static constexpr int kFrameBuffers = 8;
  static constexpr int64_t kIdleWaitMs = 100;

  // `clock` must outlive the capturer.
  ViECapturer(int capture_id, Clock* clock);
  ~ViECapturer() override;
  ViECapturer(const ViECapturer&) = delete;
  ViECapturer& operator=(const ViECapturer&) = delete;

  int capture_id() const { return capture_id_; }
  // Starts "ViECaptureThread"; -1 when it cannot be created or runs already.
  int Start();
  // Ends and joins the thread; queued pictures are discarded.
  void Stop();

  int IncomingFrame(const unsigned char* video_frame, size_t video_frame_length, uint16_t width,
                    uint16_t height, RawVideoType video_type,
                    unsigned long long capture_time = 0) override;
  int DecideIncomingFrame() override;
  int IncomingDecidedFrame(const unsigned char* video_frame, size_t video_frame_length,
                           uint16_t width, uint16_t height, RawVideoType video_type,
                           unsigned long long capture_time = 0) override;
  int LendDecidedFrame(uint16_t width, uint16_t height, I420Frame** frame) override;
  int QueueLentFrame(unsigned long long capture_time = 0) override;
  void ReturnLentFrame() override;
  bool PictureWanted() override;
  void OnUnchangedPass() override;

  void RegisterFrameCallback(ViEFrameCallback* callback);
  // R, the encoder's current frame rate as last read.
  int current_encoding_frame_rate() const { return encoding_frame_rate_.load(); }
  // Pictures waiting for the capture thread (tests).
  int queued_frames();

 private:
  static bool ThreadRun(void* obj);
  bool Process();
  // Records an arrival at `now_ms` and answers true when the decimator drops it (never while R
  // is still 0).
  bool DropOnArrival(int64_t now_ms);
  // Checks and queues one picture that was kept (-1 when it cannot be taken over).
  int Enqueue(const unsigned char* video_frame, uint16_t width, uint16_t height,
              unsigned long long capture_time, int64_t now_ms);
  // Stamps buffer `index` and queues it for the capture thread; queue_lock_ held.
  void QueueLocked(int index, unsigned long long capture_time, int64_t now_ms);
  // The checks every picture must pass before it is decided on or queued.
  static bool Acceptable(const unsigned char* video_frame, size_t video_frame_length,
                         uint16_t width, uint16_t height, RawVideoType video_type);

  const int capture_id_;
  Clock* const clock_;
  TemporalDecimator decimator_;  // capture input thread only

  std::mutex queue_lock_;
  std::condition_variable queue_cv_;
  I420Frame buffers_[kFrameBuffers];
  bool busy_[kFrameBuffers] = {};
  std::deque<int> queue_;
  int next_buffer_ = 0;
  int lent_buffer_ = -1;  // the buffer the source is filling, or -1
  bool stopping_ = false;

  std::mutex deliver_lock_;  // held while the callback runs
  // Held briefly to read the callback from the source's thread; changing the callback takes
  // both locks.
  std::mutex callback_lock_;
  ViEFrameCallback* callback_ = nullptr;
  std::atomic<int64_t> unchanged_pass_ms_{-1};  // last unchanged pass, -1: none yet
  int64_t reported_unchanged_ms_ = -1;          // "ViECaptureThread" only
  std::atomic<int> encoding_frame_rate_{0};
  std::unique_ptr<ThreadWrapper> thread_;
};

}  // namespace engine
