// Writes the seed corpora of the fuzz targets from the project's own encoders, so the seeds are
// what the peers really send. Run once by hand when a wire format changes:
//
//   build/fuzz/lumacast-fuzz-seeds fuzz/corpus
//
// Each target's seeds go to <folder>/<target>/; existing files of the same name are replaced.
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/rtp_rtcp/rtcp_packet.h"
#include "engine/video_engine/channel_encoder.h"
#include "engine/video_engine/clock.h"
#include "engine/video_engine/transport.h"
#include "engine/video_engine/video_codec.h"
#include "engine/video_engine/vie_channel.h"
#include "mmpcommon/mmp_gpb.h"
#include "mmpgpb/mmp_c2ds.pb.h"
#include "tests/tools/box/h264_test_source.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Same value as the rtcp target's sender SSRC, so the NACK, PLI, FIR and REMB seeds below name the
// stream that target's channel sends.
constexpr uint32_t kSsrc = 0x5A5A5A5A;
// The SSRC the seeded RTCP gives as its own sender. The loss reports alternate it with the value
// one above.
constexpr uint32_t kBoxSsrc = 0x0B0C0001;

// The corpus folder from argv[1]. main sets it before any writer runs, and every path Write builds
// starts with it.
std::string g_root;

// A failed mkdir is ignored, so an existing folder is fine; a folder that could not be made shows
// up as an fopen failure. Mode "wb" truncates a file of the same name. Success needs every byte
// written and a clean fclose, since buffered bytes may only fail to flush there.
bool Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string dir = g_root + "/" + target;
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

// Emits the layout fuzz::RecordReader reads: kind, length high byte, length low byte, data. For
// example, 300 bytes give 0x01, 0x2C. Only the low 16 bits of the size are stored, so data must
// stay under 65536 bytes to read back as one record.
void AddRecord(Bytes* out, uint8_t kind, const Bytes& data) {
  out->push_back(kind);
  out->push_back(static_cast<uint8_t>(data.size() >> 8));
  out->push_back(static_cast<uint8_t>(data.size()));
  out->insert(out->end(), data.begin(), data.end());
}

// An empty result marks a failed encode; ControlFrames stops on it.
Bytes Frame(uint32_t type, const google::protobuf::Message& msg) {
  MsgEncoder encoder(type, &msg);
  if (encoder.result() != ME_OK) return {};
  return Bytes(encoder.buffer(), encoder.buffer() + encoder.length());
}

bool ControlFrames() {
  mmp::ProjectionHeartBeat heart_beat;
  heart_beat.set_self_ip("127.0.0.1");
  mmp::StartProjectionRequest start;
  start.set_self_ip("127.0.0.1");
  start.set_self_port(11111);
  start.set_self_app_version("1.0.1");
  mmp::StartProjectionResponse answer;
  answer.set_self_ip("127.0.0.200");
  answer.set_code(static_cast<mmp::ErrorCode>(0));
  answer.set_self_app_version("box 2.3");
  mmp::StopProjectionRequest stop;
  stop.set_self_ip("127.0.0.200");
  stop.set_reason(static_cast<mmp::DropCallReason>(0));
  mmp::StartProjectionRequestInNoStreamMode document;
  document.set_self_ip("127.0.0.1");
  document.set_self_app_version("1.0.1");
  document.set_file_url("https://preview.invalid/viewDoc?viewToken=abcdefghijkl&pptStatusBar=hide");
  document.set_file_suffix("pptx");
  mmp::NoStreamProjectionCommandResponse command;
  command.set_self_ip("127.0.0.200");
  command.set_command_id(7);
  command.set_projection_command(static_cast<mmp::NoStreamProjectionCommand>(1));

  // The order matters below: each frame's seed derives its piece-size byte from its index, and
  // index 2 alone gets a reset pattern.
  const Bytes frames[] = {
      Frame(mmp::DS_HEART_BEAT, heart_beat),
      Frame(mmp::DS_START_PROJECTION_REQUEST, start),
      Frame(mmp::DS_START_PROJECTION_RESPONSE, answer),
      Frame(mmp::DS_STOP_PROJECTION_REQUEST, stop),
      Frame(mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM, document),
      Frame(mmp::DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE, command),
  };
  bool ok = true;
  // The first two bytes are consumed by the target before the byte stream, not fed to the parser.
  Bytes all = {0x31, 0x00};  // piece-size seed, no resets
  for (size_t i = 0; i < sizeof(frames) / sizeof(frames[0]); ++i) {
    // Any frame that failed to encode stops the whole step, so no partial set of seeds is written.
    if (frames[i].empty()) return false;
    // Index i gives piece seed i*37 (frame 2: 74). Pattern 0x01 sets only bit 0, so the sink
    // resets after the 1st, 9th, 17th... frame it receives.
    Bytes one = {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i == 2 ? 0x01 : 0)};
    one.insert(one.end(), frames[i].begin(), frames[i].end());
    ok &= Write("mmp_frame", "frame_" + std::to_string(i), one);
    all.insert(all.end(), frames[i].begin(), frames[i].end());
  }
  ok &= Write("mmp_frame", "stream", all);
  // A header that announces more than the parser takes, after a good frame.
  Bytes bad = {0x05, 0x00};
  bad.insert(bad.end(), frames[0].begin(), frames[0].end());
  const Bytes oversized = {0x0D, 0x15, 0x09, 0, 0, 0x15, 0xFF, 0xFF, 0, 0};
  bad.insert(bad.end(), oversized.begin(), oversized.end());
  ok &= Write("mmp_frame", "oversized_header", bad);
  return ok;
}

