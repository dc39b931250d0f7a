// FrameAssembler: the box's reorder buffer. Packets come in any order (late, duplicated, rebuilt
// by FEC); pictures leave in sequence order once every packet from the picture's first packet to
// its marker packet is present, all with one timestamp. The payloads concatenate to the Annex-B
// access unit (the sender cuts the unit into plain pieces, start codes included).
//
// A picture's first packet is known by the frame-property element's "first" bit, or, without the
// element, by a predecessor that carries the marker or another timestamp or is an FEC packet.
// FEC packets share the sequence numbers; their numbers are kept as places so that the pictures
// around them stay contiguous. A missing number is known to have been an FEC packet when an FEC
// packet of its block shows the block's size, or when it lies before a picture start whose
// timestamp leaves no room for a lost picture; otherwise the owner's NACK list settles it.
//
// Not thread-safe: the box's receive thread owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "tools/box/media_packet.h"

struct AssembledFrame {
  uint32_t timestamp = 0;
  bool key = false;
  bool has_property = false;
  uint32_t property = 0;  // the first packet's frame-property value
  int64_t first_seq = 0;  // unwrapped
  int64_t last_seq = 0;
  int packets = 0;
  bool used_fec = false;
  bool used_nack = false;
  int64_t first_arrival_ms = 0;
  int64_t complete_ms = 0;  // arrival of the packet that completed it
  std::vector<uint8_t> annexb;
};

class FrameAssembler {
 public:
  // The buffer is bounded by `max_packets` and by `max_bytes` of payload (a datagram may carry
  // up to 64 KiB); beyond either the oldest picture is given up. The defaults hold a full
  // buffer of ordinary packets (1.5 KB) well within the byte bound.
  static constexpr size_t kDefaultMaxPackets = 4096;
  static constexpr size_t kDefaultMaxBytes = 8u << 20;
  explicit FrameAssembler(size_t max_packets = kDefaultMaxPackets,
                          size_t max_bytes = kDefaultMaxBytes)
      : max_packets_(max_packets), max_bytes_(max_bytes) {}

  // Adds a packet; `unwrapped` is its sequence number from the box's SeqUnwrapper. Answers 1
  // when stored, 0 for a duplicate or a packet of a picture already passed (dropped silently).
  int Insert(int64_t unwrapped, MediaPacket packet);

  // Answers whether a missing number will not come any more (the NACK list gave up on it).
  using Settled = std::function<bool(int64_t seq)>;

  // Takes the next complete picture in sequence order; false when the head is incomplete.
  // FEC packets follow each FEC group: a picture's last packets, and every 48 media packets
  // inside a big picture. A missing number where such a block stands counts as an FEC packet
  // when an FEC packet of the block shows the block's size, or once `settled` says it will not
  // come (the NACK list gave up: FEC packets are never sent again).
  bool PopComplete(AssembledFrame* out, const Settled& settled = Settled());

  // Whether the head picture is incomplete while packets beyond it are waiting.
  bool HeadBlocked(const Settled& settled = Settled()) const;
  // The missing number the head waits for (only meaningful when HeadBlocked).
  int64_t HeadFirstMissing(const Settled& settled = Settled()) const;

  enum DropResult {
    kNothingToDrop = 0,  // no packet that provably starts a picture is there yet
    kDroppedPicture,     // media packets of the head picture were given up
    kSkippedGap,         // only FEC numbers lay before the next picture (or missing ones whose
                         // kind is unknown: a whole lost picture then shows at the decoder)
  };
  // Gives up the head: skips to the next packet that provably starts a picture and drops
  // everything before it. An overfull buffer with no picture start in it is emptied, and the
  // assembler waits for a picture start again as at the beginning.
  DropResult DropHead();

  // Whether the buffer outgrew a bound (the owner then drops the head).
  bool Overfull() const { return packets_.size() > max_packets_ || bytes_ > max_bytes_; }
  bool started() const { return started_; }
  int64_t next_seq() const { return next_; }
  size_t buffered() const { return packets_.size(); }
  size_t buffered_bytes() const { return bytes_; }

 private:
  enum WalkState { kEmpty, kArriving, kComplete, kBlocked };
  struct Walk {
    WalkState state = kEmpty;
    int64_t first = 0;        // the picture's first media packet
    int64_t last = 0;         // its marker packet (kComplete)
    int64_t stop_seq = 0;     // where the walk stopped (kBlocked: the missing number)
    int64_t group_first = 0;  // first media packet of the picture's last FEC group
  };
  // How many FEC packets follow the group [group_first, group_last], from the FEC packets of it
  // that arrived; 0 when none shows it.
  int FecBlockSize(int64_t group_first, int64_t group_last) const;
  // Whether a picture of `timestamp` follows the last one so closely that no picture can have
  // been lost between them (the step is below twice the shortest step seen).
  bool NoPictureBetween(uint32_t timestamp) const;
  // Follows the head picture from next_ over FEC places to its marker.
  Walk WalkHead(const Settled& settled) const;
  bool IsStart(std::map<int64_t, MediaPacket>::const_iterator it) const;
  bool FindStart(int64_t after, int64_t* start) const;
  void EraseBefore(int64_t seq);
  void Erase(std::map<int64_t, MediaPacket>::iterator first,
             std::map<int64_t, MediaPacket>::iterator last);

  size_t max_packets_;
  size_t max_bytes_;
  size_t bytes_ = 0;  // payload bytes buffered
  bool started_ = false;
  int64_t next_ = 0;               // sequence number where the next picture begins
  int64_t last_group_first_ = -1;  // the last picture's last FEC group began here (-1: unknown)
  bool have_last_timestamp_ = false;
  uint32_t last_timestamp_ = 0;  // of the last picture taken
  uint32_t min_step_ = 0;        // shortest timestamp step between two pictures taken
  std::map<int64_t, MediaPacket> packets_;
};

// Whether an Annex-B unit holds an IDR slice (NAL type 5).
bool AnnexBHasIdr(const uint8_t* data, size_t length);
