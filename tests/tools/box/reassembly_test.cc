// The box's reorder buffer and NACK list, fed packet by packet with made-up times.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/box/frame_assembler.h"
#include "tools/box/media_packet.h"
#include "tools/box/nack_list.h"

namespace {

// A picture's packet: payload "<timestamp>:<index>" so the assembled unit shows its order.
MediaPacket Piece(uint16_t seq, uint32_t timestamp, int index, int count, bool with_property) {
  MediaPacket p;
  p.seq = seq;
  p.timestamp = timestamp;
  p.marker = index == count - 1;
  p.has_property = with_property;
  p.property = 0x400050 | (index == 0 ? kPropertyFirstBit : 0);
  std::string text = std::to_string(timestamp) + ":" + std::to_string(index) + ";";
  p.payload.assign(text.begin(), text.end());
  return p;
}

MediaPacket FecPlace(uint16_t seq, uint32_t timestamp, int64_t base = -1, int stride = 0) {
  MediaPacket p;
  p.seq = seq;
  p.timestamp = timestamp;
  p.is_media = false;
  p.fec_base = base;
  p.fec_stride = stride;
  return p;
}

std::string Text(const AssembledFrame& frame) {
  return std::string(frame.annexb.begin(), frame.annexb.end());
}

// Three pictures of 3, 1 and 2 packets with one FEC packet after the first, starting at
// `first_seq` (wrapping where it does).
struct Stream {
  std::vector<std::pair<uint16_t, MediaPacket>> packets;
  explicit Stream(uint16_t first_seq, bool with_property) {
    uint16_t s = first_seq;
    for (int i = 0; i < 3; ++i) packets.emplace_back(s, Piece(s, 1000, i, 3, with_property)), ++s;
    packets.emplace_back(s, FecPlace(s, 1000, first_seq, 1)), ++s;
    packets.emplace_back(s, Piece(s, 4000, 0, 1, with_property)), ++s;
    for (int i = 0; i < 2; ++i) packets.emplace_back(s, Piece(s, 7000, i, 2, with_property)), ++s;
  }
};

// An assembler that has already passed one single-packet picture just before `first_seq`, as
// in a running stream (at the very start it waits for a packet that provably starts a picture).
FrameAssembler Running(uint16_t first_seq, SeqUnwrapper* unwrapper) {
  FrameAssembler assembler;
  uint16_t seq = static_cast<uint16_t>(first_seq - 1);
  assembler.Insert(unwrapper->Unwrap(seq), Piece(seq, 0, 0, 1, true));
  AssembledFrame frame;
  EXPECT_TRUE(assembler.PopComplete(&frame));
  return assembler;
}

std::vector<std::string> Feed(uint16_t first_seq,
                              const std::vector<std::pair<uint16_t, MediaPacket>>& packets) {
  SeqUnwrapper unwrapper;
  FrameAssembler assembler = Running(first_seq, &unwrapper);
  std::vector<std::string> out;
  for (const auto& p : packets) {
    assembler.Insert(unwrapper.Unwrap(p.first), p.second);
    AssembledFrame frame;
    while (assembler.PopComplete(&frame)) out.push_back(Text(frame));
  }
  return out;
}

const std::vector<std::string> kAllThree = {"1000:0;1000:1;1000:2;", "4000:0;", "7000:0;7000:1;"};

TEST(FrameAssemblerTest, PicturesLeaveInOrderWhateverTheArrivalOrder) {
  struct Case {
    const char* name;
    uint16_t first_seq;
    bool with_property;
    std::vector<int> order;  // indexes into the stream's packets
  };
  const Case cases[] = {
      {"in order", 100, true, {0, 1, 2, 3, 4, 5, 6}},
      {"reversed", 100, true, {6, 5, 4, 3, 2, 1, 0}},
      {"wrap at 65535", 65533, true, {0, 1, 2, 3, 4, 5, 6}},
      {"wrap, shuffled", 65534, true, {2, 0, 6, 4, 1, 5, 3}},
      {"no frame-property element", 100, false, {0, 1, 2, 3, 4, 5, 6}},
      {"duplicates", 100, true, {0, 0, 1, 2, 2, 3, 4, 4, 5, 6, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream stream(c.first_seq, c.with_property);
    std::vector<std::pair<uint16_t, MediaPacket>> packets;
    for (int i : c.order) packets.push_back(stream.packets[i]);
    EXPECT_EQ(Feed(c.first_seq, packets), kAllThree);
  }
}

TEST(FrameAssemblerTest, FrameRecordsKeyOriginAndTimes) {
  FrameAssembler assembler;
  MediaPacket a = Piece(10, 90, 0, 2, true);
  a.property |= kPropertyKeyBit;
  a.arrival_ms = 5;
  MediaPacket b = Piece(11, 90, 1, 2, true);
  b.origin = PacketOrigin::kRecoveredFec;
  b.arrival_ms = 9;
  assembler.Insert(10, a);
  assembler.Insert(11, b);
  AssembledFrame frame;
  ASSERT_TRUE(assembler.PopComplete(&frame));
  EXPECT_TRUE(frame.key);
  EXPECT_TRUE(frame.used_fec);
  EXPECT_FALSE(frame.used_nack);
  EXPECT_EQ(frame.packets, 2);
  EXPECT_EQ(frame.first_arrival_ms, 5);
  EXPECT_EQ(frame.complete_ms, 9);
}

TEST(FrameAssemblerTest, MissingPacketBlocksUntilItArrivesOrTheHeadIsDropped) {
  Stream stream(500, true);
  SeqUnwrapper unwrapper;
  FrameAssembler assembler = Running(500, &unwrapper);
  AssembledFrame frame;
  // The second packet of the first picture is missing.
  for (int i : {0, 2, 3, 4, 5, 6})
    assembler.Insert(stream.packets[i].first, stream.packets[i].second);
  EXPECT_FALSE(assembler.PopComplete(&frame));
  EXPECT_TRUE(assembler.HeadBlocked());
  EXPECT_EQ(assembler.HeadFirstMissing(), 501);

  // It arrives late: everything flows.
  FrameAssembler late = assembler;
  late.Insert(501, stream.packets[1].second);
  std::vector<std::string> out;
  while (late.PopComplete(&frame)) out.push_back(Text(frame));
  EXPECT_EQ(out, kAllThree);

  // It never arrives: dropping the head gives up exactly the first picture.
  EXPECT_EQ(assembler.DropHead(), FrameAssembler::kDroppedPicture);
  out.clear();
  while (assembler.PopComplete(&frame)) out.push_back(Text(frame));
  EXPECT_EQ(out, std::vector<std::string>(kAllThree.begin() + 1, kAllThree.end()));
  EXPECT_EQ(assembler.buffered(), 0u);
}

TEST(FrameAssemblerTest, LostFecPacketIsAGapNotAPicture) {
  Stream stream(700, true);
  SeqUnwrapper unwrapper;
  FrameAssembler assembler = Running(700, &unwrapper);
  AssembledFrame frame;
  for (int i : {0, 1, 2, 4, 5, 6})
    assembler.Insert(stream.packets[i].first, stream.packets[i].second);
  ASSERT_TRUE(assembler.PopComplete(&frame));
  EXPECT_FALSE(assembler.PopComplete(&frame));
  EXPECT_TRUE(assembler.HeadBlocked());
  EXPECT_EQ(assembler.DropHead(), FrameAssembler::kSkippedGap);
  ASSERT_TRUE(assembler.PopComplete(&frame));
  EXPECT_EQ(Text(frame), "4000:0;");
}

// Between two pictures: the first one's FEC block (two packets after a two-packet group, each
// protecting one), then perhaps a picture lost whole.
TEST(FrameAssemblerTest, FecBlockBetweenPicturesAndWholePictureLoss) {
  struct Case {
    const char* name;
    std::vector<int> places;  // FEC numbers that arrived (302, 303)
    int next_start;           // where the next picture begins
    uint32_t next_timestamp;  // pictures so far came 1000 apart
    bool at_once;             // the next picture leaves without giving anything up
    FrameAssembler::DropResult result;
  };
  const Case cases[] = {
      {"block complete", {302, 303}, 304, 9000, true, FrameAssembler::kNothingToDrop},
      {"one FEC packet lost, the other shows the block",
       {302},
       304,
       9000,
       true,
       FrameAssembler::kNothingToDrop},
      {"more missing than the block holds",
       {302},
       307,
       9000,
       false,
       FrameAssembler::kDroppedPicture},
      {"no FEC packet arrived: unknown", {}, 307, 9000, false, FrameAssembler::kSkippedGap},
      {"no FEC packet arrived, no room for a lost picture",
       {},
       304,
       2000,
       true,
       FrameAssembler::kNothingToDrop},
      {"same timestamps, but more missing", {}, 307, 2000, true, FrameAssembler::kNothingToDrop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeqUnwrapper unwrapper;
    FrameAssembler assembler = Running(300, &unwrapper);
    assembler.Insert(300, Piece(300, 1000, 0, 2, true));
    assembler.Insert(301, Piece(301, 1000, 1, 2, true));
    for (int seq : c.places) {
      assembler.Insert(seq, FecPlace(static_cast<uint16_t>(seq), 1000, seq - 2, 0));
    }
    assembler.Insert(c.next_start,
                     Piece(static_cast<uint16_t>(c.next_start), c.next_timestamp, 0, 1, true));
    AssembledFrame frame;
    ASSERT_TRUE(assembler.PopComplete(&frame));
    EXPECT_EQ(assembler.PopComplete(&frame), c.at_once);
    if (!c.at_once) {
      EXPECT_TRUE(assembler.HeadBlocked());
      EXPECT_EQ(assembler.DropHead(), c.result);
      ASSERT_TRUE(assembler.PopComplete(&frame));
    }
    EXPECT_EQ(frame.timestamp, c.next_timestamp);
  }
}

TEST(FrameAssemblerTest, LostMarkerIsNotMistakenForACompletePicture) {
  Stream stream(900, false);
  SeqUnwrapper unwrapper;
  FrameAssembler assembler = Running(900, &unwrapper);
  AssembledFrame frame;
  // Without the element, only the marker ends a picture: losing it must block, not merge.
  for (int i : {0, 1, 3, 4, 5, 6})
    assembler.Insert(stream.packets[i].first, stream.packets[i].second);
  EXPECT_FALSE(assembler.PopComplete(&frame));
  EXPECT_TRUE(assembler.HeadBlocked());
  EXPECT_EQ(assembler.DropHead(), FrameAssembler::kDroppedPicture);
  ASSERT_TRUE(assembler.PopComplete(&frame));
  EXPECT_EQ(Text(frame), "4000:0;");
}

TEST(FrameAssemblerTest, StartsAtTheFirstPictureStartAndIgnoresOlderPackets) {
  Stream stream(40, true);
  FrameAssembler assembler;
  AssembledFrame frame;
  // Joining mid-picture: the tail of the first picture cannot start anything.
  assembler.Insert(41, stream.packets[1].second);
  assembler.Insert(42, stream.packets[2].second);
  EXPECT_FALSE(assembler.started());
  for (int i : {4, 5, 6}) assembler.Insert(stream.packets[i].first, stream.packets[i].second);
  EXPECT_EQ(assembler.Insert(40, stream.packets[0].second), 0);
  std::vector<std::string> out;
  while (assembler.PopComplete(&frame)) out.push_back(Text(frame));
  EXPECT_EQ(out, std::vector<std::string>(kAllThree.begin() + 1, kAllThree.end()));
}

// A picture of 51 media packets: 48, then the first group's two FEC packets, then 3 more.
TEST(FrameAssemblerTest, FecPacketsInsideABigPicture) {
  struct Case {
    const char* name;
    int missing;   // offset from the picture's first number, or -1
    bool settled;  // the NACK list gave up on it
    int stride;    // what the FEC packets show of their block (0: nothing)
    bool complete;
  };
  const Case cases[] = {
      {"all there", -1, false, 2, true},
      {"lost FEC packet, the other shows the block", 48, false, 2, true},
      {"second FEC packet lost", 49, false, 2, true},
      {"lost media packet", 47, true, 2, false},
      {"lost media packet after the block", 50, true, 2, false},
      {"lost FEC packet, block unknown, still asked for", 48, false, 0, false},
      {"lost FEC packet, block unknown, given up", 48, true, 0, true},
      {"after an unknown block, given up: taken as FEC", 50, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeqUnwrapper unwrapper;
    FrameAssembler assembler = Running(1000, &unwrapper);
    for (int offset = 0; offset < 53; ++offset) {
      if (offset == c.missing) continue;
      int64_t seq = 1000 + offset;
      if (offset == 48 || offset == 49) {
        // FEC packet k covers packets k, k + 2, ... of the group.
        assembler.Insert(seq,
                         FecPlace(static_cast<uint16_t>(seq), 5000, 1000 + offset - 48, c.stride));
      } else {
        int index = offset < 48 ? offset : offset - 2;
        assembler.Insert(seq, Piece(static_cast<uint16_t>(seq), 5000, index, 51, true));
      }
    }
    assembler.Insert(1053, Piece(1053, 8000, 0, 1, true));  // the next picture
    FrameAssembler::Settled settled = [&c](int64_t seq) {
      return c.settled && seq == 1000 + c.missing;
    };
    AssembledFrame frame;
    EXPECT_EQ(assembler.PopComplete(&frame, settled), c.complete);
    if (c.complete) {
      EXPECT_EQ(frame.packets, c.missing == 50 ? 50 : 51);
      EXPECT_EQ(frame.last_seq, 1052);
    } else {
      EXPECT_TRUE(assembler.HeadBlocked(settled));
      EXPECT_EQ(assembler.HeadFirstMissing(settled), 1000 + c.missing);
    }
  }
}

TEST(FrameAssemblerTest, StreamWithoutAnyPictureStartStaysBounded) {
  FrameAssembler assembler(64);
  for (uint16_t seq = 0; seq < 1000; ++seq) {
    MediaPacket p = Piece(seq, seq, 1, 3, true);  // never a first packet
    assembler.Insert(seq, p);
  }
  EXPECT_FALSE(assembler.started());
  EXPECT_LE(assembler.buffered(), 65u);
}

TEST(FrameAssemblerTest, BigPacketsAreBoundedByBytesInEveryState) {
  // The owner's part: give up the head whenever the buffer is overfull.
  auto insert = [](FrameAssembler* assembler, int64_t seq, MediaPacket packet) {
    assembler->Insert(seq, std::move(packet));
    while (assembler->Overfull() && assembler->DropHead() != FrameAssembler::kNothingToDrop) {
    }
  };
  auto big = [](int64_t seq, uint32_t timestamp, bool first) {
    MediaPacket p = Piece(static_cast<uint16_t>(seq), timestamp, first ? 0 : 1, 1000, true);
    p.payload.assign(65000, 0x5A);
    return p;
  };
  constexpr size_t kMaxBytes = 1u << 20;
  struct Case {
    const char* name;
    bool first_picture;  // a picture passes before the big packets
    int start_every;     // every n-th big packet starts a picture (0: none does)
  };
  const Case cases[] = {
      {"no picture start yet", false, 0},
      {"no picture start after the first picture", true, 0},
      {"an endless picture after the first picture", true, 1000000},
      {"pictures that never complete", true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameAssembler assembler(4096, kMaxBytes);
    int64_t seq = 10;
    if (c.first_picture) {
      assembler.Insert(seq, Piece(static_cast<uint16_t>(seq), 0, 0, 1, true));
      AssembledFrame frame;
      ASSERT_TRUE(assembler.PopComplete(&frame));
      ++seq;
    }
    for (int i = 0; i < 200; ++i, ++seq) {
      bool first = c.start_every > 0 && i % c.start_every == 0;
      insert(&assembler, seq, big(seq, 3000 + static_cast<uint32_t>(i / 7) * 3000, first));
      ASSERT_LE(assembler.buffered_bytes(), kMaxBytes + 65000) << "after packet " << i;
    }
    // Still able to take a stream: a picture that starts next is assembled.
    int64_t key = seq + 1;  // one number lost in between
    insert(&assembler, key, Piece(static_cast<uint16_t>(key), 900000, 0, 1, true));
    AssembledFrame frame;
    while (!assembler.PopComplete(&frame) &&
           assembler.DropHead() != FrameAssembler::kNothingToDrop) {
    }
    EXPECT_EQ(frame.timestamp, 900000u);
  }
}

TEST(AnnexBTest, FindsIdrSlices) {
  const uint8_t idr[] = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 9};
  const uint8_t delta[] = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x41, 0x9A, 0};
  const uint8_t cut[] = {0, 0, 1};
  EXPECT_TRUE(AnnexBHasIdr(idr, sizeof(idr)));
  EXPECT_FALSE(AnnexBHasIdr(delta, sizeof(delta)));
  EXPECT_FALSE(AnnexBHasIdr(cut, sizeof(cut)));
}

TEST(NackListTest, AsksAtOnceThenAfterARoundTripThenGivesUp) {
  NackList list(NackList::Options{3, 5, 1000});
  list.OnPacket(10, 0);
  list.OnPacket(13, 0);  // 11 and 12 missing
  EXPECT_EQ(list.Due(0, 40), (std::vector<int64_t>{11, 12}));
  EXPECT_TRUE(list.Due(39, 40).empty());
  int64_t rtt = 0;
  EXPECT_TRUE(list.OnPacket(12, 30, &rtt));  // a retransmission of something asked for once
  EXPECT_EQ(rtt, 30);
  EXPECT_EQ(list.Due(40, 40), (std::vector<int64_t>{11}));
  EXPECT_EQ(list.Due(80, 40), (std::vector<int64_t>{11}));
  NackList copy = list;
  EXPECT_TRUE(copy.OnPacket(11, 90, &rtt));
  EXPECT_EQ(rtt, -1);  // asked three times: which request it answers is unknown
  EXPECT_TRUE(list.Due(119, 40).empty());
  EXPECT_TRUE(list.Due(120, 40).empty());  // three tries spent: given up
  EXPECT_FALSE(list.IsPending(11));
  EXPECT_EQ(list.given_up(), 1);
  EXPECT_FALSE(list.OnPacket(11, 130));  // too late to count as repaired
}

TEST(NackListTest, ReorderedPacketIsNotARetransmissionAndFloorAppliesToTinyRtt) {
  NackList list(NackList::Options{4, 5, 1000});
  list.OnPacket(65534, 0);
  list.OnPacket(65537, 0);                // unwrapped numbers across the wrap
  EXPECT_FALSE(list.OnPacket(65535, 0));  // arrived before any request
  EXPECT_EQ(list.Due(1, 0), (std::vector<int64_t>{65536}));
  EXPECT_TRUE(list.Due(5, 0).empty());  // the 5 ms floor, not the 0 ms round trip
  EXPECT_EQ(list.Due(6, 0), (std::vector<int64_t>{65536}));
}

TEST(NackListTest, AsksOnlyAfterTheReorderToleranceWhichGrowsWithTheReorderingSeen) {
  NackList list(NackList::Options{4, 5, 1000, 0, 5, 40});
  list.OnPacket(65534, 0);
  list.OnPacket(65537, 10);  // 65535 and 65536 missing since 10 ms
  EXPECT_TRUE(list.Due(14, 20).empty());
  EXPECT_FALSE(list.OnPacket(65535, 12));  // 2 ms late: within the tolerance, not asked
  EXPECT_EQ(list.Due(15, 20), (std::vector<int64_t>{65536}));
  EXPECT_EQ(list.reorder_tolerance_ms(), 5);

  // Packets that come unasked more than half the tolerance late widen it to twice their
  // lateness, up to the maximum.
  struct Step {
    int64_t late_ms;
    int tolerance_ms;
  };
  const Step steps[] = {{2, 5}, {3, 6}, {3, 6}, {15, 30}, {25, 40}, {1, 40}};
  NackList learning(NackList::Options{4, 5, 1000, 0, 5, 40});
  learning.OnPacket(0, 0);
  int64_t seq = 1;
  for (const Step& step : steps) {
    learning.OnPacket(seq + 1, 100 * seq);
    EXPECT_FALSE(learning.OnPacket(seq, 100 * seq + step.late_ms));
    EXPECT_EQ(learning.reorder_tolerance_ms(), step.tolerance_ms) << step.late_ms;
    seq += 2;
  }
  learning.OnPacket(seq + 1, 5000);
  EXPECT_TRUE(learning.Due(5039, 20).empty());
  EXPECT_EQ(learning.Due(5040, 20), (std::vector<int64_t>{seq}));
}

TEST(NackListTest, GivingUpWaitsForItsTimeAndKeepsAsking) {
  NackList list(NackList::Options{2, 10, 1000, 100});
  list.OnPacket(1, 0);
  list.OnPacket(3, 0);
  int requests = 0;
  int64_t t = 0;
  for (; list.IsPending(2); t += 10) requests += static_cast<int>(list.Due(t, 10).size());
  EXPECT_EQ(t, 110);  // given up at 100 ms, not after the second request at 10 ms
  EXPECT_EQ(requests, 10);
}

TEST(NackListTest, LongGapAndDropBeforeAreBounded) {
  NackList list(NackList::Options{4, 5, 100});
  list.OnPacket(0, 0);
  list.OnPacket(1000, 0);
  EXPECT_EQ(list.size(), 100u);
  EXPECT_TRUE(list.IsPending(999));
  EXPECT_FALSE(list.IsPending(899));
  list.DropBefore(950);
  EXPECT_EQ(list.size(), 50u);
  EXPECT_EQ(list.given_up(), 50);
}

}  // namespace
