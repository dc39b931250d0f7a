// Control frames per second: encode, reassembly and decode of a heartbeat (23-byte frame) and of a
// document start request of about 2 KB. Encoder and decoder write their INFO line with the frame
// dump, as in the product; the SDK log goes to /dev/null so disk speed does not enter the figure.
// The protobuf-only cases show how much of the cost is the codec's own (framing and the log line).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mmpcommon/mmp_gpb.h"
#include "mmpcommon/sdk_log.h"
#include "mmpgpb/mmp_c2ds.pb.h"

namespace {

// Being constructed at namespace scope, it opens the SDK log on /dev/null before BENCHMARK_MAIN
// runs any benchmark.
struct LogToNull {
  LogToNull() { OpenSdkLog("/dev/null", UINT64_MAX, false); }
} log_to_null;

enum Kind { kHeartBeat = 0, kDocumentStart = 1 };

// The two messages are function-local statics, built once on first use and returned by reference;
// any kind other than kHeartBeat yields the document request, and the matching frame type is
// written to *type.
const google::protobuf::Message& Sample(int kind, uint32_t* type) {
  static mmp::ProjectionHeartBeat heartbeat = [] {
    mmp::ProjectionHeartBeat m;
    m.set_self_ip("192.168.0.7");
    return m;
  }();
  static mmp::StartProjectionRequestInNoStreamMode document = [] {
    mmp::StartProjectionRequestInNoStreamMode m;
    m.set_self_ip("192.168.0.7");
    m.set_self_app_version("mmpcds_version=1.0.1.20150827");
    // The 1900-character padding brings the document request to about 2 KB.
    m.set_file_url("https://preview.example/viewDoc?viewToken=" + std::string(1900, 'k') +
                   "&pptStatusBar=hide&logo=lumacast_logo.png");
    m.set_file_suffix("pptx");
    return m;
  }();
  if (kind == kHeartBeat) {
    *type = mmp::DS_HEART_BEAT;
    return heartbeat;
  }
  *type = mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM;
  return document;
}

std::string EncodedFrame(int kind) {
  uint32_t type = 0;
  const google::protobuf::Message& msg = Sample(kind, &type);
  MsgEncoder encoder(type, &msg);
  // The bytes are copied into a string because the encoder is destroyed when the function returns.
  return std::string(encoder.buffer(), encoder.length());
}

// Encodes one frame after the timed loop only to learn its size, then reports one frame and that
// many bytes per iteration.
void Label(benchmark::State& state, int kind) {
  std::string frame = EncodedFrame(kind);
  state.SetLabel((kind == kHeartBeat ? "heartbeat " : "document start ") +
                 std::to_string(frame.size()) + " B");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}

void BM_Encode(benchmark::State& state) {
  uint32_t type = 0;
  const google::protobuf::Message& msg = Sample(static_cast<int>(state.range(0)), &type);
  for (auto _ : state) {
    // Constructing MsgEncoder does the whole encode; reading length() keeps it from being
    // optimised away.
    MsgEncoder encoder(type, &msg);
    benchmark::DoNotOptimize(encoder.length());
  }
  Label(state, static_cast<int>(state.range(0)));
}

void BM_Decode(benchmark::State& state) {
  std::string frame = EncodedFrame(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    MsgDecoder decoder(frame.data(), static_cast<int>(frame.size()));
    benchmark::DoNotOptimize(decoder.message());
  }
  Label(state, static_cast<int>(state.range(0)));
}

// Adds up the lengths of the delivered packets and ignores parse errors.
class CountingSink : public IPacketParserSink {
 public:
  void on_recv_packet(const char*, int length) override { bytes += length; }
  void on_pars_error(int) override {}
  int64_t bytes = 0;
};

// A stream of back-to-back frames read in 1,448-byte TCP segments.
void BM_Reassemble(benchmark::State& state) {
  std::string frame = EncodedFrame(static_cast<int>(state.range(0)));
  std::string stream;
  while (stream.size() < 256 * 1024) stream += frame;
  const size_t frames = stream.size() / frame.size();
  CountingSink sink;
  PacketParser parser(&sink);
  for (auto _ : state) {
    for (size_t pos = 0; pos < stream.size(); pos += 1448) {
      // The last segment is shorter: 262,154 bytes is 181 full segments of 1448 plus 66 bytes.
      size_t n = std::min<size_t>(1448, stream.size() - pos);
      parser.Feed(stream.data() + pos, static_cast<int>(n));
    }
  }
  benchmark::DoNotOptimize(sink.bytes);
  state.SetLabel((state.range(0) == kHeartBeat ? "heartbeat " : "document start ") +
                 std::to_string(frame.size()) + " B");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

void BM_ProtobufOnlySerialize(benchmark::State& state) {
  uint32_t type = 0;
  const google::protobuf::Message& msg = Sample(static_cast<int>(state.range(0)), &type);
  // The buffer has the same size as the encoder's, so both cases serialise into equal space.
  char buffer[kMsgEncoderBufferSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(msg.SerializeToArray(buffer, sizeof buffer));
  }
  Label(state, static_cast<int>(state.range(0)));
}

void BM_ProtobufOnlyParse(benchmark::State& state) {
  uint32_t type = 0;
  const google::protobuf::Message& msg = Sample(static_cast<int>(state.range(0)), &type);
  std::string body = msg.SerializeAsString();
  for (auto _ : state) {
    // A fresh message is created for every parse, so creating it is part of the timed cost.
    auto decoded = NewMessageForType(type);
    benchmark::DoNotOptimize(decoded->ParseFromString(body));
  }
  Label(state, static_cast<int>(state.range(0)));
}

}  // namespace

BENCHMARK(BM_Encode)->Arg(kHeartBeat)->Arg(kDocumentStart);
BENCHMARK(BM_Reassemble)->Arg(kHeartBeat)->Arg(kDocumentStart);
BENCHMARK(BM_Decode)->Arg(kHeartBeat)->Arg(kDocumentStart);
BENCHMARK(BM_ProtobufOnlySerialize)->Arg(kHeartBeat)->Arg(kDocumentStart);
BENCHMARK(BM_ProtobufOnlyParse)->Arg(kHeartBeat)->Arg(kDocumentStart);
BENCHMARK_MAIN();
