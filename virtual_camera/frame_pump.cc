/*
 * Calls the input once per interval of 1000 / rate ms until duration_ms has passed (once for
 * duration 0), waiting out each interval; Interrupt sets a mutex-guarded flag that ends the wait
 * and the loop.
 */
#include "virtual_camera/frame_pump.h"

#include <chrono>

#include "engine/video_engine/clock.h"

FramePump::FramePump(Input input, engine::Clock* clock, std::function<void(int64_t)> wait)
    : input_(std::move(input)), clock_(clock), wait_(std::move(wait)) {}

void FramePump::Deliver(const uint8_t* data, size_t length, int width, int height, int duration_ms,
                        int rate) {
  if (rate <= 0) rate = 1;
  const int64_t interval = 1000 / rate;
  const int64_t start = clock_->TimeInMilliseconds();
  int64_t reference = start;
  do {
    input_(data, length, width, height);
    int64_t elapsed = clock_->TimeInMilliseconds() - reference;
    if (elapsed < interval) Wait(interval - elapsed);
    // The reference moves by whole intervals, so a late call shortens the next wait: rate 50 aims
    // at 20, 40, 60 ms after start.
    reference += interval;
    std::lock_guard<std::mutex> hold(mutex_);
    if (interrupted_) break;
  } while (clock_->TimeInMilliseconds() - start < duration_ms);
}

void FramePump::Interrupt() {
  std::lock_guard<std::mutex> hold(mutex_);
  interrupted_ = true;
  wake_.notify_all();
}

void FramePump::Wait(int64_t ms) {
  if (wait_) {
    wait_(ms);
    return;
  }
  std::unique_lock<std::mutex> hold(mutex_);
  // The flag is never cleared, so every later wait returns at once.
  wake_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return interrupted_; });
}
