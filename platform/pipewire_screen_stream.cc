/*
 * Receives a PipeWire video stream on a thread loop of its own and keeps the newest readable
 * buffer for a capture thread to read in place. Start creates the loop, context and connection,
 * then links the stream and waits under the loop's lock until OnProcess holds a first picture,
 * linking again when none comes. The loop's callbacks negotiate the format and ask for buffer
 * metadata (OnParamChanged), map unmapped buffers (OnAddBuffer), hold the newest usable buffer
 * while adding up its damage and cursor metadata (OnProcess), and end the stream on errors.
 * LendNewest and ReturnLent pass the held buffer to the capture thread and back, and reading_
 * makes OnRemoveBuffer wait so a buffer is not unmapped while it is read.
 */
#include "platform/pipewire_screen_stream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "mmpcommon/sdk_log.h"

namespace {

// Bytes of cursor metadata for a bitmap of width by height pixels at 4 bytes each: the cursor
// header, the bitmap header and the pixels. For 64 by 64 that is the two headers plus 16384 bytes.
constexpr size_t CursorMetaSize(int width, int height) {
  return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + static_cast<size_t>(width) * height * 4;
}
// The damage metadata asked for holds up to this many regions; ReadDamage stops at the first
// invalid one.
constexpr int kMaxDamageRegions = 16;
// The largest cursor side, used both in the metadata size asked for and in ReadCursor's checks;
// 256 by 256 pixels take 262144 bytes.
constexpr int32_t kMaxCursorSide = 256;

// A DMA-BUF or memfd that PipeWire did not map: our own read-only mapping.
struct Mapping {
  // The start of the whole mapping at descriptor offset 0, before mapoffset is added; munmap needs
  // it and length exactly as they were mapped.
  void* address = nullptr;
  size_t length = 0;
};

// Maps the four accepted formats to the byte order of their colour channels, so the padded and
// alpha variants share an order. It returns false for any other format, which OnParamChanged
// treats as the end of the stream and ReadCursor as no shape.
bool OrderOf(uint32_t format, StreamPixelOrder* order) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      *order = StreamPixelOrder::kBgr;
      return true;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      *order = StreamPixelOrder::kRgb;
      return true;
    default:
      return false;
  }
}

// Recovers the stream from the user data pointer that Open registers with both listeners.
PipeWireScreenStream* Self(void* data) {
  return static_cast<PipeWireScreenStream*>(data);
}

// Built once, with every other callback left null; each lambda forwards to the matching member on
// PipeWire's thread.
const pw_stream_events kStreamEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = [](void* data, pw_stream_state old, pw_stream_state state,
                            const char* error) { Self(data)->OnStateChanged(old, state, error); };
  events.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
    Self(data)->OnParamChanged(id, param);
  };
  events.add_buffer = [](void* data, pw_buffer* buffer) { Self(data)->OnAddBuffer(buffer); };
  events.remove_buffer = [](void* data, pw_buffer* buffer) { Self(data)->OnRemoveBuffer(buffer); };
  events.process = [](void* data) { Self(data)->OnProcess(); };
  return events;
}();

const pw_core_events kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  // Only errors on the core object itself are handled; the sequence number is ignored.
  events.error = [](void* data, uint32_t id, int, int res, const char* message) {
    Self(data)->OnCoreError(id, res, message);
  };
  return events;
}();

// What this program takes: four 32-bit orders, any size, any frame rate (0/1: variable).
const spa_pod* EnumFormat(spa_pod_builder* builder) {
  // The default size and rate only guide negotiation. The range choices allow 1x1 up to
  // 16384x16384 pixels and 0 to 1000 frames per second.
  const spa_rectangle size_default = SPA_RECTANGLE(1920, 1080);
  const spa_rectangle size_min = SPA_RECTANGLE(1, 1);
  const spa_rectangle size_max = SPA_RECTANGLE(16384, 16384);
  const spa_fraction rate_default = SPA_FRACTION(0, 1);
  const spa_fraction rate_min = SPA_FRACTION(0, 1);
  const spa_fraction rate_max = SPA_FRACTION(1000, 1);
  // The format choice names BGRx twice because an enum choice's first value is its default and the
  // four alternatives follow it; the count 5 covers all of them.
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                             SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
      SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max)));
}

