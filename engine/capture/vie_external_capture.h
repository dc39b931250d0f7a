// ViEExternalCapture: the capture input a screen source feeds raw pictures into.
//
// Obtained from ViECapture::AllocateExternalCaptureDevice; it lives in the engine until
// ReleaseCaptureDevice (or the engine's deletion). Threads: every method is called from the
// source's one capture thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/video_processing/i420_frame.h"

namespace engine {

class ViEExternalCapture {
 public:
  // One picture of `width` x `height` in `video_type` layout (I420 here). `capture_time` in ms of
  // the engine's clock; 0 stamps the picture with the engine's clock on arrival.
  // Answers 0 when the picture was taken over for the encoder, 1 when the decimator dropped it
  // to keep to the encoder's frame rate, -1 when it cannot be taken over (wrong type or length,
  // zero size, all picture buffers still queued).
  virtual int IncomingFrame(const unsigned char* video_frame, size_t video_frame_length,
                            uint16_t width, uint16_t height, RawVideoType video_type,
                            unsigned long long capture_time = 0) = 0;

  // The same decision IncomingFrame takes, taken before the picture exists: records an arrival
  // now and answers 0 (keep: grab it and hand it to IncomingDecidedFrame) or 1 (dropped to keep
  // to the encoder's frame rate). The decision depends on arrival times only, so a screen source
  // asks first and spends no grab or conversion on a dropped picture. A device without a
  // decimator keeps everything.
  virtual int DecideIncomingFrame() { return 0; }
  // Hands on a picture DecideIncomingFrame kept, without recording a second arrival. Answers as
  // IncomingFrame (never 1).
  virtual int IncomingDecidedFrame(const unsigned char* video_frame, size_t video_frame_length,
                                   uint16_t width, uint16_t height, RawVideoType video_type,
                                   unsigned long long capture_time = 0) {
    return IncomingFrame(video_frame, video_frame_length, width, height, video_type, capture_time);
  }

  // Filling a buffer in place, for a picture DecideIncomingFrame kept: the source converts
  // straight into one of the device's picture buffers instead of handing over a copy.
  // LendDecidedFrame answers 0 with `*frame` sized `width` x `height` (contents unspecified) for
  // the source to fill; -1 when every buffer is still queued (the picture would be dropped, so it
  // need not be converted); -2 when the device lends none (use IncomingDecidedFrame). A lent
  // buffer goes back with QueueLentFrame (filled: queued for the encoder, answers as
  // IncomingFrame) or ReturnLentFrame (not filled). At most one buffer is lent at a time.
  virtual int LendDecidedFrame(uint16_t /*width*/, uint16_t /*height*/, I420Frame** frame) {
    *frame = nullptr;
    return -2;
  }
  virtual int QueueLentFrame(unsigned long long /*capture_time*/ = 0) { return -1; }
  virtual void ReturnLentFrame() {}

  // A source that hands over only pictures that changed asks this on the passes it would skip:
  // true while the encoder waits for a picture (a box asked for a key frame, or the encoder's
  // rate control skipped the last picture), so the unchanged picture is handed over again at once.
  virtual bool PictureWanted() { return false; }
  // The source skipped a pass because the screen has been still for a while (not merely between
  // two changes of a moving screen). The encoder side then knows that few pictures going out says
  // nothing about the network or the processor.
  virtual void OnUnchangedPass() {}

 protected:
  virtual ~ViEExternalCapture() = default;
};

}  // namespace engine