// Keeps a copy of every RTP and RTCP datagram the channel sends, in send order, and reports each
// send as complete.
class CapturingTransport : public engine::Transport {
 public:
  int SendPacket(int, const void* data, size_t length) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    rtp.emplace_back(p, p + length);
    return static_cast<int>(length);
  }
  int SendRTCPPacket(int, const void* data, size_t length) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    rtcp.emplace_back(p, p + length);
    return static_cast<int>(length);
  }
  std::vector<Bytes> rtp;
  std::vector<Bytes> rtcp;
};

// The channel is given an encoder for rate and key-frame callbacks; pictures here are handed to it
// already encoded, so both are ignored.
class NullEncoder : public engine::ChannelEncoder {
 public:
  void OnNetworkChanged(uint32_t, uint8_t, int64_t) override {}
  void OnReceivedIntraFrameRequest() override {}
};

// A real stream as the box receives it: pictures from OpenH264, packetised with RED/ULPFEC and
// paced by the engine on a simulated clock. `drop_every` > 0 leaves out every n-th datagram.
bool BoxStream(const std::string& name, int pictures, int drop_every, bool decode) {
  H264TestSource source(320, 180, 30, 200000);
  if (!source.ok()) return false;
  engine::SimulatedClock clock(100000);
  CapturingTransport wire;
  engine::ViEChannel channel(0, &clock);
  channel.set_process_thread_enabled(false);
  // Same send settings as the rtcp target's Sender, at 320x180, so the box target reads the packet
  // format this channel produces.
  channel.SetSSRC(kSsrc);
  channel.SetHybridNACKFECStatus(true, 96, 97);
  channel.SetRembStatus(true, true);
  channel.SetSendVideoFramePropertyStatus(true, 4);
  engine::VideoCodec codec;
  engine::GetVideoCodec(0, &codec);
  codec.width = 320;
  codec.height = 180;
  codec.startBitrate = 400;
  codec.minBitrate = 100;
  codec.maxBitrate = 1000;
  channel.SetSendCodec(codec);
  channel.SetEncoder(std::make_unique<NullEncoder>());
  channel.RegisterSendTransport(&wire);
  channel.StartSend();

  // The box target's switch byte: its low four bits must be 0001 for decoding, so 1 turns decoding
  // on and 0 leaves it off.
  Bytes seed = {static_cast<uint8_t>(decode ? 1 : 0)};
  int sent = 0;
  size_t rtcp_seen = 0;
  for (int i = 0; i < pictures; ++i) {
    Bytes unit;
    bool key = false;
    if (source.Encode(i, &unit, &key) != 0) return false;
    engine::RTPVideoHeader header;
    header.width = 320;
    header.height = 180;
    // RTP timestamps rise 3000 per picture from 90000; picture 3 has 99000.
    channel.SendEncodedFrame(key ? engine::kVideoFrameKey : engine::kVideoFrameDelta, 125,
                             90000 + i * 3000, clock.TimeInMilliseconds(), unit.data(),
                             unit.size(), header);
    // Gives the channel's process step 35 ms of simulated time, in 5 ms steps, before the wire is
    // read.
    for (int step = 0; step < 7; ++step) {
      clock.AdvanceTimeMilliseconds(5);
      channel.Process();
    }
    // `sent` counts over the whole stream, not per picture: with drop_every 4, the 4th, 8th,
    // 12th... datagram of the stream is left out.
    for (const Bytes& packet : wire.rtp) {
      ++sent;
      if (drop_every > 0 && sent % drop_every == 0) continue;
      AddRecord(&seed, 0, packet);
    }
    // RTP is cleared after each picture; RTCP is kept and `rtcp_seen` marks the next datagram not
    // yet recorded. Either way each datagram goes into the seed once.
    wire.rtp.clear();
    for (; rtcp_seen < wire.rtcp.size(); ++rtcp_seen) AddRecord(&seed, 1, wire.rtcp[rtcp_seen]);
    AddRecord(&seed, 2, {8});  // 32 ms: the box's timers run
  }
  // The seed is written from the records gathered above.
  channel.StopSend();
  return Write("box_stream", name, seed);
}

