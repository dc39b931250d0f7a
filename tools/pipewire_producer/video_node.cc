/*
 * Publishes the DesktopPicture as a PipeWire Video/Source stream that drives itself and owns its
 * buffers. Connect offers one format at the picture's size, and AnswerFormat replies to the
 * consumer's choice with the buffer layout and the metadata to carry. OnAddBuffer backs each
 * buffer with a sealed memfd. Changed, PointerMoved and SizeChanged gather pending work in
 * pending_ and pointer_pending_, and SendPending asks for a process call. OnProcess then fills one
 * dequeued buffer with the whole picture, or none for a pointer-only update, writes its metadata
 * through FillMetadata and clears what was pending. Stream callbacks and the public methods all
 * run on the loop's thread.
 */
#include "tools/pipewire_producer/video_node.h"

#include <fcntl.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/param.h>
#include <spa/param/video/type-info.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int kCursorSize = 16;
constexpr uint8_t kPaddingByte = 0xa5;  // after each row, where a consumer must not look

constexpr int CursorMetaSize(int width, int height) {
  return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + width * height * 4;
}

// The pointer's bitmap: an arrow of white with a black edge, transparent elsewhere (RGBA).
uint32_t CursorPixel(int x, int y) {
  // The arrow is the lower-left triangle where x <= y. Example: (0,5) is edge, (2,5) is white fill
  // and (6,5) is transparent.
  if (x > y) return 0;
  bool edge = x == 0 || x == y || y == kCursorSize - 1;
  return edge ? 0xff000000u : 0xffffffffu;  // bytes R, G, B, A in memory
}

// Writes one row of the picture (0xAARRGGBB) in the negotiated format.
void WriteRow(const uint32_t* source, int width, uint32_t format, uint8_t* target) {
  // 0xAARRGGBB stored little-endian is already B, G, R, A in memory, so the BGR formats are
  // copied; the RGB formats swap red and blue, for example 0xff112233 becomes 0xff332211.
  bool swap = format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
  if (!swap) {
    std::memcpy(target, source, static_cast<size_t>(width) * 4);
    return;
  }
  uint32_t* out = reinterpret_cast<uint32_t*>(target);
  for (int x = 0; x < width; ++x) {
    uint32_t pixel = source[x];
    out[x] = (pixel & 0xff00ff00u) | (pixel >> 16 & 0xffu) | (pixel & 0xffu) << 16;
  }
}

int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

const pw_stream_events* VideoNode::Events() {
  // Built once; PipeWire keeps the pointer for the stream's life, so the table must outlive every
  // stream.
  static const pw_stream_events events = [] {
    pw_stream_events table{};
    table.version = PW_VERSION_STREAM_EVENTS;
    table.state_changed = OnStateChanged;
    table.param_changed = OnParamChanged;
    table.add_buffer = OnAddBuffer;
    table.remove_buffer = OnRemoveBuffer;
    table.process = OnProcess;
    return table;
  }();
  return &events;
}

VideoNode::VideoNode(pw_loop* loop, const ProducerOptions& options, DesktopPicture* picture)
    : loop_(loop), options_(options), picture_(picture) {}

VideoNode::~VideoNode() {
  if (stream_) pw_stream_destroy(stream_);
}

const spa_pod* VideoNode::BuildFormat(spa_pod_builder* builder) const {
  spa_rectangle size{static_cast<uint32_t>(picture_->width()),
                     static_cast<uint32_t>(picture_->height())};
  // A framerate of 0/1 marks a variable rate, with the maximum offered as a range from 1 up to
  // moves_per_second.
  spa_fraction variable{0, 1};
  spa_fraction most{static_cast<uint32_t>(options_.moves_per_second), 1};
  spa_fraction least{1, 1};
  // Kept as key and value pairs, one pair a line.
  // clang-format off
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
      SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_Id(options_.format),
      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&variable),
      SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&most, &least, &most)));
  // clang-format on
}

bool VideoNode::Connect(std::string* error) {
  // The property list is handed to pw_stream_new_simple, which takes ownership of it.
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
      "Source", PW_KEY_MEDIA_ROLE, "Screen", PW_KEY_NODE_NAME, "lumacast-pw-producer",
      PW_KEY_NODE_DESCRIPTION, "stand-in desktop", nullptr);
  stream_ = pw_stream_new_simple(loop_, "lumacast-pw-producer", props, Events(), this);
  if (!stream_) {
    *error = "cannot create a PipeWire stream (is PipeWire running for XDG_RUNTIME_DIR?)";
    return false;
  }
  uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const spa_pod* params[] = {BuildFormat(&builder)};
  int result = pw_stream_connect(
      stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS), params,
      1);
  if (result < 0) {
    *error = std::string("cannot connect the stream: ") + strerror(-result);
    return false;
  }
  return true;
}

void VideoNode::Changed(const ChangedRect& rect) {
  // Changes made between two process calls add up into one bounding rectangle, sent as a single
  // buffer.
  pending_.Unite(rect);
  SendPending();
}