// What the buffers are to carry: shared memory or DMA-BUF, a header, the damage regions and the
// cursor; the desktop chooses sizes and strides.
constexpr uint32_t kBufferParams = 4;
// Fills params with four objects built in builder's storage, which must still exist when they are
// used: the buffer count and memory types, then the sizes of the header, damage and cursor
// metadata.
void BufferParams(spa_pod_builder* builder, const spa_pod* params[kBufferParams]) {
  // Asks for 8 buffers and allows 2 to 16, each with one data block; the flags accept memfd, plain
  // pointers and DMA-BUF.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr) |
                               (1 << SPA_DATA_DmaBuf))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  // Room for 16 regions by default and at least one.
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * kMaxDamageRegions,
                               sizeof(spa_meta_region), sizeof(spa_meta_region) * kMaxDamageRegions)));
  // Room for a 64 by 64 cursor by default, at least 1 by 1, at most kMaxCursorSide square.
  params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(CursorMetaSize(64, 64), CursorMetaSize(1, 1),
                               CursorMetaSize(kMaxCursorSide, kMaxCursorSide))));
}

}  // namespace

PipeWireScreenStream::PipeWireScreenStream() = default;

// Stop returns at once when Start never created a loop, so an unstarted stream is destroyed
// without any PipeWire call.
PipeWireScreenStream::~PipeWireScreenStream() {
  Stop();
}

// fd is closed here when the loop cannot start and is otherwise passed on to
// pw_context_connect_fd. The loop runs before Open, and the lock is held across Open and the wait
// because the loop's thread calls back into the same fields.
bool PipeWireScreenStream::Start(int fd, uint32_t node, int wake_fd) {
  wake_fd_ = wake_fd;
  node_ = node;
  pw_init(nullptr, nullptr);
  loop_ = pw_thread_loop_new("lumacast-pipewire", nullptr);
  context_ = loop_ ? pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0) : nullptr;
  // A failed context or start leaves loop_ set, so Stop still tears down whatever was made.
  if (!context_ || pw_thread_loop_start(loop_) != 0) {
    close(fd);
    error_ = "cannot start PipeWire's thread loop";
    return false;
  }
  pw_thread_loop_lock(loop_);
  // WaitForFirstPicture runs only after Open succeeded; on failure the objects made so far stay
  // until Stop.
  const bool started = Open(fd) && WaitForFirstPicture();
  pw_thread_loop_unlock(loop_);
  return started;
}

bool PipeWireScreenStream::Open(int fd) {
  core_ = pw_context_connect_fd(context_, fd, nullptr, 0);  // owns fd from here on
  if (!core_) {
    error_ = std::string("cannot connect to PipeWire through the portal: ") + std::strerror(errno);
    return false;
  }
  pw_core_add_listener(core_, &core_listener_, &kCoreEvents, this);
  stream_ = pw_stream_new(core_, "lumacast-screen",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (!stream_) {
    error_ = "cannot create the PipeWire stream";
    return false;
  }
  pw_stream_add_listener(stream_, &stream_listener_, &kStreamEvents, this);
  return true;
}

bool PipeWireScreenStream::WaitForFirstPicture() {
  // A still desktop sends its picture once, when a consumer is linked; a consumer whose side
  // was not running yet at that moment misses it and gets it by being linked anew.
  for (int attempt = 0; attempt < kFirstPictureTries && !held_ && !ended_; ++attempt) {
    // relinking_ keeps OnStateChanged from taking the unconnected state caused by this disconnect
    // for the end of the stream.
    if (attempt > 0) {
      SDK_LOG_WARN("no picture from the PipeWire stream yet: linking it again");
      relinking_ = true;
      pw_stream_disconnect(stream_);
      relinking_ = false;
    }
    const int connected = Connect();
    if (connected < 0) {
      error_ = std::string("cannot connect the PipeWire stream: ") + std::strerror(-connected);
      return false;
    }
    timespec deadline{};
    // The deadline is the loop clock now plus 1500 ms. Each try gets a fresh deadline, so six
    // tries wait about 9 seconds at most.
    pw_thread_loop_get_time(loop_, &deadline, int64_t{kFirstPictureTryMs} * SPA_NSEC_PER_MSEC);
    while (!held_ && !ended_) {
      // The timed wait releases the lock so callbacks can run; OnProcess and End signal it, and a
      // nonzero result ends this try.
      if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) break;
    }
  }
  // A failure that already set error_, for instance through End, keeps its own message. Otherwise
  // the message tells whether the stream ever streamed and how many buffers came without a usable
  // picture.
  if (!held_ && error_.empty()) {
    error_ = "no picture came from the PipeWire stream (" +
             std::string(streaming_ ? "streaming" : "never streaming") + ", " +
             std::to_string(buffers_seen_) + " buffers without a picture)";
  }
  return held_ != nullptr;
}