// Builds compound RTCP by writing each packet at buf + n with the remaining space. Each datagram
// starts with the same receiver report block.
bool RtcpFeedback() {
  bool ok = true;
  uint8_t buf[512];
  engine::ReportBlock block;
  block.source_ssrc = kSsrc;
  // RTCP fraction lost is in 1/256 units: 26 is about 10%.
  block.fraction_lost = 26;
  block.cumulative_lost = 12;
  block.extended_highest_sequence = 40;
  block.jitter = 90;
  const uint16_t seqs[] = {1, 2, 3, 5, 21, 40};
  const uint32_t ssrc = kSsrc;

  size_t n = engine::BuildReceiverReport(kBoxSsrc, &block, 1, buf, sizeof(buf));
  n += engine::BuildSdesCname(kBoxSsrc, "lumacast-box", buf + n, sizeof(buf) - n);
  // One REMB of 900000 for the single SSRC kSsrc.
  n += engine::BuildRemb(kBoxSsrc, 900000, &ssrc, 1, buf + n, sizeof(buf) - n);
  const Bytes report(buf, buf + n);
  n = engine::BuildReceiverReport(kBoxSsrc, &block, 1, buf, sizeof(buf));
  n += engine::BuildNack(kBoxSsrc, kSsrc, seqs, 6, buf + n, sizeof(buf) - n);
  const Bytes nack(buf, buf + n);
  n = engine::BuildReceiverReport(kBoxSsrc, &block, 1, buf, sizeof(buf));
  n += engine::BuildPli(kBoxSsrc, kSsrc, buf + n, sizeof(buf) - n);
  n += engine::BuildFir(kBoxSsrc, kSsrc, 1, buf + n, sizeof(buf) - n);
  const Bytes key_request(buf, buf + n);
  engine::SenderInfo info;
  info.ssrc = kBoxSsrc;
  n = engine::BuildSenderReport(info, &block, 1, buf, sizeof(buf));
  const Bytes sender_report(buf, buf + n);

  Bytes seed;
  AddRecord(&seed, 0, report);
  ok &= Write("rtcp", "report", seed);
  seed.clear();
  AddRecord(&seed, 0, nack);
  // 10 x 4 = 40 ms pass between the two identical NACKs.
  AddRecord(&seed, 1, {10});
  AddRecord(&seed, 0, nack);
  ok &= Write("rtcp", "nack", seed);
  seed.clear();
  AddRecord(&seed, 0, key_request);
  // A 0x07D0 = 2000-byte picture; bit 0 of the third byte set makes it a key picture. Then 20 x 4
  // = 80 ms pass.
  AddRecord(&seed, 2, {0x07, 0xD0, 0x01});
  AddRecord(&seed, 1, {20});
  AddRecord(&seed, 0, sender_report);
  ok &= Write("rtcp", "key_request", seed);
  seed.clear();
  // Six reports with fraction lost rising 0, 20 ... 100 and highest sequence 40 ... 190. Odd i
  // comes from kBoxSsrc + 1. Each report is followed by a 0x05DC = 1500-byte delta picture and 250
  // x 4 = 1000 ms.
  for (int i = 0; i < 6; ++i) {
    block.fraction_lost = static_cast<uint8_t>(i * 20);
    block.extended_highest_sequence = 40 + i * 30;
    n = engine::BuildReceiverReport(kBoxSsrc + (i & 1), &block, 1, buf, sizeof(buf));
    AddRecord(&seed, 0, Bytes(buf, buf + n));
    AddRecord(&seed, 2, {0x05, 0xDC, 0x00});
    AddRecord(&seed, 1, {250});
  }
  ok &= Write("rtcp", "loss_reports", seed);
  return ok;
}

