#include "tools/box/frame_assembler.h"

#include <utility>

#include "engine/rtp_rtcp/ulpfec.h"

int FrameAssembler::Insert(int64_t unwrapped, MediaPacket packet) {
  if (started_ && unwrapped < next_) return 0;
  auto inserted = packets_.emplace(unwrapped, std::move(packet));
  if (!inserted.second) return 0;
  if (!started_) {
    int64_t start = 0;
    if (FindStart(packets_.begin()->first - 1, &start)) {
      started_ = true;
      next_ = start;
      EraseBefore(start);
    }
  }
  return 1;
}

bool FrameAssembler::IsStart(std::map<int64_t, MediaPacket>::const_iterator it) const {
  if (!it->second.is_media) return false;
  if (it->second.first_of_picture()) return true;
  if (it->second.has_property) return false;
  if (it == packets_.begin()) return false;
  auto prev = std::prev(it);
  if (prev->first != it->first - 1) return false;
  return !prev->second.is_media || prev->second.marker ||
         prev->second.timestamp != it->second.timestamp;
}

bool FrameAssembler::FindStart(int64_t after, int64_t* start) const {
  for (auto it = packets_.upper_bound(after); it != packets_.end(); ++it) {
    if (IsStart(it)) {
      *start = it->first;
      return true;
    }
  }
  return false;
}

void FrameAssembler::EraseBefore(int64_t seq) {
  packets_.erase(packets_.begin(), packets_.lower_bound(seq));
}

FrameAssembler::Walk FrameAssembler::WalkHead(const Settled& settled) const {
  Walk walk;
  if (!started_) return walk;
  int64_t s = next_;
  auto it = packets_.lower_bound(next_);
  while (it != packets_.end() && it->first == s && !it->second.is_media) ++it, ++s;
  walk.stop_seq = s;
  if (it == packets_.end()) return walk;  // nothing beyond the places
  if (it->first != s) {
    walk.state = kBlocked;  // a gap before the picture's first media packet
    return walk;
  }
  walk.first = it->first;
  uint32_t timestamp = it->second.timestamp;
  size_t media_in_group = 0;
  bool in_fec_block = false;
  int block_count = 0;  // numbers taken as FEC in the current block
  int block_size = 0;   // the block's length when an FEC packet of it showed it
  while (true) {
    walk.stop_seq = s;
    if (it == packets_.end()) {
      walk.state = kArriving;
      return walk;
    }
    if (it->first == s) {
      const MediaPacket& packet = it->second;
      if (!packet.is_media) {
        if (!in_fec_block) block_count = block_size = 0;
        in_fec_block = true;
        media_in_group = 0;
        ++block_count;
        if (packet.fec_block_size > 0) block_size = packet.fec_block_size;
      } else if (packet.timestamp != timestamp) {
        walk.state = kBlocked;  // the marker went missing: the picture cannot be cut off
        return walk;
      } else {
        in_fec_block = false;
        ++media_in_group;
        if (packet.marker) {
          walk.state = kComplete;
          walk.last = s;
          return walk;
        }
      }
      ++it;
      ++s;
      continue;
    }
    // `s` is missing and something lies beyond it. After a full FEC group the sender puts the
    // group's FEC packets, which are never sent again: a number there that the NACK list has
    // settled was an FEC packet. Anywhere else a missing number is picture data.
    bool fec_position = (in_fec_block && (block_size == 0 || block_count < block_size)) ||
                        media_in_group == engine::kMaxFecMediaPackets;
    if (fec_position && settled && settled(s)) {
      if (!in_fec_block) block_count = block_size = 0;
      in_fec_block = true;
      media_in_group = 0;
      ++block_count;
      ++s;
      continue;
    }
    walk.state = kBlocked;
    return walk;
  }
}

bool FrameAssembler::PopComplete(AssembledFrame* out, const Settled& settled) {
  Walk walk = WalkHead(settled);
  if (walk.state != kComplete) return false;
  auto head = packets_.find(walk.first);
  auto end = packets_.upper_bound(walk.last);
  *out = AssembledFrame();
  out->timestamp = head->second.timestamp;
  out->has_property = head->second.has_property;
  out->property = head->second.property;
  out->first_seq = walk.first;
  out->last_seq = walk.last;
  out->first_arrival_ms = head->second.arrival_ms;
  size_t bytes = 0;
  for (auto p = head; p != end; ++p) bytes += p->second.payload.size();
  out->annexb.reserve(bytes);
  for (auto p = head; p != end; ++p) {
    const MediaPacket& packet = p->second;
    if (!packet.is_media) continue;
    out->annexb.insert(out->annexb.end(), packet.payload.begin(), packet.payload.end());
    out->used_fec |= packet.origin == PacketOrigin::kRecoveredFec;
    out->used_nack |= packet.origin == PacketOrigin::kRetransmitted;
    if (packet.arrival_ms > out->complete_ms) out->complete_ms = packet.arrival_ms;
    if (packet.arrival_ms < out->first_arrival_ms) out->first_arrival_ms = packet.arrival_ms;
    ++out->packets;
  }
  out->key = out->has_property ? (out->property & kPropertyKeyBit) != 0
                               : AnnexBHasIdr(out->annexb.data(), out->annexb.size());
  next_ = walk.last + 1;
  packets_.erase(packets_.begin(), end);
  return true;
}

bool FrameAssembler::HeadBlocked(const Settled& settled) const {
  return WalkHead(settled).state == kBlocked;
}

int64_t FrameAssembler::HeadFirstMissing(const Settled& settled) const {
  return WalkHead(settled).stop_seq;
}

FrameAssembler::DropResult FrameAssembler::DropHead() {
  if (!started_) return kNothingToDrop;
  int64_t start = 0;
  if (!FindStart(next_, &start)) return kNothingToDrop;
  // Between the last picture and `start`: its FEC block, then whatever was lost. More numbers
  // than the block holds (when an FEC packet showed its size) mean a whole picture was lost.
  bool had_media = false;
  int block_size = 0;
  for (auto it = packets_.lower_bound(next_); it != packets_.end() && it->first < start; ++it) {
    had_media |= it->second.is_media;
    if (!it->second.is_media && it->second.fec_block_size > 0) {
      block_size = it->second.fec_block_size;
    }
  }
  bool lost_picture = had_media || (block_size > 0 && start - next_ > block_size);
  next_ = start;
  EraseBefore(start);
  return lost_picture ? kDroppedPicture : kSkippedGap;
}

bool AnnexBHasIdr(const uint8_t* data, size_t length) {
  for (size_t i = 0; i + 3 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if ((data[i + 3] & 0x1F) == 5) return true;
      i += 2;
    }
  }
  return false;
}
