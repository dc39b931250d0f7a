// VideoNode: a PipeWire video source node that sends a DesktopPicture the way desktops do. It is
// a driver with a variable frame rate (0/1): a buffer goes out only after Changed(), carrying
// the whole picture in shared memory the node allocates itself (MemFd) with padded rows, the
// changed rectangle as damage metadata and the pointer as cursor metadata (its bitmap on every
// buffer, or only on the first one sent to a consumer). When only the pointer moved, the buffer
// carries the cursor metadata alone and no picture (chunk size 0), as desktops send it.
// Everything runs on the thread of the pw_loop given to the constructor; the DesktopPicture is
// the caller's and must outlive the node.
#pragma once

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <functional>
#include <string>

#include "tools/pipewire_producer/desktop_picture.h"
#include "tools/pipewire_producer/producer_options.h"

class VideoNode {
 public:
  VideoNode(pw_loop* loop, const ProducerOptions& options, DesktopPicture* picture);
  ~VideoNode();
  VideoNode(const VideoNode&) = delete;
  VideoNode& operator=(const VideoNode&) = delete;

  // Connects to the PipeWire daemon; false with `error` set when it cannot.
  bool Connect(std::string* error);
  // The picture changed inside `rect`: a buffer goes out as soon as one is free.
  void Changed(const ChangedRect& rect);
  // Only the pointer moved: a buffer with the cursor and no picture goes out.
  void PointerMoved();
  // The picture's size changed: offers the new size, consumers negotiate again.
  void SizeChanged();
  // Sends what changed if a buffer is free and a consumer is linked (called on every tick too,
  // so a change that found every buffer taken goes out later).
  void SendPending();

  // Called once with the node's id when the node exists (before any consumer is linked).
  std::function<void(uint32_t node_id)> on_ready;
  // Called when the stream fails for good.
  std::function<void(const std::string& error)> on_error;

 private:
  static const pw_stream_events* Events();
  static void OnStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                             const char* error);
  static void OnParamChanged(void* data, uint32_t id, const spa_pod* param);
  static void OnAddBuffer(void* data, pw_buffer* buffer);
  static void OnRemoveBuffer(void* data, pw_buffer* buffer);
  static void OnProcess(void* data);

  const spa_pod* BuildFormat(spa_pod_builder* builder) const;
  void AnswerFormat(const spa_pod* param);
  void FillBuffer(spa_buffer* buffer);
  void MarkPictureless(spa_buffer* buffer);
  void FillMetadata(spa_buffer* buffer);

  pw_loop* loop_;
  ProducerOptions options_;
  DesktopPicture* picture_;
  pw_stream* stream_ = nullptr;
  spa_video_info_raw format_{};
  int stride_ = 0;
  bool streaming_ = false;
  bool ready_reported_ = false;
  bool cursor_bitmap_pending_ = true;
  ChangedRect pending_;
  bool pointer_pending_ = false;
  uint64_t sequence_ = 0;
};