int PipeWireScreenStream::Connect() {
  uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const spa_pod* params[1] = {EnumFormat(&builder)};
  // streaming_ is cleared for each link, so the final error describes only the latest attempt.
  streaming_ = false;
  // The result is negative on failure, and WaitForFirstPicture reads it as a negated errno.
  return pw_stream_connect(
      stream_, PW_DIRECTION_INPUT, node_,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                   PW_STREAM_FLAG_DONT_RECONNECT),
      params, 1);
}

void PipeWireScreenStream::Stop() {
  if (!loop_) return;
  ReturnLent();  // PipeWire's thread may be waiting for it to remove the buffer
  pw_thread_loop_stop(loop_);  // joins the loop's thread: no callback runs from here on
  if (stream_) {
    // No callbacks run any more, so the held buffer is queued back before the stream is destroyed.
    // A lent buffer that was also held is not queued by ReturnLent, so it goes back here.
    if (held_) pw_stream_queue_buffer(stream_, held_);
    held_ = nullptr;
    // Each listener is removed before its object is destroyed, so no event reaches this object
    // afterwards.
    spa_hook_remove(&stream_listener_);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
  }
  if (core_) {
    spa_hook_remove(&core_listener_);
    pw_core_disconnect(core_);
    core_ = nullptr;
  }
  if (context_) pw_context_destroy(context_);
  context_ = nullptr;
  pw_thread_loop_destroy(loop_);
  loop_ = nullptr;
}

// Adds one to the owner's eventfd counter; a negative descriptor means there is no one to wake.
void PipeWireScreenStream::Wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof(one)) < 0) {
    // The counter is full, so the owner has news waiting anyway.
  }
}

// Runs on the loop's thread or under its lock. Only the first reason is kept, and both the owner
// and a waiting Start are woken.
void PipeWireScreenStream::End(const std::string& why) {
  if (ended_) return;
  ended_ = true;
  error_ = why;
  Wake();
  pw_thread_loop_signal(loop_, false);
}

// The old state is ignored; streaming_ only feeds Start's failure message.
void PipeWireScreenStream::OnStateChanged(int, int state, const char* error) {
  if (relinking_) return;
  if (state == PW_STREAM_STATE_STREAMING) streaming_ = true;
  if (state == PW_STREAM_STATE_ERROR) {
    End(std::string("the PipeWire stream failed: ") + (error ? error : "(no reason)"));
  } else if (state == PW_STREAM_STATE_UNCONNECTED) {
    End("the PipeWire stream was disconnected");
  }
}

// Only EPIPE, a lost connection, ends the stream; other core errors are only logged.
void PipeWireScreenStream::OnCoreError(uint32_t id, int res, const char* message) {
  if (id != PW_ID_CORE) return;
  SDK_LOG_ERR("PipeWire error %d: %s", res, message ? message : "");
  if (res == -EPIPE) End("the connection to PipeWire was lost");
}

// For each new Format parameter, it checks for raw video in one of the four orders and drops a
// held buffer whose size or order changed. It then makes the next lend whole and answers with the
// buffer parameters.
void PipeWireScreenStream::OnParamChanged(uint32_t id, const spa_pod* param) {
  if (id != SPA_PARAM_Format || !param) return;
  spa_video_info_raw format{};
  uint32_t media_type = 0, media_subtype = 0;
  if (spa_format_parse(param, &media_type, &media_subtype) < 0 ||
      media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw ||
      spa_format_video_raw_parse(param, &format) < 0 || !OrderOf(format.format, &order_)) {
    End("the PipeWire stream offers no picture format this program reads");
    return;
  }
  // The comparison is made only against a format already accepted: 1920x1080 followed by 1280x720
  // counts, the same format again does not.
  const bool resized = have_format_ && (format.size.width != format_.size.width ||
                                        format.size.height != format_.size.height ||
                                        format.format != format_.format);
  if (resized && held_) {
    // A buffer of the old format is not to be read with the new one's size.
    if (held_ != lent_) pw_stream_queue_buffer(stream_, held_);
    held_ = nullptr;
    news_ = false;
  }
  format_ = format;
  have_format_ = true;
  // Set for every format event, even an unchanged one, so the next lend reports the whole picture.
  whole_ = true;
  SDK_LOG_INFO("PipeWire stream format %u, %ux%u, frame rate %u/%u", format.format,
               format.size.width, format.size.height, format.framerate.num,
               format.framerate.denom);

  uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const spa_pod* params[kBufferParams];
  BufferParams(&builder, params);
  pw_stream_update_params(stream_, params, kBufferParams);
}

