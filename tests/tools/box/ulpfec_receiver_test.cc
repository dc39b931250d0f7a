// ULPFEC recovery at the box, against FEC packets made by the sender's generator.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/rtp_rtcp/rtp_packet.h"
#include "engine/rtp_rtcp/ulpfec.h"
#include "tools/box/ulpfec_receiver.h"

namespace {

// Checks that UlpfecReceiver rebuilds lost media packets from FEC payloads made by
// engine::GenerateFecPayload over the same packets. Each test feeds media through AddMedia and FEC
// through AddFec, both keyed by an int64 index, then calls Recover and compares the output byte
// for byte. fec_kept, media_kept and bytes_kept show what the receiver still holds: a spent FEC
// packet, a byte cap that drops the oldest packets first, and a sequence window that ages packets
// out.
constexpr uint32_t kSsrc = 0x5A5A5A5A;

// A plain media packet (header with the frame-property element, payload of `length` bytes).
std::vector<uint8_t> MediaPacketBytes(uint16_t seq, uint32_t timestamp, bool marker,
                                      size_t length) {
  // Builds a real header, so a rebuilt packet must match the original in marker, timestamp,
  // sequence number and extension as well as in payload.
  engine::RtpHeader header;
  header.marker = marker;
  header.payload_type = 125;
  header.sequence_number = seq;
  header.timestamp = timestamp;
  header.ssrc = kSsrc;
  // The extension value depends on whether the sequence number is odd, so neighbouring packets
  // differ in their extension bytes too.
  header.frame_property = 0x493050 | (seq & 1 ? 0x8000 : 0);
  std::vector<uint8_t> packet(engine::kMaxRtpPacketSize);
  size_t used = engine::WriteRtpHeader(header, 4, packet.data(), packet.size());
  // Each payload byte is a function of sequence and position, truncated to 8 bits: for seq 100,
  // byte 0 is 3100 mod 256 = 28 and byte 1 is 3107 mod 256 = 35.
  for (size_t i = 0; i < length; ++i) packet[used + i] = static_cast<uint8_t>(seq * 31 + i * 7);
  // Trims the kMaxRtpPacketSize scratch buffer to header plus payload, so packets in a group have
  // different lengths.
  packet.resize(used + length);
  return packet;
}

std::vector<uint8_t> Fec(const std::vector<std::vector<uint8_t>>& protected_packets) {
  std::vector<engine::PacketView> views;
  for (const auto& p : protected_packets) views.push_back({p.data(), p.size()});
  std::vector<uint8_t> fec(2000);
  // The 2000-byte buffer is enough for the small groups used here; the FEC packet is then cut to
  // the length the generator reports.
  size_t length = engine::GenerateFecPayload(views.data(), views.size(), fec.data(), fec.size());
  fec.resize(length);
  return fec;
}

struct Group {
  std::vector<std::vector<uint8_t>> media;
  int64_t first;
  // `first` is int64 while the wire sequence wraps through the uint16 cast. For first_seq 65534
  // and i = 2 the receiver is given index 65536 while the header carries 0.
  Group(uint16_t first_seq, int count) : first(first_seq) {
    for (int i = 0; i < count; ++i) {
      uint16_t seq = static_cast<uint16_t>(first_seq + i);
      // Timestamps step by 3000 every two packets, odd indices carry the marker, and lengths grow
      // by 37. Five packets are 200, 237, 274, 311 and 348 bytes long.
      media.push_back(MediaPacketBytes(seq, 90000 + (i / 2) * 3000, i % 2 == 1, 200 + 37 * i));
    }
  }
};

TEST(UlpfecReceiverTest, RebuildsTheOneMissingPacketExactly) {
  struct Case {
    const char* name;
    uint16_t first_seq;
    int lost;
  };
  // "last, longest" loses the 348-byte packet, so its length must come out of the FEC. The wrap
  // cases lose wire seq 65535 and wire seq 1 (65534 + 3).
  const Case cases[] = {{"first", 100, 0},
                        {"middle", 100, 2},
                        {"last, longest", 100, 4},
                        {"across the wrap", 65534, 1},
                        {"after the wrap", 65534, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Group group(c.first_seq, 5);
    UlpfecReceiver receiver;
    for (int i = 0; i < 5; ++i) {
      if (i != c.lost) {
        receiver.AddMedia(group.first + i, group.media[i].data(), group.media[i].size());
      }
    }
    std::vector<uint8_t> fec = Fec(group.media);
    // The FEC index follows the five media indices; 0 means the payload was accepted.
    ASSERT_EQ(receiver.AddFec(group.first + 5, kSsrc, fec.data(), fec.size()), 0);
    std::vector<std::vector<uint8_t>> rebuilt;
    receiver.Recover(&rebuilt);
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_EQ(rebuilt[0], group.media[c.lost]);  // header, marker, extension and payload
    // Once it has rebuilt the one loss, the FEC packet is spent and dropped.
    EXPECT_EQ(receiver.fec_kept(), 0u);
  }
}

TEST(UlpfecReceiverTest, TwoMissingWaitForAnotherFecPacketThenChain) {
  // Indices 300 to 305, with 1 and 4 missing. With two losses the FEC over all six can rebuild
  // neither, so it stays kept.
  Group group(300, 6);
  UlpfecReceiver receiver;
  for (int i : {0, 2, 3, 5}) {
    receiver.AddMedia(group.first + i, group.media[i].data(), group.media[i].size());
  }
  std::vector<uint8_t> all = Fec(group.media);
  receiver.AddFec(306, kSsrc, all.data(), all.size());
  std::vector<std::vector<uint8_t>> rebuilt;
  receiver.Recover(&rebuilt);
  EXPECT_TRUE(rebuilt.empty());
  EXPECT_EQ(receiver.fec_kept(), 1u);

  // A second FEC packet over the first three rebuilds packet 1, which completes the first one.
  std::vector<uint8_t> head = Fec({group.media[0], group.media[1], group.media[2]});
  receiver.AddFec(307, kSsrc, head.data(), head.size());
  // `rebuilt` was still empty after the first call, so both entries come from this one. Packet 1
  // comes first, because rebuilding it is what leaves the six-packet FEC short of packet 4 only.
  receiver.Recover(&rebuilt);
  ASSERT_EQ(rebuilt.size(), 2u);
  EXPECT_EQ(rebuilt[0], group.media[1]);
  EXPECT_EQ(rebuilt[1], group.media[4]);
}

// With no loss the FEC packet has nothing to rebuild and is discarded rather than held.
TEST(UlpfecReceiverTest, NothingMissingSpendsTheFecPacket) {
  Group group(10, 3);
  UlpfecReceiver receiver;
  for (int i = 0; i < 3; ++i) {
    receiver.AddMedia(group.first + i, group.media[i].data(), group.media[i].size());
  }
  std::vector<uint8_t> fec = Fec(group.media);
  receiver.AddFec(13, kSsrc, fec.data(), fec.size());
  std::vector<std::vector<uint8_t>> rebuilt;
  receiver.Recover(&rebuilt);
  EXPECT_TRUE(rebuilt.empty());
  EXPECT_EQ(receiver.fec_kept(), 0u);
}

TEST(UlpfecReceiverTest, MalformedFecIsRefused) {
  Group group(10, 3);
  std::vector<uint8_t> fec = Fec(group.media);
  // Each variant alters one thing in a valid payload: cut to 17 bytes, one byte short, top bit of
  // byte 0 set, or bytes 12 to 17 zeroed. Each must return -1 and be kept nowhere.
  std::vector<uint8_t> truncated(fec.begin(), fec.begin() + 17);
  std::vector<uint8_t> short_payload(fec.begin(), fec.end() - 1);
  std::vector<uint8_t> extension_bit = fec;
  extension_bit[0] |= 0x80;
  std::vector<uint8_t> empty_mask = fec;
  for (int i = 12; i < 18; ++i) empty_mask[i] = 0;
  UlpfecReceiver receiver;
  for (const auto* bad : {&truncated, &short_payload, &extension_bit, &empty_mask}) {
    EXPECT_EQ(receiver.AddFec(13, kSsrc, bad->data(), bad->size()), -1);
  }
  EXPECT_EQ(receiver.AddFec(13, kSsrc, nullptr, 0), -1);
  EXPECT_EQ(receiver.fec_kept(), 0u);
}

// About 400 packets of 65000 bytes (roughly 26 MB) go into a 1 MiB cap, and bytes_kept must stay
// under the cap after every add. 1048576 / 65000 is about 16 packets, hence the check for more
// than 10.
TEST(UlpfecReceiverTest, BigPacketsAreBoundedByBytesOldestFirst) {
  constexpr size_t kMaxBytes = 1u << 20;
  UlpfecReceiver receiver(2048, kMaxBytes);
  std::vector<uint8_t> big(65000, 0x5A);
  // Media and FEC packets in turn, each near the largest datagram.
  for (int64_t seq = 0; seq < 400; ++seq) {
    if (seq % 2 == 0) {
      receiver.AddMedia(seq, big.data(), big.size());
    } else {
      std::vector<uint8_t> one = MediaPacketBytes(static_cast<uint16_t>(seq - 1), 1, true, 1000);
      std::vector<uint8_t> fec = Fec({one});
      fec.resize(big.size());  // parity of a longer packet
      ASSERT_EQ(receiver.AddFec(seq, kSsrc, fec.data(), fec.size()), 0);
    }
    ASSERT_LE(receiver.bytes_kept(), kMaxBytes);
  }
  EXPECT_GT(receiver.media_kept() + receiver.fec_kept(), 10u);
  // The newest are what stays: a small group just behind them is still rebuilt.
  Group group(400, 3);
  receiver.AddMedia(400, group.media[0].data(), group.media[0].size());
  receiver.AddMedia(402, group.media[2].data(), group.media[2].size());
  std::vector<uint8_t> fec = Fec(group.media);
  ASSERT_EQ(receiver.AddFec(403, kSsrc, fec.data(), fec.size()), 0);
  std::vector<std::vector<uint8_t>> rebuilt;
  receiver.Recover(&rebuilt);
  ASSERT_EQ(rebuilt.size(), 1u);
  EXPECT_EQ(rebuilt[0], group.media[1]);
}

TEST(UlpfecReceiverTest, OldPacketsLeaveTheWindow) {
  UlpfecReceiver receiver(100);
  Group group(0, 2);
  receiver.AddMedia(0, group.media[0].data(), group.media[0].size());
  std::vector<uint8_t> fec = Fec(group.media);
  receiver.AddFec(2, kSsrc, fec.data(), fec.size());
  std::vector<uint8_t> late = MediaPacketBytes(500, 1, true, 10);
  // Index 500 lies more than 100 past 0 and 2, so both earlier packets leave the window and only
  // this one stays.
  receiver.AddMedia(500, late.data(), late.size());
  EXPECT_EQ(receiver.media_kept(), 1u);
  EXPECT_EQ(receiver.fec_kept(), 0u);
}

}  // namespace
