// FramePump: hands one converted picture to the engine's capture input and keeps the capture
// loop's pace: a pass through Deliver lasts at least one interval (1000 / rate ms), so the engine
// is offered at most `rate` pictures per second however fast the grab is.
//
// Threads: Deliver on the screen capture thread; Interrupt from any thread (the stop), which ends
// the current wait at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace engine {
class Clock;
}

class FramePump {
 public:
  // Receives (I420 data, packed length, width, height); the data is valid during the call only.
  using Input = std::function<void(const uint8_t*, size_t, int, int)>;

  // `clock` (not owned) gives the time; `wait` (tests) replaces the interruptible wait of the
  // given milliseconds.
  FramePump(Input input, engine::Clock* clock, std::function<void(int64_t)> wait = nullptr);

  // Hands the picture over once per interval until `duration_ms` has passed since the call, and
  // returns no earlier than one interval after it.
  void Deliver(const uint8_t* data, size_t length, int width, int height, int duration_ms,
               int rate);

  // Ends the current and every later wait (the stream is stopping).
  void Interrupt();

 private:
  void Wait(int64_t ms);

  Input input_;
  engine::Clock* clock_;
  std::function<void(int64_t)> wait_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool interrupted_ = false;
};