// Only the first data block is considered; one already mapped, or of another memory type, is left
// to PipeWire.
void PipeWireScreenStream::OnAddBuffer(pw_buffer* buffer) {
  spa_data& data = buffer->buffer->datas[0];
  if (data.data || (data.type != SPA_DATA_DmaBuf && data.type != SPA_DATA_MemFd)) return;
  // Not mapped by PipeWire: a DMA-BUF is read through a mapping of our own where the driver
  // allows one (a buffer that cannot be mapped stays unreadable and counts as no picture).
  const size_t length = data.maxsize + data.mapoffset;
  void* address = mmap(nullptr, length, PROT_READ, MAP_SHARED, static_cast<int>(data.fd), 0);
  if (address == MAP_FAILED) {
    SDK_LOG_WARN("a PipeWire buffer cannot be mapped: %s", std::strerror(errno));
    return;
  }
  data.data = static_cast<uint8_t*>(address) + data.mapoffset;
  // The mapping record is kept in user_data so OnRemoveBuffer can unmap exactly what was mapped.
  buffer->user_data = new Mapping{address, length};
}

// held_ and lent_ are cleared before the wait, so neither is queued again once the buffer is
// removed.
void PipeWireScreenStream::OnRemoveBuffer(pw_buffer* buffer) {
  if (buffer == held_) held_ = nullptr;
  if (buffer == lent_) lent_ = nullptr;  // it is not to be sent back: it goes away
  // The capture thread reads it in place: its memory stays until that read is done. The wait
  // frees the loop's lock, so the capture thread's calls go on meanwhile.
  while (buffer == reading_ && pw_thread_loop_in_thread(loop_)) pw_thread_loop_wait(loop_);
  // Buffers that PipeWire mapped carry no record and are not unmapped here.
  auto* mapping = static_cast<Mapping*>(buffer->user_data);
  if (!mapping) return;
  munmap(mapping->address, mapping->length);
  buffer->buffer->datas[0].data = nullptr;
  buffer->user_data = nullptr;
  delete mapping;
}

// Appends each valid region of the buffer's damage metadata to damage_, which keeps adding up
// across buffers until the next lend turns it into tiles; the list ends at the first invalid
// region.
void PipeWireScreenStream::ReadDamage(pw_buffer* buffer) {
  auto* meta = spa_buffer_find_meta(buffer->buffer, SPA_META_VideoDamage);
  bool any = false;
  if (meta) {
    spa_meta_region* region = nullptr;
    spa_meta_for_each(region, meta) {
      if (!spa_meta_region_is_valid(region)) break;
      damage_.push_back(DesktopRect{region->region.position.x, region->region.position.y,
                                    static_cast<int32_t>(region->region.size.width),
                                    static_cast<int32_t>(region->region.size.height)});
      any = true;
    }
  }
  // Without damage regions every buffer may differ anywhere.
  if (!any) whole_ = true;
}

