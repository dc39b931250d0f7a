/*
 * Keeps recent media and FEC packets keyed by unwrapped sequence number and rebuilds a media
 * packet whenever an FEC packet lacks exactly one of those it protects. Each insert ends with
 * Expire, which trims both maps first by the sequence window, then by the byte bound; bytes_
 * follows every insert and erase in either map.
 */
#include "tools/box/ulpfec_receiver.h"

#include "engine/rtp_rtcp/byte_io.h"
#include "engine/rtp_rtcp/rtp_packet.h"
#include "engine/rtp_rtcp/ulpfec.h"

int64_t UnwrapNear(uint16_t seq, int64_t reference) {
  // Reading the 16-bit difference as signed picks the value within 32768 of the reference:
  // reference 65540 (low bits 4) and seq 2 give delta -2, so 65538.
  int16_t delta =
      static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(reference)));
  return reference + delta;
}

void UlpfecReceiver::AddMedia(int64_t unwrapped, const uint8_t* packet, size_t length) {
  if (length < engine::kRtpFixedHeaderSize) return;
  // A packet at or behind the window's edge is ignored, so a late arrival cannot bring back a
  // number already expired.
  if (newest_ >= 0 && unwrapped <= newest_ - window_) return;
  auto inserted = media_.emplace(unwrapped, std::vector<uint8_t>(packet, packet + length));
  // A duplicate number keeps the first copy and adds no bytes.
  if (inserted.second) bytes_ += length;
  if (unwrapped > newest_) newest_ = unwrapped;
  Expire();
}

int UlpfecReceiver::AddFec(int64_t unwrapped_seq, uint32_t ssrc, const uint8_t* fec,
                           size_t length) {
  engine::FecHeader header;
  if (fec == nullptr || !engine::ParseFecHeader(fec, length, &header)) return -1;
  FecPacket packet;
  packet.ssrc = ssrc;
  int64_t base = UnwrapNear(header.sequence_base, unwrapped_seq);
  // A long mask covers 48 numbers from the base, a short one 16; only numbers whose bit is set are
  // recorded.
  int bits = header.long_mask ? 48 : 16;
  for (int i = 0; i < bits; ++i) {
    if (engine::FecProtects(header, static_cast<uint16_t>(header.sequence_base + i))) {
      packet.protected_seqs.push_back(base + i);
    }
  }
  if (packet.protected_seqs.empty()) return -1;
  packet.payload.assign(fec, fec + length);
  if (unwrapped_seq > newest_) newest_ = unwrapped_seq;
  fec_.emplace(unwrapped_seq, std::move(packet));
  bytes_ += length;
  Expire();
  return 0;
}

int UlpfecReceiver::TryRecover(const FecPacket& fec, std::vector<uint8_t>* rebuilt,
                               int64_t* seq) const {
  engine::PacketView views[engine::kMaxFecMediaPackets];
  size_t count = 0;
  int missing = 0;
  for (int64_t s : fec.protected_seqs) {
    auto it = media_.find(s);
    if (it == media_.end()) {
      ++missing;
      *seq = s;
    } else if (count < engine::kMaxFecMediaPackets) {
      views[count++] = {it->second.data(), it->second.size()};
    }
  }
  if (missing == 0) return 0;
  if (missing > 1) return -1;
  rebuilt->resize(engine::kMaxRtpPacketSize);
  size_t length = engine::RecoverMediaPacket(fec.payload.data(), fec.payload.size(), views, count,
                                             fec.ssrc, rebuilt->data(), rebuilt->size());
  if (length < engine::kRtpFixedHeaderSize) return -1;
  rebuilt->resize(length);
  return 1;
}

void UlpfecReceiver::Recover(std::vector<std::vector<uint8_t>>* out) {
  bool progress = true;
  while (progress) {
    progress = false;
    for (auto it = fec_.begin(); it != fec_.end();) {
      std::vector<uint8_t> rebuilt;
      int64_t seq = 0;
      int result = TryRecover(it->second, &rebuilt, &seq);
      if (result < 0) {
        ++it;
        continue;
      }
      if (result > 0) {
        // The rebuilt packet joins media_ so it can complete another FEC packet's set; the outer
        // loop repeats until a whole pass rebuilds nothing.
        if (media_.emplace(seq, rebuilt).second) bytes_ += rebuilt.size();
        out->push_back(std::move(rebuilt));
        progress = true;
      }
      // An FEC packet with nothing missing, or one just used, is spent and dropped; one still
      // missing two or more stays for later arrivals.
      bytes_ -= it->second.payload.size();
      it = fec_.erase(it);
    }
  }
}

void UlpfecReceiver::Expire() {
  int64_t oldest = newest_ - window_;
  while (!media_.empty() && media_.begin()->first < oldest) EraseOldestMedia();
  while (!fec_.empty() && fec_.begin()->first < oldest) EraseOldestFec();
  // Over the byte bound the oldest packet goes first, media or FEC.
  while (bytes_ > max_bytes_ && !(media_.empty() && fec_.empty())) {
    // On equal numbers the media packet goes first.
    bool media_older =
        fec_.empty() || (!media_.empty() && media_.begin()->first <= fec_.begin()->first);
    if (media_older) {
      EraseOldestMedia();
    } else {
      EraseOldestFec();
    }
  }
}

void UlpfecReceiver::EraseOldestMedia() {
  bytes_ -= media_.begin()->second.size();
  media_.erase(media_.begin());
}

void UlpfecReceiver::EraseOldestFec() {
  bytes_ -= fec_.begin()->second.payload.size();
  fec_.erase(fec_.begin());
}