void VideoNode::SizeChanged() {
  // The whole picture is marked pending, but OnProcess holds it until the renegotiated format
  // matches the new size.
  pending_ = picture_->whole();
  uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const spa_pod* params[] = {BuildFormat(&builder)};
  pw_stream_update_params(stream_, params, 1);
}

void VideoNode::PointerMoved() {
  pointer_pending_ = true;
  SendPending();
}

void VideoNode::SendPending() {
  // Nothing is triggered without a linked consumer; pending work then waits for the next streaming
  // state and the whole picture it marks.
  if (streaming_ && (!pending_.empty() || pointer_pending_)) pw_stream_trigger_process(stream_);
}

void VideoNode::OnStateChanged(void* data, pw_stream_state, pw_stream_state state,
                               const char* error) {
  auto* self = static_cast<VideoNode*>(data);
  if (state == PW_STREAM_STATE_ERROR) {
    if (self->on_error) self->on_error(error ? error : "stream error");
    return;
  }
  uint32_t node_id = pw_stream_get_node_id(self->stream_);
  // The id is reported only once, and only when the node exists and the stream has reached at
  // least PAUSED.
  if (!self->ready_reported_ && node_id != SPA_ID_INVALID && state >= PW_STREAM_STATE_PAUSED) {
    self->ready_reported_ = true;
    if (self->on_ready) self->on_ready(node_id);
  }
  self->streaming_ = state == PW_STREAM_STATE_STREAMING;
  if (self->streaming_) {
    // A consumer was linked: it gets the whole picture and the pointer's bitmap first, at the
    // next tick as a desktop's next frame. Sent at once, in the moment of the link, it is gone
    // about one time in ten before the consumer's side has started.
    self->pending_ = self->picture_->whole();
    self->cursor_bitmap_pending_ = true;
  }
}

void VideoNode::OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
  if (id == SPA_PARAM_Format && param) static_cast<VideoNode*>(data)->AnswerFormat(param);
}

// The consumer chose the format: say how the buffers look and which metadata they carry.
void VideoNode::AnswerFormat(const spa_pod* param) {
  if (spa_format_video_raw_parse(param, &format_) < 0) {
    pw_stream_set_error(stream_, -EINVAL, "unknown format");
    return;
  }
  // Example: 640x480 with the default 64 bytes of padding gives a stride of 2624 and a buffer of
  // 1,259,520 bytes.
  stride_ = static_cast<int>(format_.size.width) * 4 + options_.row_padding;
  int size = stride_ * static_cast<int>(format_.size.height);
  int region = static_cast<int>(sizeof(spa_meta_region));
  uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const spa_pod* params[4];
  uint32_t count = 0;
  // Kept as key and value pairs, one pair a line.
  // clang-format off
  params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
      SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 2, 16),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(size),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride_),
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
  params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
      SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  if (options_.damage) {
    params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
        SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
        SPA_PARAM_META_size, SPA_POD_CHOICE_RANGE_Int(region * 16, region, region * 16)));
  }
  if (options_.cursor) {
    params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
        SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(CursorMetaSize(64, 64), CursorMetaSize(1, 1),
                                 CursorMetaSize(256, 256))));
  }
  // clang-format on
  pw_stream_update_params(stream_, params, count);
  // After each negotiation, the first buffer carries the whole picture and the pointer's bitmap.
  pending_ = picture_->whole();
  cursor_bitmap_pending_ = true;
}

void VideoNode::OnAddBuffer(void* data, pw_buffer* buffer) {
  auto* self = static_cast<VideoNode*>(data);
  spa_data& plane = buffer->buffer->datas[0];
  // A buffer whose allowed data types exclude MemFd gets no memory here; OnProcess returns such
  // buffers empty.
  if ((plane.type & (1u << SPA_DATA_MemFd)) == 0) return;
  size_t size = static_cast<size_t>(self->stride_) * self->format_.size.height;
  int fd = memfd_create("lumacast-pw-producer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    return;
  }
  // Sealed like a desktop's buffers: the consumer may rely on the size never changing.
  fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    close(fd);
    return;
  }
  // Filling everything with the padding byte leaves the bytes past each row's width*4 at 0xa5,
  // because FillBuffer writes only the pixels.
  std::memset(memory, kPaddingByte, size);
  plane.type = SPA_DATA_MemFd;
  plane.flags = SPA_DATA_FLAG_READWRITE;
  plane.fd = fd;
  plane.mapoffset = 0;
  plane.maxsize = static_cast<uint32_t>(size);
  plane.data = memory;
}

void VideoNode::OnRemoveBuffer(void*, pw_buffer* buffer) {
  spa_data& plane = buffer->buffer->datas[0];
  // Only buffers that OnAddBuffer mapped are unmapped and closed.
  if (plane.type != SPA_DATA_MemFd || !plane.data) return;
  munmap(plane.data, plane.maxsize);
  close(static_cast<int>(plane.fd));
  plane.data = nullptr;
}