// A missing or invalid cursor entry leaves cursor_ untouched. A valid one always updates the
// position, even when its bitmap then fails the checks and yields no shape.
void PipeWireScreenStream::ReadCursor(pw_buffer* buffer) {
  const spa_meta* meta = spa_buffer_find_meta(buffer->buffer, SPA_META_Cursor);
  if (!meta || meta->size < sizeof(spa_meta_cursor)) return;
  auto* cursor = static_cast<spa_meta_cursor*>(meta->data);
  if (!spa_meta_cursor_is_valid(cursor)) return;
  cursor_.moved = true;
  cursor_.visible = true;
  cursor_.position = DesktopVector{cursor->position.x, cursor->position.y};
  // The bitmap and its pixels must lie inside the metadata the desktop gave.
  if (cursor->bitmap_offset < sizeof(spa_meta_cursor) ||
      uint64_t{cursor->bitmap_offset} + sizeof(spa_meta_bitmap) > meta->size) {
    return;
  }
  auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
  StreamPixelOrder order;
  const int32_t width = static_cast<int32_t>(bitmap->size.width);
  const int32_t height = static_cast<int32_t>(bitmap->size.height);
  // Bounds, computed in 64 bits so that large values cannot wrap: the last row starts stride times
  // (height minus one) bytes after the pixels and needs width times 4 bytes. For 32 by 32 with
  // stride 128, the bitmap needs B+P+3968+128 bytes, with B the bitmap offset and P the pixel
  // offset.
  if (bitmap->format == 0 || !OrderOf(bitmap->format, &order) || width <= 0 || height <= 0 ||
      width > kMaxCursorSide || height > kMaxCursorSide || bitmap->stride < width * 4 ||
      bitmap->offset < sizeof(spa_meta_bitmap) ||
      uint64_t{cursor->bitmap_offset} + bitmap->offset + static_cast<uint64_t>(bitmap->stride) * (height - 1) +
              uint64_t(width) * 4 > meta->size) {
    return;
  }
  auto shape = std::make_unique<MouseCursor>();
  shape->width = width;
  shape->height = height;
  shape->hotspot = DesktopVector{cursor->hotspot.x, cursor->hotspot.y};
  shape->pixels.resize(static_cast<size_t>(width) * height * 4);
  // Copies into rows packed at width times 4 bytes, from the bitmap's own stride and order.
  CopyRectToBgra(SPA_PTROFF(bitmap, bitmap->offset, const uint8_t), bitmap->stride, order,
                 shape->pixels.data(), width * 4, DesktopRect{0, 0, width, height});
  // Desktops may repeat the bitmap with every buffer; only a new shape is news.
  if (last_shape_ && last_shape_->width == shape->width && last_shape_->height == shape->height &&
      last_shape_->hotspot == shape->hotspot && last_shape_->pixels == shape->pixels) {
    return;
  }
  // A copy is kept for the comparison, while the original goes to the capture thread through
  // TakeCursor.
  last_shape_ = std::make_unique<MouseCursor>(*shape);
  cursor_.shape = std::move(shape);
}

// Drains every queued buffer. Unusable ones go back at once and leave the held picture as it is,
// and a usable one goes back as soon as a newer one arrives. Cursor metadata is read from every
// buffer, damage only from usable ones, so the damage of usable buffers passed over still adds up.
void PipeWireScreenStream::OnProcess() {
  pw_buffer* newest = nullptr;
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) {
    ++buffers_seen_;
    if (newest) pw_stream_queue_buffer(stream_, newest);
    newest = buffer;
    const spa_buffer* b = buffer->buffer;
    // A buffer the desktop marked as corrupted, or one without a picture (cursor news only),
    // leaves the held picture as it is.
    auto* header = static_cast<spa_meta_header*>(
        spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)));
    ReadCursor(buffer);
    if ((header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) || b->n_datas < 1 ||
        !b->datas[0].chunk || b->datas[0].chunk->size == 0 ||
        (b->datas[0].chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
      pw_stream_queue_buffer(stream_, buffer);
      newest = nullptr;
      continue;
    }
    ReadDamage(buffer);
  }
  if (newest) {
    // A lent buffer goes back when the capture thread returns it.
    if (held_ && held_ != lent_) pw_stream_queue_buffer(stream_, held_);
    held_ = newest;
    news_ = true;
    // buffers_seen_ counts only the buffers since the last usable one, for Start's failure
    // message.
    buffers_seen_ = 0;
  }
  // Wakes the owner after every process call, even one with only cursor news or none, and signals
  // a waiting Start.
  Wake();
  pw_thread_loop_signal(loop_, false);
}

// Checks that the held picture fits inside its buffer. A zero chunk stride means packed rows of
// width times 4 bytes, and the chunk offset is taken modulo maxsize. For example, 1920x1080 with
// stride 7680 and offset 0 needs 7680*1079+7680 = 8294400 bytes.
const uint8_t* PipeWireScreenStream::HeldPixels(int32_t* stride) {
  if (!held_ || !have_format_) return nullptr;
  const spa_data& data = held_->buffer->datas[0];
  const int32_t width = static_cast<int32_t>(format_.size.width);
  const int32_t height = static_cast<int32_t>(format_.size.height);
  *stride = data.chunk->stride > 0 ? data.chunk->stride : width * 4;
  // The max with 1 avoids a division by zero; a zero maxsize then fails the check below, so the
  // modulo on return never runs with it.
  const uint64_t needed = uint64_t{data.chunk->offset % std::max<uint32_t>(data.maxsize, 1)} +
                          uint64_t(*stride) * (height - 1) + uint64_t(width) * 4;
  if (!data.data || width <= 0 || height <= 0 || *stride < width * 4 || needed > data.maxsize) {
    // Logged once per stream object, so a picture that stays unreadable does not flood the log.
    if (!size_logged_) {
      SDK_LOG_ERR("a PipeWire picture cannot be read (mapped %d, stride %d, %ux%u in %u bytes)",
                  data.data != nullptr, *stride, width, height, data.maxsize);
      size_logged_ = true;
    }
    return nullptr;
  }
  return static_cast<const uint8_t*>(data.data) + data.chunk->offset % data.maxsize;
}

