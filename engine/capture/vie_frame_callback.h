// ViEFrameCallback: what a capture device delivers its pictures to (the channel's encoder side).
//
// Threads: every call comes from the capture device's own thread ("ViECaptureThread"), one at a
// time; the device stops calling before RegisterFrameCallback(null) returns.
#pragma once

#include <cstdint>

#include "engine/video_processing/i420_frame.h"

namespace engine {

class ViEFrameCallback {
 public:
  virtual ~ViEFrameCallback() = default;
  // One picture, in arrival order. `frame` is valid during the call only.
  virtual void DeliverFrame(const I420Frame& frame) = 0;
  // The frame rate of the encoder's current rate pair (0 while unknown).
  virtual int GetCurrentEncodingFrameRate() = 0;
  // Periodic work of the encoder side; called at least every 100 ms while connected.
  virtual void ProcessPeriodic() {}
  // Whether the encoder waits for a picture: to make a key frame of, or because its rate control
  // skipped the last one. Unlike the calls above, it may come from the source's capture thread
  // at any time, also during a delivery.
  virtual bool PictureWanted() { return false; }
  // The source last skipped an unchanged screen at `time_ms` (engine clock); called from the
  // device's thread before ProcessPeriodic when that time moved on.
  virtual void OnSourceUnchanged(int64_t /*time_ms*/) {}
};

}  // namespace engine
