// PipeWireTestConsumer: a plain PipeWire video consumer for tests of the stand-in desktop stream.
// It connects on a descriptor the portal handed over, asks for the node the portal named, accepts
// the four 32-bit RGB formats in shared memory, and keeps the newest buffer's picture (rows
// packed), stride, damage and cursor. Its loop runs only inside WaitFor(), on the caller's
// thread, so no lock is needed.
#pragma once

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/portal_child_process.h"

namespace portal_test {

struct ConsumedPicture {
  uint32_t format = 0;  // spa_video_format
  int width = 0, height = 0, stride = 0;
  std::vector<uint8_t> pixels;   // rows packed, width * 4 bytes each
  std::vector<uint8_t> padding;  // the bytes after the first row, up to the stride
  int damage_x = -1, damage_y = -1, damage_width = 0, damage_height = 0;
  bool cursor = false;  // a valid cursor came with the buffer
  int cursor_x = 0, cursor_y = 0;
  int cursor_bitmap_width = 0;  // 0: no bitmap in this buffer
};

class PipeWireTestConsumer {
 public:
  // Takes `fd` (a connection to PipeWire) and connects to node `node_id`.
  PipeWireTestConsumer(int fd, uint32_t node_id) {
    // pw_init has to run before any other PipeWire call. The loop, context, core and stream are
    // each built from the one before, and the destructor tears them down in the reverse order.
    pw_init(nullptr, nullptr);
    loop_ = pw_loop_new(nullptr);
    context_ = pw_context_new(loop_, nullptr, 0);
    core_ = pw_context_connect_fd(context_, fd, nullptr, 0);
    // On failure the constructor returns with error_ set and stream_ null, so a later WaitFor
    // leaves its loop at once and returns whatever done() says.
    if (!core_) {
      error_ = "cannot connect on the descriptor";
      return;
    }
    stream_ = pw_stream_new(core_, "lumacast-test-consumer",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                              "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    // The listener is added before connecting so that param_changed and process already reach this
    // object. `this` is the data pointer cast back in every callback, so the object must stay
    // where it is, which is why copying is deleted.
    pw_stream_add_listener(stream_, &listener_, Events(), this);
    uint8_t storage[1024];
    // The pod is built into the 1024-byte storage above, and params points into it. In the enum
    // choice the count 5 includes the default, so BGRx is the default and also the first of the
    // four accepted formats.
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    // The size defaults to 640x480 and may range from 1x1 to 8192x8192. The frame rate ranges from
    // 0/1 to 1000/1, with 0/1 as the default.
    spa_rectangle size{640, 480}, least{1, 1}, most{8192, 8192};
    spa_fraction rate{0, 1}, rate_least{0, 1}, rate_most{1000, 1};
    // Kept as key and value pairs, one pair a line.
    // clang-format off
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
        SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &least, &most),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &rate_least, &rate_most)))};
    // clang-format on
    int result = pw_stream_connect(
        stream_, PW_DIRECTION_INPUT, node_id,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    // pw_stream_connect returns a negative errno, which is turned into text here; failures that
    // come later arrive through state_changed.
    if (result < 0) error_ = std::string("cannot connect the stream: ") + strerror(-result);
  }

  // Each handle is null when the constructor stopped early, so only what was created gets
  // destroyed.
  ~PipeWireTestConsumer() {
    if (stream_) pw_stream_destroy(stream_);
    if (core_) pw_core_disconnect(core_);
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_loop_destroy(loop_);
  }
  PipeWireTestConsumer(const PipeWireTestConsumer&) = delete;
  PipeWireTestConsumer& operator=(const PipeWireTestConsumer&) = delete;

  const std::string& error() const { return error_; }
  // Buffers with a picture, and buffers with the pointer alone (their cursor goes into last()).
  int buffers() const { return buffers_; }
  // These are buffers whose chunk size was 0; only their cursor position reaches last().
  int pictureless_buffers() const { return pictureless_buffers_; }
  bool cursor_bitmap_seen() const { return cursor_bitmap_seen_; }
  const ConsumedPicture& last() const { return last_; }

  // Runs the consumer's loop until `done()` holds or `timeout_ms` passed.
  template <typename Done>
  bool WaitFor(Done done, int timeout_ms) {
    // Each pw_loop_iterate waits at most 20 ms, so done(), error_ and the deadline are checked
    // again at least that often. The final done() makes a timeout or a stream error return false
    // unless the condition already holds.
    long deadline = MonotonicMs() + timeout_ms;
    pw_loop_enter(loop_);
    while (!done() && error_.empty() && MonotonicMs() < deadline) pw_loop_iterate(loop_, 20);
    pw_loop_leave(loop_);
    return done();
  }

 private:
  // The table is built once and shared by every instance. Its version tells PipeWire which fields
  // are filled.
  static const pw_stream_events* Events() {
    static const pw_stream_events events = [] {
      pw_stream_events table{};
      table.version = PW_VERSION_STREAM_EVENTS;
      table.param_changed = OnParamChanged;
      table.process = OnProcess;
      // Only the error state is kept, with the stream's message or a fallback text; a non-empty
      // error_ ends WaitFor's loop.
      table.state_changed = [](void* data, pw_stream_state, pw_stream_state state,
                               const char* error) {
        if (state == PW_STREAM_STATE_ERROR)
          static_cast<PipeWireTestConsumer*>(data)->error_ = error ? error : "stream error";
      };
      return table;
    }();
    return &events;
  }

  // This runs when the format is negotiated. It stores the parsed video format in format_, which
  // Take reads for format, width and height, and answers with the buffer and meta params it wants.
  static void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<PipeWireTestConsumer*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    spa_format_video_raw_parse(param, &self->format_);
    // The damage meta may hold from 1 to 16 regions, with room for 16 asked by default.
    int region = sizeof(spa_meta_region);
    // The cursor meta is sized as the cursor header plus a bitmap header plus a 64x64 bitmap at 4
    // bytes a pixel (16384 bytes).
    int cursor = sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 64 * 64 * 4;
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    // Kept as key and value pairs, one pair a line.
    // clang-format off
    const spa_pod* params[] = {
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
            SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))),
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
            SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
            SPA_PARAM_META_size, SPA_POD_CHOICE_RANGE_Int(region * 16, region, region * 16))),
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
            SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size, SPA_POD_Int(cursor)))};
    // clang-format on
    pw_stream_update_params(self->stream_, params, 3);
  }

  // Every queued buffer is drained in one call, and each is given back right after Take copies
  // what it needs, so last_ never refers to stream memory.
  static void OnProcess(void* data) {
    auto* self = static_cast<PipeWireTestConsumer*>(data);
    pw_buffer* buffer;
    while ((buffer = pw_stream_dequeue_buffer(self->stream_)) != nullptr) {
      self->Take(buffer->buffer);
      pw_stream_queue_buffer(self->stream_, buffer);
    }
  }

  void Take(spa_buffer* buffer) {
    spa_data& plane = buffer->datas[0];
    // A plane that was not mapped is dropped without being counted.
    if (!plane.data) return;
    // Only the position is copied into last_, so the last picture, its damage and its bitmap width
    // stay as they were.
    if (plane.chunk->size == 0) {  // the pointer alone moved
      ConsumedPicture pointer;
      ReadCursor(buffer, &pointer);
      if (pointer.cursor) {
        last_.cursor_x = pointer.cursor_x;
        last_.cursor_y = pointer.cursor_y;
      }
      ++pictureless_buffers_;
      return;
    }
    ConsumedPicture picture;
    picture.format = format_.format;
    picture.width = static_cast<int>(format_.size.width);
    picture.height = static_cast<int>(format_.size.height);
    picture.stride = plane.chunk->stride;
    const uint8_t* rows = static_cast<const uint8_t*>(plane.data) + plane.chunk->offset;
    size_t row_bytes = static_cast<size_t>(picture.width) * 4;
    // The stride must cover one packed row, and stride times height must fit in the chunk. For
    // example, 640x480 needs a stride of at least 2560 and a chunk of at least 1228800 bytes.
    // Setting error_ also stops WaitFor.
    if (picture.stride < static_cast<int>(row_bytes) ||
        static_cast<size_t>(picture.stride) * picture.height > plane.chunk->size) {
      error_ = "buffer smaller than its picture";
      return;
    }
    for (int y = 0; y < picture.height; ++y)
      picture.pixels.insert(picture.pixels.end(), rows + static_cast<size_t>(y) * picture.stride,
                            rows + static_cast<size_t>(y) * picture.stride + row_bytes);
    // The padding is taken from the first row only. For example, width 10 with stride 48 gives
    // bytes 40 to 47.
    picture.padding.assign(rows + row_bytes, rows + picture.stride);
    // Only the first damage region is read.
    if (spa_meta* damage = spa_buffer_find_meta(buffer, SPA_META_VideoDamage)) {
      auto* region = static_cast<spa_meta_region*>(spa_meta_first(damage));
      if (spa_meta_check(region, damage) && spa_meta_region_is_valid(region)) {
        picture.damage_x = region->region.position.x;
        picture.damage_y = region->region.position.y;
        picture.damage_width = static_cast<int>(region->region.size.width);
        picture.damage_height = static_cast<int>(region->region.size.height);
      }
    }
    // ReadCursor leaves the cursor fields at their defaults when the buffer has no valid cursor
    // meta.
    ReadCursor(buffer, &picture);
    last_ = std::move(picture);
    ++buffers_;
  }

  void ReadCursor(spa_buffer* buffer, ConsumedPicture* picture) {
    auto* cursor = static_cast<spa_meta_cursor*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (!cursor || !spa_meta_cursor_is_valid(cursor)) return;
    picture->cursor = true;
    picture->cursor_x = cursor->position.x;
    picture->cursor_y = cursor->position.y;
    // An offset of 0, or any offset that would fall inside the cursor header, means no bitmap is
    // read.
    if (cursor->bitmap_offset < sizeof(spa_meta_cursor)) return;
    auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
    if (!spa_meta_bitmap_is_valid(bitmap)) return;
    picture->cursor_bitmap_width = static_cast<int>(bitmap->size.width);
    // This flag stays set once true. Pictureless buffers can set it too, because ReadCursor runs
    // for them as well.
    cursor_bitmap_seen_ = true;
  }

  pw_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  // This is the last negotiated format, applied to every later picture until param_changed parses
  // a new one.
  spa_video_info_raw format_{};
  std::string error_;
  int buffers_ = 0;
  int pictureless_buffers_ = 0;
  bool cursor_bitmap_seen_ = false;
  ConsumedPicture last_;
};

}  // namespace portal_test
