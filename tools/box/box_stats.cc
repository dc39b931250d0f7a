/*
 * Records distinct frame-property values and renders receiver statistics as one JSON line.
 * StatsJsonLine takes two BoxStats snapshots: fps and bitrate come from their difference over
 * interval_s, and every other field is the newer snapshot's running total.
 */
#include "tools/box/box_stats.h"

#include <cstdio>

void FramePropertyRecord::Add(uint32_t value) {
  // A value already held returns before the room check, so a full record counts only new values as
  // unrecorded.
  if (count(value) != 0) return;
  if (size_ == kCapacity) {
    ++unrecorded_;
    return;
  }
  values_[size_++] = value;
}

// A linear search over at most kCapacity entries; like a set's count, the result is 0 or 1.
size_t FramePropertyRecord::count(uint32_t value) const {
  for (size_t i = 0; i < size_; ++i) {
    if (values_[i] == value) return 1;
  }
  return 0;
}

std::string StatsJsonLine(double seconds, const BoxStats& now, const BoxStats& before,
                          double interval_s) {
  // A zero or negative interval is treated as one second, so the rates never divide by zero.
  if (interval_s <= 0) interval_s = 1;
  double fps = (now.pictures - before.pictures) / interval_s;
  // Bytes to kilobits per second: 250000 bytes over 2 s gives 250000 * 8 / 1000 / 2 = 1000.
  double kbps = (now.rtp_bytes - before.rtp_bytes) * 8.0 / 1000.0 / interval_s;
  char line[768];
  // snprintf truncates at the buffer size rather than writing past it.
  snprintf(line, sizeof(line),
           "{\"t\":%.1f,\"ssrc\":%u,\"width\":%d,\"height\":%d,\"pictures\":%lld,\"fps\":%.1f,"
           "\"bitrate_kbps\":%.1f,\"packets\":%lld,\"packets_lost\":%lld,"
           "\"recovered_fec\":%lld,\"recovered_nack\":%lld,\"frames_complete\":%lld,"
           "\"frames_fec\":%lld,\"frames_nack\":%lld,\"frames_lost\":%lld,"
           "\"frames_skipped\":%lld,\"key_frames\":%lld,\"decode_errors\":%lld,"
           "\"nacks\":%lld,\"nacked_seqs\":%lld,\"plis\":%lld,\"remb_bps\":%u,\"rtt_ms\":%d,"
           "\"malformed_rtcp\":%lld}",
           seconds, now.ssrc, now.width, now.height, static_cast<long long>(now.pictures), fps,
           kbps, static_cast<long long>(now.media_packets),
           static_cast<long long>(now.packets_lost), static_cast<long long>(now.recovered_fec),
           static_cast<long long>(now.recovered_nack), static_cast<long long>(now.frames_complete),
           static_cast<long long>(now.frames_fec), static_cast<long long>(now.frames_nack),
           static_cast<long long>(now.frames_lost), static_cast<long long>(now.frames_skipped),
           static_cast<long long>(now.key_frames), static_cast<long long>(now.decode_errors),
           static_cast<long long>(now.nack_packets), static_cast<long long>(now.nacked_seqs),
           static_cast<long long>(now.plis), now.last_remb_bps, now.rtt_ms,
           static_cast<long long>(now.malformed_rtcp));
  return line;
}
