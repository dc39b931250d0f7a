/*
 * Runs one capture device. Each raw I420 picture is checked, passed through the temporal
 * decimator, then copied or converted into one of 8 buffers taken in turn, whose indices go on a
 * FIFO queue that the capture thread drains into the frame callback. queue_lock_ guards the busy
 * flags, the queue, the lend state and the stop flag. A buffer stays busy from queueing or lending
 * until its delivery returns, which keeps the producer from overwriting it. After each delivery
 * the thread reads the encoder's frame rate back, and that rate becomes the decimator's target on
 * the next arrival.
 */
#include "engine/capture/vie_capturer.h"

#include <algorithm>
#include <chrono>

#include "engine/video_engine/trace.h"

namespace engine {

ViECapturer::ViECapturer(int capture_id, Clock* clock) : capture_id_(capture_id), clock_(clock) {}

ViECapturer::~ViECapturer() {
  Stop();
}

int ViECapturer::Start() {
  if (thread_) return -1;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    // Cleared before the thread exists, because a previous Stop left it set and Process would
    // otherwise answer false on its first pass.
    stopping_ = false;
  }
  thread_.reset(ThreadWrapper::CreateThread(&ViECapturer::ThreadRun, this, kNormalPriority,
                                            "ViECaptureThread"));
  unsigned int id = 0;
  if (!thread_ || !thread_->Start(id)) {
    thread_.reset();
    return -1;
  }
  return 0;
}

void ViECapturer::Stop() {
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    stopping_ = true;
  }
  // The flag is set under the lock before waking, so a Process blocked in wait_for sees it at once
  // and answers false.
  queue_cv_.notify_all();
  if (thread_) {
    thread_->Stop();
    thread_.reset();
  }
  // Once the thread is gone nothing is delivering, so every buffer, a lent one included, can be
  // marked free and the next Start begins with an empty queue.
  std::lock_guard<std::mutex> guard(queue_lock_);
  queue_.clear();
  std::fill(busy_, busy_ + kFrameBuffers, false);
  lent_buffer_ = -1;
}

bool ViECapturer::Acceptable(const unsigned char* video_frame, size_t video_frame_length,
                             uint16_t width, uint16_t height, RawVideoType video_type) {
  if (video_frame == nullptr || width == 0 || height == 0) return false;
  if (video_type != kVideoI420) {
    VIE_TRACE(kTraceError, "%s: unsupported raw video type %d", "IncomingFrame", video_type);
    return false;
  }
  const size_t needed = I420Frame::PackedSize(width, height);
  if (video_frame_length < needed) {
    VIE_TRACE(kTraceError, "%s: picture of %u bytes, %u expected", "IncomingFrame",
              static_cast<unsigned>(video_frame_length), static_cast<unsigned>(needed));
    return false;
  }
  return true;
}

bool ViECapturer::DropOnArrival(int64_t now_ms) {
  const int r = encoding_frame_rate_.load();
  // Until the encoder has reported a rate, no arrival is recorded in the decimator; R never
  // returns to 0 afterwards, because Process stores only positive rates.
  if (r == 0) return false;
  decimator_.SetTargetFramerate(static_cast<uint32_t>(r));
  decimator_.UpdateIncomingFrameRate(now_ms);
  if (!decimator_.DropFrame()) return false;
  VIE_TRACE(kTraceStream, "Drop frame due to encode frame rate :%d", r);
  return true;
}

int ViECapturer::IncomingFrame(const unsigned char* video_frame, size_t video_frame_length,
                               uint16_t width, uint16_t height, RawVideoType video_type,
                               unsigned long long capture_time) {
  if (!Acceptable(video_frame, video_frame_length, width, height, video_type)) return -1;
  const int64_t now = clock_->TimeInMilliseconds();
  if (DropOnArrival(now)) return 1;
  return Enqueue(video_frame, width, height, capture_time, now);
}

int ViECapturer::DecideIncomingFrame() {
  return DropOnArrival(clock_->TimeInMilliseconds()) ? 1 : 0;
}

int ViECapturer::IncomingDecidedFrame(const unsigned char* video_frame, size_t video_frame_length,
                                      uint16_t width, uint16_t height, RawVideoType video_type,
                                      unsigned long long capture_time) {
  if (!Acceptable(video_frame, video_frame_length, width, height, video_type)) return -1;
  // No DropOnArrival here: DecideIncomingFrame already recorded this arrival, and recording it
  // again would count the picture twice in the incoming rate.
  return Enqueue(video_frame, width, height, capture_time, clock_->TimeInMilliseconds());
}

int ViECapturer::Enqueue(const unsigned char* video_frame, uint16_t width, uint16_t height,
                         unsigned long long capture_time, int64_t now_ms) {
  const int cw = I420Frame::ChromaSize(width);
  const int ch = I420Frame::ChromaSize(height);
  const uint8_t* y = video_frame;
  // The planes are packed back to back: width*height luma bytes, then U and V of cw*ch bytes each;
  // for 640x480, U starts 307200 bytes in.
  const uint8_t* u = y + static_cast<size_t>(width) * height;
  const uint8_t* v = u + static_cast<size_t>(cw) * ch;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    const int index = next_buffer_;
    if (busy_[index]) return -1;  // all 8 still queued: never overwrite a waiting picture
    if (buffers_[index].CreateFrame(y, u, v, width, height, width, cw, cw) != 0) return -1;
    QueueLocked(index, capture_time, now_ms);
  }
  queue_cv_.notify_one();
  return 0;
}