bool Log4zConfigs() {
  // Includes two section names that differ only in case, spaces around '=', a negative limit, a
  // line without '=' and an unknown key.
  const std::string sample =
      "# sample\n[Main]\npath=./log/\nlevel=DEBUG\ndisplay=true\nmonthdir=false\nlimitsize=100\n"
      "\n[ui]\nlevel = warn\ndisplay=0\nlimitsize=-1\n[main]\nunknown line\nkey=value\n";
  // A key before any section, a section name with spaces, and a value with leading, trailing and
  // inner spaces.
  const std::string orphan = "level=info\n[ x ]\n  path = /tmp/a b/ \nmonthdir=1\n";
  return Write("log4z_config", "sample", Bytes(sample.begin(), sample.end())) &&
         Write("log4z_config", "orphan", Bytes(orphan.begin(), orphan.end()));
}

// 28 bytes: byte 0 the changed flag, bytes 1..3 zero, then six little-endian 32-bit fields from
// byte 4: x, y, width, height, 1920, 1080. For example, x = -16 is stored as F0 FF FF FF.
Bytes CursorHeader(uint8_t changed, int32_t x, int32_t y, int32_t width, int32_t height) {
  Bytes d(28, 0);
  d[0] = changed;
  const int32_t fields[] = {x, y, width, height, 1920, 1080};
  for (int f = 0; f < 6; ++f) {
    for (int i = 0; i < 4; ++i) {
      d[4 + f * 4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(fields[f]) >> (8 * i));
    }
  }
  return d;
}

// width x height x 4 bytes of a repeating pattern, zlib-compressed into a buffer of
// compressBound's worst-case size, then cut to the compressed length. The result follows a header
// with the changed flag set.
Bytes CursorImage(int32_t x, int32_t y, int32_t width, int32_t height) {
  Bytes image(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i % 4) * 60);
  uLongf length = compressBound(static_cast<uLong>(image.size()));
  Bytes packed(length);
  compress(packed.data(), &length, image.data(), static_cast<uLong>(image.size()));
  packed.resize(length);
  Bytes d = CursorHeader(1, x, y, width, height);
  d.insert(d.end(), packed.begin(), packed.end());
  return d;
}

bool CursorDatagrams() {
  Bytes seed;
  AddRecord(&seed, 0, CursorImage(10, 20, 32, 32));
  // A move near the far edge, then a resize to 200x100 (1 + 199, 1 + 99), then a position off the
  // top-left corner.
  AddRecord(&seed, 0, CursorHeader(0, 1900, 1070, 32, 32));
  AddRecord(&seed, 1, {199, 99});
  AddRecord(&seed, 0, CursorHeader(0, -16, -3, 32, 32));
  bool ok = Write("cursor_datagram", "moves", seed);
  seed.clear();
  // Three differently sized images in a row, then a move that keeps the last shape.
  AddRecord(&seed, 0, CursorImage(0, 0, 48, 48));
  AddRecord(&seed, 0, CursorImage(5, 5, 16, 24));
  AddRecord(&seed, 0, CursorHeader(0, 960, 540, 16, 24));
  ok &= Write("cursor_datagram", "shapes", seed);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  // An existing folder is fine; a failure here shows up as failed writes.
  mkdir(g_root.c_str(), 0755);
  // `&=` lets every later writer still run after one fails; the exit code reports any failure.
  bool ok = ControlFrames();
  ok &= RtcpFeedback();
  // Short streams, since the target replays the whole input on every run. Only one stream is
  // written with decoding on: making a decoder costs many times more than reading an input, and
  // every input the fuzzer derives from a stream keeps that stream's decoding flag.
  ok &= BoxStream("clean", 5, 0, false);
  // Eight pictures, every 4th datagram dropped, so the target sees gaps to NACK and to rebuild
  // with FEC.
  ok &= BoxStream("lossy", 8, 4, false);
  // The only seed with byte 0 = 1: four pictures with every 3rd datagram dropped, decoded by the
  // box target.
  ok &= BoxStream("lossy_decoded", 4, 3, true);
  ok &= Log4zConfigs();
  ok &= CursorDatagrams();
  std::printf("%s\n", ok ? "seeds written" : "writing seeds failed");
  return ok ? 0 : 1;
}
