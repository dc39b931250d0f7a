#include "tools/box/frame_assembler.h"

#include <algorithm>
#include <utility>

#include "engine/rtp_rtcp/ulpfec.h"

int FrameAssembler::Insert(int64_t unwrapped, MediaPacket packet) {
  if (started_ && unwrapped < next_) return 0;
  auto inserted = packets_.emplace(unwrapped, std::move(packet));
  if (!inserted.second) return 0;
  bytes_ += inserted.first->second.payload.size();
  if (!started_) {
    int64_t start = 0;
    if (FindStart(packets_.begin()->first - 1, &start)) {
      started_ = true;
      next_ = start;
      EraseBefore(start);
    } else {
      // Still no picture start: keep the newest only.
      while (packets_.size() > 1 && Overfull())
        Erase(packets_.begin(), std::next(packets_.begin()));
    }
  }
  return 1;
}

void FrameAssembler::Erase(std::map<int64_t, MediaPacket>::iterator first,
                           std::map<int64_t, MediaPacket>::iterator last) {
  for (auto it = first; it != last; ++it) bytes_ -= it->second.payload.size();
  packets_.erase(first, last);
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
  Erase(packets_.begin(), packets_.lower_bound(seq));
}

int FrameAssembler::FecBlockSize(int64_t group_first, int64_t group_last) const {
  if (group_first < 0 || group_last < group_first) return 0;
  int64_t n = group_last - group_first + 1;
  // The group's FEC packets follow it directly; look at those that arrived.
  auto end = packets_.upper_bound(group_last + engine::kMaxFecMediaPackets);
  for (auto it = packets_.upper_bound(group_last); it != end; ++it) {
    const MediaPacket& p = it->second;
    if (p.is_media || p.fec_base < group_first || p.fec_base > group_last) continue;
    if (p.fec_stride > 0) return p.fec_stride;
    // One protected packet: with c FEC packets, packet k exists (c >= k + 1) and covers
    // nothing beyond k (c >= n - k), and c never exceeds n. Exact when the bounds meet.
    int64_t k = p.fec_base - group_first;
    if (std::max(n - k, k + 1) == n) return static_cast<int>(n);
  }
  return 0;
}

bool FrameAssembler::NoPictureBetween(uint32_t timestamp) const {
  // Another picture would need two steps, each at least the shortest one seen so far.
  uint32_t step = timestamp - last_timestamp_;
  return have_last_timestamp_ && min_step_ > 0 && step > 0 && step < 2 * min_step_;
}

FrameAssembler::Walk FrameAssembler::WalkHead(const Settled& settled) const {
  Walk walk;
  if (!started_) return walk;
  // First the FEC block of the last picture's last group: its places, and missing numbers
  // within its size when an FEC packet showed the size.
  int block = FecBlockSize(last_group_first_, next_ - 1);
  int64_t s = next_;
  auto it = packets_.lower_bound(next_);
  for (int j = 0; it != packets_.end(); ++j, ++s) {
    if (it->first == s && !it->second.is_media) {
      ++it;
    } else if (it->first == s || j >= block) {
      break;
    }
  }
  // Missing numbers before a picture start whose timestamp leaves no room for another picture
  // since the last one: they were FEC packets.
  if (it != packets_.end() && it->first != s && IsStart(it) &&
      NoPictureBetween(it->second.timestamp)) {
    s = it->first;
  }
  walk.stop_seq = s;
  if (it == packets_.end()) return walk;  // nothing beyond the places
  if (it->first != s) {
    walk.state = kBlocked;  // a gap before the picture's first media packet
    return walk;
  }
  walk.first = it->first;
  walk.group_first = it->first;
  uint32_t timestamp = it->second.timestamp;
  int64_t media_in_group = 0;
  int64_t block_index = -1;  // position in the FEC block after a full group (-1: in the group)
  block = 0;
  while (true) {
    walk.stop_seq = s;
    if (it == packets_.end()) {
      walk.state = kArriving;
      return walk;
    }
    bool present = it->first == s;
    if (present && it->second.is_media) {
      const MediaPacket& packet = it->second;
      if (packet.timestamp != timestamp) {
        walk.state = kBlocked;  // the marker went missing: the picture cannot be cut off
        return walk;
      }
      if (block_index >= 0) walk.group_first = s;  // a new group begins after the block
      block_index = -1;
      if (++media_in_group == static_cast<int64_t>(engine::kMaxFecMediaPackets)) {
        // A full group: the sender puts the group's FEC packets right after it.
        block_index = 0;
        media_in_group = 0;
        block = FecBlockSize(s - engine::kMaxFecMediaPackets + 1, s);
      }
      if (packet.marker) {
        walk.state = kComplete;
        walk.last = s;
        return walk;
      }
      ++it;
      ++s;
      continue;
    }
    if (present) {  // an FEC place
      if (block_index >= 0) ++block_index;
      ++it;
      ++s;
      continue;
    }
    // `s` is missing and something lies beyond it. In the FEC block after a full group it is
    // an FEC packet (never sent again) when the block's size says so, or once the NACK list has
    // given up on it; anywhere else it is picture data.
    bool fec = block_index >= 0 && (block > 0 ? block_index < block : settled && settled(s));
    if (!fec) {
      walk.state = kBlocked;
      return walk;
    }
    ++block_index;
    ++s;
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
  last_group_first_ = walk.group_first;
  if (have_last_timestamp_) {
    uint32_t step = out->timestamp - last_timestamp_;
    if (step > 0 && step < 0x80000000u && (min_step_ == 0 || step < min_step_)) min_step_ = step;
  }
  have_last_timestamp_ = true;
  last_timestamp_ = out->timestamp;
  // Keep the FEC places that follow: they tell the next walk the size of this picture's block.
  Erase(packets_.begin(), end);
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
  if (!FindStart(next_, &start)) {
    if (!Overfull()) return kNothingToDrop;
    // Nothing buffered starts a picture, yet it fills the buffer: give it all up and wait for
    // a picture start, as at the beginning.
    bool had_media = false;
    for (const auto& entry : packets_) had_media |= entry.second.is_media;
    next_ = packets_.rbegin()->first + 1;
    started_ = false;
    last_group_first_ = -1;
    have_last_timestamp_ = false;
    Erase(packets_.begin(), packets_.end());
    return had_media ? kDroppedPicture : kSkippedGap;
  }
  // Between the last picture and `start`: its FEC block, then whatever was lost. More numbers
  // than the block holds (when an FEC packet showed its size) mean a whole picture was lost.
  bool had_media = false;
  for (auto it = packets_.lower_bound(next_); it != packets_.end() && it->first < start; ++it) {
    had_media |= it->second.is_media;
  }
  int block_size = FecBlockSize(last_group_first_, next_ - 1);
  bool lost_picture = had_media || (block_size > 0 && start - next_ > block_size);
  next_ = start;
  last_group_first_ = -1;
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
