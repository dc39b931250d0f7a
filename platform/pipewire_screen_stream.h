// PipeWireScreenStream: receives one PipeWire video node (a desktop's screen as the ScreenCast
// portal hands it over) on a descriptor of the PipeWire socket, and keeps its newest picture.
//
// Accepts BGRx, BGRA, RGBx and RGBA in shared memory (MemFd, MemPtr) and DMA-BUF that can be
// mapped, each buffer with its own row stride; the frame rate is variable (a buffer per change)
// and the size may change. The newest buffer is held (the one before goes back to the desktop);
// its damage regions (SPA_META_VideoDamage; none: the whole picture) are added up until the
// capture thread borrows the picture (LendNewest) and reads it in place, the changed tiles at
// least, until it gives it back (ReturnLent). Cursor metadata (SPA_META_Cursor) is kept for the
// capture thread too.
//
// A lent buffer belongs to the capture thread: a newer buffer does not send it back to the
// desktop (ReturnLent does, unless it is still the newest), and a renegotiation, size change or
// end of the stream that removes it waits in PipeWire's thread until the capture thread has
// given it back, so its memory is never unmapped under a reader.
//
// Who owns what: the owner (PortalScreenCapturer) owns the stream; the stream owns its PipeWire
// thread loop, context, connection and stream, and the descriptor once Start took it. The wake
// descriptor is the owner's.
//
// Threads: Start, Stop, the destructor, LendNewest, ReturnLent, TakeCursor and the state getters
// on the
// owner's thread (the screen capture thread); the PipeWire callbacks on the stream's own thread
// loop ("pw-data-loop"), under the loop's lock, which the owner's calls take as well.
#pragma once

#include <spa/param/video/raw.h>
#include <spa/utils/hook.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop_types.h"
#include "platform/stream_pixels.h"

struct pw_buffer;
struct pw_context;
struct pw_core;
struct pw_stream;
struct pw_thread_loop;
struct spa_pod;

class PipeWireScreenStream {
 public:
  // Changed tiles are this many pixels square.
  static constexpr int32_t kTile = 32;
  // Start waits this long for the first picture, and links the stream again after each wait.
  static constexpr int kFirstPictureTryMs = 1500;
  static constexpr int kFirstPictureTries = 6;

  // A picture read in place from the desktop's buffer, valid until ReturnLent.
  struct LentPicture {
    const uint8_t* pixels = nullptr;  // the first row
    int32_t stride = 0;               // bytes from one row to the next (rows may be padded)
    int32_t width = 0;
    int32_t height = 0;
    StreamPixelOrder order = StreamPixelOrder::kBgr;
    bool whole = true;                    // the first of its size: every pixel is new
    std::vector<DesktopRect> updated;     // the tiles changed since the last lend
  };

  struct CursorNews {
    std::unique_ptr<MouseCursor> shape;  // a new shape, or null
    bool moved = false;
    bool visible = false;
    DesktopVector position;  // the hotspot's place in the picture
    DesktopVector picture_size;  // the stream's picture size when the news was taken
  };

  PipeWireScreenStream();
  ~PipeWireScreenStream();
  PipeWireScreenStream(const PipeWireScreenStream&) = delete;
  PipeWireScreenStream& operator=(const PipeWireScreenStream&) = delete;

  // Connects on `fd` (taken over, also on failure) to `node` and waits for the first picture.
  // `wake_fd` (an eventfd) is written to whenever a picture, cursor news or the end arrive.
  // False with error() when no picture came.
  bool Start(int fd, uint32_t node, int wake_fd);
  void Stop();

  // True when a picture arrived since the last CopyNewest.
  bool HasNews();
  // Lends the newest picture to the caller until ReturnLent (one at a time: a picture still
  // lent is given back first); false when there is no picture (yet, or any more).
  bool LendNewest(LentPicture* picture);
  // Gives the lent picture back; nothing when none is lent.
  void ReturnLent();
  CursorNews TakeCursor();
  // True once the stream ended (the desktop stopped the sharing, PipeWire went away).
  bool ended();
  std::string error();

  // PipeWire callbacks (the loop's thread).
  void OnStateChanged(int old_state, int state, const char* error);
  void OnParamChanged(uint32_t id, const spa_pod* param);
  void OnAddBuffer(pw_buffer* buffer);
  void OnRemoveBuffer(pw_buffer* buffer);
  void OnProcess();
  void OnCoreError(uint32_t id, int res, const char* message);

 private:
  // Under the loop's lock: the connection on `fd` and the stream; false with error_.
  bool Open(int fd);
  // Under the loop's lock: links the stream until the first picture came; false with error_.
  bool WaitForFirstPicture();
  // Links the stream to the node; PipeWire's result.
  int Connect();
  void Wake();
  void End(const std::string& why);
  void ReadDamage(pw_buffer* buffer);
  void ReadCursor(pw_buffer* buffer);
  // The first byte of the held buffer's picture and its stride; null when it cannot be read.
  const uint8_t* HeldPixels(int32_t* stride);

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook stream_listener_{};
  spa_hook core_listener_{};
  int wake_fd_ = -1;
  uint32_t node_ = 0;
  bool relinking_ = false;  // a disconnect of our own, not the desktop's end
  // Under the loop's lock:
  spa_video_info_raw format_{};
  bool have_format_ = false;
  StreamPixelOrder order_ = StreamPixelOrder::kBgr;
  pw_buffer* held_ = nullptr;
  pw_buffer* lent_ = nullptr;  // lent and to go back to the desktop on return (may be held_)
  bool news_ = false;
  bool whole_ = true;  // the next copy takes the whole picture
  std::vector<DesktopRect> damage_;
  CursorNews cursor_;
  std::unique_ptr<MouseCursor> last_shape_;  // the shape last reported
  bool streaming_ = false;
  uint64_t buffers_seen_ = 0;  // since the last picture
  bool ended_ = false;
  std::string error_;
  bool size_logged_ = false;
  // The buffer the capture thread reads until ReturnLent; PipeWire's thread, before it lets a
  // buffer go, waits (in the loop's wait, which frees the lock) until it is not this one.
  pw_buffer* reading_ = nullptr;
};