void ViECapturer::QueueLocked(int index, unsigned long long capture_time, int64_t now_ms) {
  // No capture delay is estimated here: the render time is the capture time.
  const int64_t render_time_ms = capture_time != 0 ? static_cast<int64_t>(capture_time) : now_ms;
  I420Frame& frame = buffers_[index];
  frame.set_render_time_ms(render_time_ms);
  // A 90 kHz clock: a render time of 1000 ms gives timestamp 90000, and the product is cut to 32
  // bits, so it wraps.
  frame.set_timestamp(static_cast<uint32_t>(render_time_ms * 90));
  busy_[index] = true;
  queue_.push_back(index);
  // Buffers are taken strictly in turn and freed in queue order, so the free ones always start at
  // next_buffer_, and one busy flag tells whether any is free.
  next_buffer_ = (index + 1) % kFrameBuffers;
}

int ViECapturer::LendDecidedFrame(uint16_t width, uint16_t height, I420Frame** frame) {
  *frame = nullptr;
  if (width == 0 || height == 0) return -2;
  std::lock_guard<std::mutex> guard(queue_lock_);
  if (lent_buffer_ >= 0) return -2;  // one at a time
  const int index = next_buffer_;
  if (busy_[index]) return -1;  // all 8 still queued: the picture would be dropped
  const int cw = I420Frame::ChromaSize(width);
  if (buffers_[index].CreateEmptyFrame(width, height, width, cw, cw) != 0) return -2;
  // Busy while lent, so the buffer cannot be given out twice; the delivery thread only touches
  // queued buffers.
  busy_[index] = true;
  // next_buffer_ is not advanced until QueueLentFrame, so while a buffer is lent, IncomingFrame
  // finds it busy and answers -1.
  lent_buffer_ = index;
  *frame = &buffers_[index];
  return 0;
}

int ViECapturer::QueueLentFrame(unsigned long long capture_time) {
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    if (lent_buffer_ < 0) return -1;
    const int index = lent_buffer_;
    lent_buffer_ = -1;
    QueueLocked(index, capture_time, clock_->TimeInMilliseconds());
  }
  queue_cv_.notify_one();
  return 0;
}

void ViECapturer::ReturnLentFrame() {
  std::lock_guard<std::mutex> guard(queue_lock_);
  if (lent_buffer_ < 0) return;
  busy_[lent_buffer_] = false;
  lent_buffer_ = -1;
}

void ViECapturer::RegisterFrameCallback(ViEFrameCallback* callback) {
  std::lock_guard<std::mutex> guard(deliver_lock_);
  // Lock order is deliver_lock_ then callback_lock_; because every write to callback_ holds both,
  // Process may read it under deliver_lock_ alone.
  std::lock_guard<std::mutex> callback_guard(callback_lock_);
  callback_ = callback;
}

bool ViECapturer::PictureWanted() {
  std::lock_guard<std::mutex> guard(callback_lock_);
  return callback_ != nullptr && callback_->PictureWanted();
}

void ViECapturer::OnUnchangedPass() {
  unchanged_pass_ms_.store(clock_->TimeInMilliseconds());
}

int ViECapturer::queued_frames() {
  std::lock_guard<std::mutex> guard(queue_lock_);
  return static_cast<int>(queue_.size());
}

bool ViECapturer::ThreadRun(void* obj) {
  return static_cast<ViECapturer*>(obj)->Process();
}

bool ViECapturer::Process() {
  int index = -1;
  {
    std::unique_lock<std::mutex> lock(queue_lock_);
    // The timeout brings the loop round every kIdleWaitMs even with an empty queue, so
    // ProcessPeriodic also runs while no picture arrives.
    queue_cv_.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs),
                       [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return false;
    if (!queue_.empty()) {
      index = queue_.front();
      queue_.pop_front();
    }
  }
  {
    // The buffer is read outside queue_lock_; it stays busy, so Enqueue and LendDecidedFrame leave
    // it alone meanwhile.
    std::lock_guard<std::mutex> guard(deliver_lock_);
    if (callback_ != nullptr) {
      if (index >= 0) {
        callback_->DeliverFrame(buffers_[index]);
        const int r = callback_->GetCurrentEncodingFrameRate();
        if (r > 0) encoding_frame_rate_.store(r);
      }
      const int64_t unchanged = unchanged_pass_ms_.load();
      if (unchanged != reported_unchanged_ms_) {
        reported_unchanged_ms_ = unchanged;
        callback_->OnSourceUnchanged(unchanged);
      }
      callback_->ProcessPeriodic();
    }
  }
  if (index >= 0) {
    std::lock_guard<std::mutex> guard(queue_lock_);
    // Freed only after DeliverFrame has returned, because the callback reads the buffer during the
    // call.
    busy_[index] = false;
  }
  return true;
}

}  // namespace engine