// Also true once the stream has ended, so the owner wakes up and notices the end.
bool PipeWireScreenStream::HasNews() {
  pw_thread_loop_lock(loop_);
  const bool news = news_ || ended_;
  pw_thread_loop_unlock(loop_);
  return news;
}

// Gives back any earlier loan, then, under the lock, lends the held buffer. The damage added up
// since the last lend becomes tiles of kTile pixels, or one whole rectangle after a format change
// or a buffer without damage, and the sums are then reset. lent_ and reading_ keep the loop's
// thread from queuing or unmapping the buffer until ReturnLent.
bool PipeWireScreenStream::LendNewest(LentPicture* picture) {
  if (!loop_) return false;
  ReturnLent();
  pw_thread_loop_lock(loop_);
  int32_t stride = 0;
  // An ended stream lends nothing, even when a buffer is still held.
  const uint8_t* pixels = ended_ ? nullptr : HeldPixels(&stride);
  if (!pixels) {
    pw_thread_loop_unlock(loop_);
    return false;
  }
  picture->pixels = pixels;
  picture->stride = stride;
  picture->width = static_cast<int32_t>(format_.size.width);
  picture->height = static_cast<int32_t>(format_.size.height);
  picture->order = order_;
  picture->whole = whole_;
  if (whole_) {
    picture->updated.assign(1, DesktopRect{0, 0, picture->width, picture->height});
  } else {
    picture->updated = DamageTiles(damage_, picture->width, picture->height, kTile);
  }
  lent_ = held_;
  reading_ = held_;
  damage_.clear();
  whole_ = false;
  news_ = false;
  pw_thread_loop_unlock(loop_);
  return true;
}

// Clears the loan and signals the loop, so an OnRemoveBuffer waiting on reading_ can go on. A lent
// buffer that is still held_ is not queued, as it remains the picture for the next lend.
void PipeWireScreenStream::ReturnLent() {
  if (!loop_) return;
  pw_thread_loop_lock(loop_);
  if (reading_) {
    // PipeWire's thread may be waiting to remove it (then lent_ is null already), or may hold a
    // newer buffer and have left this one for us to send back.
    if (lent_ && lent_ != held_ && stream_) pw_stream_queue_buffer(stream_, lent_);
    lent_ = nullptr;
    reading_ = nullptr;
    pw_thread_loop_signal(loop_, false);
  }
  pw_thread_loop_unlock(loop_);
}

// Hands over the cursor news gathered since the last call. Visibility and position stay, while
// moved and shape are cleared, so the next news starts from the last known place.
PipeWireScreenStream::CursorNews PipeWireScreenStream::TakeCursor() {
  CursorNews news;
  if (!loop_) return news;
  pw_thread_loop_lock(loop_);
  news = std::move(cursor_);
  cursor_ = CursorNews{};
  cursor_.visible = news.visible;
  cursor_.position = news.position;
  // picture_size pairs the position with the size of the picture it was measured in.
  news.picture_size = DesktopVector{static_cast<int32_t>(format_.size.width),
                                    static_cast<int32_t>(format_.size.height)};
  pw_thread_loop_unlock(loop_);
  return news;
}

// Without a loop (never started, or stopped) the stream counts as ended.
bool PipeWireScreenStream::ended() {
  if (!loop_) return true;
  pw_thread_loop_lock(loop_);
  const bool ended = ended_;
  pw_thread_loop_unlock(loop_);
  return ended;
}

// Without a loop no other thread writes error_, so it is read without the lock.
std::string PipeWireScreenStream::error() {
  if (!loop_) return error_;
  pw_thread_loop_lock(loop_);
  std::string error = error_;
  pw_thread_loop_unlock(loop_);
  return error;
}