void VideoNode::OnProcess(void* data) {
  auto* self = static_cast<VideoNode*>(data);
  // Returning early keeps a trigger with nothing pending from sending a buffer.
  if (self->pending_.empty() && !self->pointer_pending_) return;
  // After a size change, nothing goes out until the buffers of the new size are there.
  if (self->format_.size.width != static_cast<uint32_t>(self->picture_->width()) ||
      self->format_.size.height != static_cast<uint32_t>(self->picture_->height()))
    return;
  pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
  if (!buffer) return;  // every buffer is with the consumer: the next tick tries again
  if (!buffer->buffer->datas[0].data) {
    // A buffer without memory (the consumer allowed no MemFd): it goes back empty.
    buffer->buffer->datas[0].chunk->size = 0;
    pw_stream_queue_buffer(self->stream_, buffer);
    return;
  }
  // Empty pending_ with a pointer update means a pointer-only buffer.
  if (self->pending_.empty())
    self->MarkPictureless(buffer->buffer);
  else
    self->FillBuffer(buffer->buffer);
  // FillMetadata reads pending_ for the damage region, so pending_ is cleared only after it.
  self->FillMetadata(buffer->buffer);
  pw_stream_queue_buffer(self->stream_, buffer);
  self->pending_ = ChangedRect();
  self->pointer_pending_ = false;
}

void VideoNode::FillBuffer(spa_buffer* buffer) {
  spa_data& plane = buffer->datas[0];
  auto* target = static_cast<uint8_t*>(plane.data);
  // Every buffer gets the whole picture, not only the damaged part, because buffers rotate and
  // each must hold a complete frame.
  for (int y = 0; y < picture_->height(); ++y)
    WriteRow(picture_->row(y), picture_->width(), format_.format,
             target + static_cast<size_t>(y) * stride_);
  plane.chunk->offset = 0;
  plane.chunk->stride = stride_;
  // The size counts the padding after the last row too: stride times height.
  plane.chunk->size = static_cast<uint32_t>(stride_) * picture_->height();
  plane.chunk->flags = SPA_CHUNK_FLAG_NONE;
}

// A buffer for the pointer alone: no picture, so no damage either (the list is empty).
void VideoNode::MarkPictureless(spa_buffer* buffer) {
  spa_chunk* chunk = buffer->datas[0].chunk;
  chunk->offset = 0;
  chunk->stride = stride_;
  // A chunk size of 0 tells the consumer there is no picture in this buffer.
  chunk->size = 0;
  chunk->flags = SPA_CHUNK_FLAG_NONE;
}

void VideoNode::FillMetadata(spa_buffer* buffer) {
  if (auto* header = static_cast<spa_meta_header*>(
          spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
    header->flags = 0;
    header->offset = 0;
    header->pts = MonotonicNanoseconds();
    header->dts_offset = 0;
    // Counts each buffer that carries a header, starting from 0.
    header->seq = sequence_++;
  }
  if (spa_meta* damage = spa_buffer_find_meta(buffer, SPA_META_VideoDamage)) {
    spa_meta_region* region = static_cast<spa_meta_region*>(spa_meta_first(damage));
    if (spa_meta_check(region, damage)) {
      // For a pointer-only buffer pending_ is all zeros, so this first region is itself the empty
      // end marker.
      region->region = SPA_REGION(pending_.x, pending_.y, static_cast<uint32_t>(pending_.width),
                                  static_cast<uint32_t>(pending_.height));
      ++region;
    }
    // The list ends at the first empty region or at the end of the metadata.
    if (spa_meta_check(region, damage)) region->region = SPA_REGION(0, 0, 0, 0);
  }
  spa_meta* cursor_meta = spa_buffer_find_meta(buffer, SPA_META_Cursor);
  if (!cursor_meta || cursor_meta->size < sizeof(spa_meta_cursor)) return;
  auto* cursor = static_cast<spa_meta_cursor*>(cursor_meta->data);
  cursor->id = 1;
  cursor->flags = 0;
  cursor->position = SPA_POINT(picture_->pointer_x(), picture_->pointer_y());
  cursor->hotspot = SPA_POINT(0, 0);
  // A bitmap offset of 0 means the buffer carries no bitmap; it is set below only when one is
  // written.
  cursor->bitmap_offset = 0;
  if (!(cursor_bitmap_pending_ || options_.cursor_bitmap_always) ||
      cursor_meta->size < static_cast<uint32_t>(CursorMetaSize(kCursorSize, kCursorSize)))
    return;
  cursor->bitmap_offset = sizeof(spa_meta_cursor);
  auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
  bitmap->format = SPA_VIDEO_FORMAT_RGBA;
  bitmap->size = SPA_RECTANGLE(kCursorSize, kCursorSize);
  // 16 pixels of 4 bytes each: 64 bytes per row.
  bitmap->stride = kCursorSize * 4;
  bitmap->offset = sizeof(spa_meta_bitmap);
  auto* pixels = SPA_PTROFF(bitmap, bitmap->offset, uint32_t);
  for (int y = 0; y < kCursorSize; ++y)
    for (int x = 0; x < kCursorSize; ++x) pixels[y * kCursorSize + x] = CursorPixel(x, y);
  // Cleared only after a bitmap was actually written, so a buffer without room for one leaves it
  // pending.
  cursor_bitmap_pending_ = false;
}
