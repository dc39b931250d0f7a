#include "tools/box/frame_assembler.h"

#include <utility>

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

std::map<int64_t, MediaPacket>::iterator FrameAssembler::SkipFecPlaces() {
  auto it = packets_.find(next_);
  while (it != packets_.end() && it->first == next_ && !it->second.is_media) {
    it = packets_.erase(it);
    ++next_;
  }
  return it != packets_.end() && it->first == next_ ? it : packets_.end();
}

bool FrameAssembler::PopComplete(AssembledFrame* out) {
  if (!started_) return false;
  auto head = SkipFecPlaces();
  if (head == packets_.end()) return false;
  uint32_t timestamp = head->second.timestamp;
  int64_t expected = next_;
  auto it = head;
  for (; it != packets_.end() && it->first == expected; ++it, ++expected) {
    // A picture without its marker cannot be cut off from what follows it.
    if (!it->second.is_media || it->second.timestamp != timestamp) return false;
    if (it->second.marker) break;
  }
  if (it == packets_.end() || it->first != expected) return false;

  auto end = std::next(it);
  *out = AssembledFrame();
  out->timestamp = timestamp;
  out->has_property = head->second.has_property;
  out->property = head->second.property;
  out->first_seq = next_;
  out->last_seq = it->first;
  out->first_arrival_ms = head->second.arrival_ms;
  size_t bytes = 0;
  for (auto p = head; p != end; ++p) bytes += p->second.payload.size();
  out->annexb.reserve(bytes);
  for (auto p = head; p != end; ++p) {
    const MediaPacket& packet = p->second;
    out->annexb.insert(out->annexb.end(), packet.payload.begin(), packet.payload.end());
    out->used_fec |= packet.origin == PacketOrigin::kRecoveredFec;
    out->used_nack |= packet.origin == PacketOrigin::kRetransmitted;
    if (packet.arrival_ms > out->complete_ms) out->complete_ms = packet.arrival_ms;
    if (packet.arrival_ms < out->first_arrival_ms) out->first_arrival_ms = packet.arrival_ms;
    ++out->packets;
  }
  out->key = out->has_property ? (out->property & kPropertyKeyBit) != 0
                               : AnnexBHasIdr(out->annexb.data(), out->annexb.size());
  next_ = it->first + 1;
  packets_.erase(head, end);
  return true;
}

bool FrameAssembler::HeadBlocked() const {
  if (!started_) return false;
  int64_t expected = next_;
  auto it = packets_.lower_bound(next_);
  while (it != packets_.end() && it->first == expected && !it->second.is_media) {
    ++it;
    ++expected;
  }
  if (it == packets_.end()) return false;  // nothing waits beyond the head
  if (it->first != expected) return true;  // a gap with packets beyond it
  uint32_t timestamp = it->second.timestamp;
  for (; it != packets_.end(); ++it, ++expected) {
    if (it->first != expected || !it->second.is_media || it->second.timestamp != timestamp) {
      return true;
    }
    if (it->second.marker) return false;  // complete: PopComplete takes it
  }
  return false;  // the head is still arriving and nothing lies beyond it
}

int64_t FrameAssembler::HeadFirstMissing() const {
  int64_t expected = next_;
  for (auto it = packets_.find(next_); it != packets_.end() && it->first == expected; ++it) {
    ++expected;
  }
  return expected;
}

FrameAssembler::DropResult FrameAssembler::DropHead() {
  if (!started_) return kNothingToDrop;
  int64_t start = 0;
  if (!FindStart(next_, &start)) return kNothingToDrop;
  bool had_media = false;
  for (auto it = packets_.lower_bound(next_); it != packets_.end() && it->first < start; ++it) {
    had_media |= it->second.is_media;
  }
  next_ = start;
  EraseBefore(start);
  return had_media ? kDroppedPicture : kSkippedGap;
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
