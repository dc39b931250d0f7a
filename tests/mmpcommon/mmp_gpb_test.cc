/*
 * Tests the mmp framing layer, where each frame is a ten-byte head (protobuf keys 0x0D and 0x15,
 * each followed by a little-endian fixed32: message type, then body size) and a protobuf body.
 * MsgEncoder builds such a frame from a message, MsgDecoder checks one and rebuilds the message
 * class for its type, and PacketParser cuts a byte stream into whole frames for an
 * IPacketParserSink. LogCapture points the SDK log hook at a string so tests can match the lines
 * each call writes. Frame builds heads by hand, so tests can announce sizes, types and bodies the
 * encoder would never produce.
 */
#include "mmpcommon/mmp_gpb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mmpcommon/sdk_log.h"
#include "mmpgpb/mmp_c2ds.pb.h"

namespace {

// Text of the LogCapture currently alive, or null; CollectLog drops lines while it is null.
std::string* g_log = nullptr;
void CollectLog(const std::string& line) {
  if (g_log) *g_log += line;
}

// Collects the SDK log lines written while it exists.
class LogCapture {
 public:
  // Captures must not nest: the inner one's destructor clears the hook and g_log for the outer one
  // too.
  LogCapture() {
    g_log = &text_;
    SetSdkLogHandlerHookForTest(CollectLog);
  }
  ~LogCapture() {
    SetSdkLogHandlerHookForTest(nullptr);
    g_log = nullptr;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Writes the head byte by byte, low byte first. Body size 13 gives bytes 6 to 9 as 0D 00 00 00,
// and the size is written as given, so a test can overwrite it with any announced size.
std::string Frame(uint32_t type, const std::string& body) {
  std::string f(10, '\0');
  f[0] = 0x0D;
  f[5] = 0x15;
  for (int i = 0; i < 4; ++i) {
    f[1 + i] = static_cast<char>(type >> (8 * i));
    f[6 + i] = static_cast<char>(body.size() >> (8 * i));
  }
  return f + body;
}

// A failed encode is reported as a test failure here, but the buffer is still returned, so the
// caller's own checks still run.
std::string Encode(uint32_t type, const google::protobuf::Message& msg) {
  MsgEncoder encoder(type, &msg);
  EXPECT_EQ(encoder.result(), ME_OK);
  return std::string(encoder.buffer(), encoder.length());
}

mmp::ProjectionHeartBeat HeartBeat(const std::string& ip) {
  mmp::ProjectionHeartBeat hb;
  hb.set_self_ip(ip);
  return hb;
}

TEST(MsgEncoder, HeartBeatIsTheDocumented23Bytes) {
  LogCapture log;
  mmp::ProjectionHeartBeat hb = HeartBeat("192.168.0.7");
  // Type 2325 is 0x0915, written 15 09 00 00; the body is key 0x0A (field 1, length-delimited),
  // length 0x0B, and the 11 characters of the address, 13 bytes in all, which is the size in the
  // head.
  const unsigned char expected[] = {0x0D, 0x15, 0x09, 0x00, 0x00, 0x15, 0x0D, 0x00,
                                    0x00, 0x00, 0x0A, 0x0B, '1',  '9',  '2',  '.',
                                    '1',  '6',  '8',  '.',  '0',  '.',  '7'};
  std::string frame = Encode(mmp::DS_HEART_BEAT, hb);
  EXPECT_EQ(frame, std::string(reinterpret_cast<const char*>(expected), sizeof expected));
  EXPECT_NE(log.text().find(" INFO[mmpc_gpb "), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("] send mmp_msg type: DS_HEART_BEAT(2325), =>\nhead=>size:13 "
                            "type:DS_HEART_BEAT(2325)\nbody=>self_ip: \"192.168.0.7\"\n"),
            std::string::npos)
      << log.text();

  MsgDecoder decoder(frame.data(), static_cast<int>(frame.size()));
  ASSERT_EQ(decoder.result(), ME_OK);
  EXPECT_EQ(decoder.head().msg_type(), 2325u);
  EXPECT_EQ(decoder.head().msg_size(), 13u);
  // The decoder picks the class from the type in the head; the cast fails if it built any other
  // class for 2325.
  auto* decoded = dynamic_cast<mmp::ProjectionHeartBeat*>(decoder.message());
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->self_ip(), "192.168.0.7");
  EXPECT_NE(log.text().find("] recv mmp_msg type: DS_HEART_BEAT(2325), =>\nhead=>size:13"),
            std::string::npos);
}

TEST(MsgEncoder, BodiesAndFailures) {
  mmp::StopConferenceRequest empty;
  // An empty message has an empty body, so the frame is just the head announcing size 0.
  EXPECT_EQ(Encode(mmp::STOP_CONFERENCE_REQUEST, empty), Frame(2336, ""));

  // A layout equal to the default is still sent when set.
  mmp::StartProjectionRequest start;
  start.set_self_ip("10.0.0.2");
  start.set_self_port(11111);
  start.set_self_app_version("mmpcds_version=1.0.1.20150827");
  start.set_peer_render_layout(mmp::Render_Layout_Horizontal);
  std::string frame = Encode(mmp::DS_START_PROJECTION_REQUEST, start);
  // Key 0x20 is field 4 as a varint, value 1: the layout field is written even though it holds the
  // value the test calls the default.
  EXPECT_EQ(frame.substr(frame.size() - 2), std::string("\x20\x01", 2));

  struct Case {
    const char* what;
    const google::protobuf::Message* msg;
    size_t body;  // 0 when the encoder must fail
    const char* log;
  };
  mmp::StartConferenceRequest largest, too_large, missing_required;
  // 65,509 characters need a three-byte length varint, so the body is 1 + 3 + 65,509 = 65,513
  // bytes, the largest the encoder accepts.
  largest.set_peer_id(std::string(65513 - 4, 'x'));  // key + 3-byte length + text
  // One character more makes a 65,514-byte body, which the encoder refuses with the same log line
  // as a missing required field.
  too_large.set_peer_id(std::string(65513 - 3, 'x'));
  Case cases[] = {
      {"no message", nullptr, 0, "] msg is NULL ["},
      {"largest body", &largest, 65513, "] send mmp_msg type: START_CONFERENCE_REQUEST(2329)"},
      {"one byte more", &too_large, 0, "]  error SerializeToArray  ["},
      {"required field missing", &missing_required, 0, "]  error SerializeToArray  ["},
  };
  for (const Case& c : cases) {
    LogCapture log;
    MsgEncoder encoder(mmp::START_CONFERENCE_REQUEST, c.msg);
    EXPECT_NE(log.text().find(c.log), std::string::npos) << c.what << ": " << log.text();
    // The head keeps the requested type even when no body could be built.
    EXPECT_EQ(encoder.head().msg_type(), 2329u);
    if (c.body == 0) {
      EXPECT_EQ(encoder.result(), ME_BODY_CONTENT_FAILED) << c.what;
    } else {
      ASSERT_EQ(encoder.result(), ME_OK) << c.what;
      // The length covers the ten-byte head as well as the body.
      EXPECT_EQ(encoder.length(), static_cast<int>(c.body) + 10);
      MsgDecoder decoder(encoder.buffer(), encoder.length());
      EXPECT_EQ(decoder.result(), ME_OK) << c.what;
    }
  }
}

TEST(MsgDecoder, RejectsBadFrames) {
  mmp::StartProjectionResponse no_code;
  no_code.set_self_ip("10.0.0.9");
  mmp::StartProjectionResponse busy = no_code;
  busy.set_code(mmp::PEER_BUSY);
  std::string heartbeat = Encode(mmp::DS_HEART_BEAT, HeartBeat("192.168.0.7"));
  std::string bad_keys = heartbeat;
  // With field 1 now read as a varint, the head no longer parses as two fixed32 values, and the
  // decoder reports a body length error rather than a head error.
  bad_keys[0] = 0x08;  // field 1 as a varint: the header no longer parses as two fixed32
  struct Case {
    const char* what;
    std::string frame;
    EMsgError result;
    // Head length errors write no log line at all, and neither does an unknown type; type 2323
    // without its code fails because the decoder parses the whole body, while
    // SerializePartialAsString lets the test send the body anyway.
    const char* log;  // expected ERR text, or "" for no line at all
  } cases[] = {
      {"nine bytes", heartbeat.substr(0, 9), ME_HEAD_LEN_INVALID, ""},
      {"empty", "", ME_HEAD_LEN_INVALID, ""},
      {"body shorter than announced", heartbeat.substr(0, 22), ME_BODY_LEN_INVALID,
       "] BODY_LEN_INVALID decoder error, msg_size:13,buf_len:22 ["},
      {"body longer than announced", heartbeat + "x", ME_BODY_LEN_INVALID,
       "msg_size:13,buf_len:24"},
      {"header of other keys", bad_keys, ME_BODY_LEN_INVALID, "BODY_LEN_INVALID decoder error"},
      {"announced size wraps", Frame(2325, "").replace(6, 4, "\xf6\xff\xff\xff"),
       ME_BODY_LEN_INVALID, "msg_size:-10,buf_len:10"},
      {"heartbeat without self_ip", Frame(2325, ""), ME_BODY_CONTENT_FAILED,
       "] msg decoder error,msg_type:2325 ["},
      {"unknown type", Frame(7, ""), ME_BODY_CONTENT_FAILED, ""},
      {"response without code", Frame(2323, no_code.SerializePartialAsString()),
       ME_BODY_CONTENT_FAILED, "msg decoder error,msg_type:2323"},
      {"garbage body", Frame(2325, "\x0a\x7f\x31"), ME_BODY_CONTENT_FAILED,
       "msg decoder error,msg_type:2325"},
      {"busy box", Frame(2323, busy.SerializeAsString()), ME_OK, "recv mmp_msg type"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    MsgDecoder decoder(c.frame.data(), static_cast<int>(c.frame.size()));
    EXPECT_EQ(decoder.result(), c.result) << c.what;
    // A message exists exactly when the result is ME_OK; every failure leaves it null.
    EXPECT_EQ(decoder.message() != nullptr, c.result == ME_OK) << c.what;
    if (*c.log == '\0') {
      EXPECT_EQ(log.text(), "") << c.what;
    } else {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << c.what << ": " << log.text();
    }
  }
  // A null buffer counts as a bad head, even though the length claims a full heartbeat.
  MsgDecoder decoder(nullptr, 23);
  EXPECT_EQ(decoder.result(), ME_HEAD_LEN_INVALID);

  std::string busy_frame = Frame(2323, busy.SerializeAsString());
  MsgDecoder busy_decoder(busy_frame.data(), static_cast<int>(busy_frame.size()));
  auto* response = dynamic_cast<mmp::StartProjectionResponse*>(busy_decoder.message());
  ASSERT_NE(response, nullptr);
  // PEER_BUSY arrives as 38; the absent reject_reason reads as 0 and has_reject_reason stays
  // false.
  EXPECT_EQ(response->code(), 38);
  EXPECT_FALSE(response->has_reject_reason());
  EXPECT_EQ(response->reject_reason(), 0);
}

// Every type number of the decoder table gives a message, and no other number does.
TEST(MsgDecoder, DecoderTableAndTypeNames) {
  // Inclusive ranges; together they hold 78 type numbers, which the class count below must match.
  const std::vector<std::pair<uint32_t, uint32_t>> decodable = {
      {0, 3},       {16, 20},     {32, 40},     {256, 263},   {1024, 1025},
      {1040, 1041}, {1056, 1057}, {1280, 1281}, {1296, 1297}, {1301, 1301},
      {1536, 1542}, {1544, 1545}, {1552, 1560}, {1562, 1562}, {1568, 1574},
      {1798, 1798}, {2304, 2305}, {2320, 2329}, {2336, 2337}};
  // Differs from the decodable list: 768 and 769 have names but no message, while 1280, 1281 and
  // 1301 decode but log as unknown.
  const std::vector<std::pair<uint32_t, uint32_t>> named = {
      {0, 3},       {16, 20},     {32, 40},     {256, 263},   {768, 769},   {1024, 1025},
      {1040, 1041}, {1056, 1057}, {1296, 1297}, {1536, 1542}, {1544, 1545}, {1552, 1560},
      {1562, 1562}, {1568, 1574}, {1798, 1798}, {2304, 2305}, {2320, 2329}, {2336, 2337}};
  auto in = [](const std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint32_t t) {
    for (auto& r : ranges) {
      if (t >= r.first && t <= r.second) return true;
    }
    return false;
  };
  std::set<std::string> classes;
  // Every number below 3000 is checked both ways: a message only inside a decodable range, a name
  // only inside a named range.
  for (uint32_t t = 0; t < 3000; ++t) {
    auto msg = NewMessageForType(t);
    EXPECT_EQ(msg != nullptr, in(decodable, t)) << t;
    if (msg) classes.insert(msg->GetTypeName());
    std::string name = MsgTypeName(t);
    EXPECT_EQ(name.rfind("unknown(", 0) == 0, !in(named, t)) << t << " " << name;
    // Known or unknown, each name ends with the number in parentheses, e.g. "unknown(7)" or
    // "DS_HEART_BEAT(2325)".
    EXPECT_EQ(name.substr(name.size() - std::to_string(t).size() - 2),
              "(" + std::to_string(t) + ")");
  }
  // 78 distinct class names for 78 decodable numbers means no two numbers share a class.
  EXPECT_EQ(classes.size(), 78u);  // one distinct class per decodable type

  struct Projection {
    uint32_t type;
    const char* name;
    const char* message;
  } projection[] = {
      {2322, "DS_START_PROJECTION_REQUEST(2322)", "mmp.StartProjectionRequest"},
      {2323, "DS_START_PROJECTION_RESPONSE(2323)", "mmp.StartProjectionResponse"},
      {2324, "DS_STOP_PROJECTION_REQUEST(2324)", "mmp.StopProjectionRequest"},
      {2325, "DS_HEART_BEAT(2325)", "mmp.ProjectionHeartBeat"},
      {2326, "DS_START_PROJECTION_REQUEST_IN_NO_STREAM(2326)",
       "mmp.StartProjectionRequestInNoStreamMode"},
      {2327, "DS_NO_STREAM_PROJECTION_COMMAND_REQUEST(2327)",
       "mmp.NoStreamProjectionCommandRequest"},
      {2328, "DS_NO_STREAM_PROJECTION_COMMAND_RESPONSE(2328)",
       "mmp.NoStreamProjectionCommandResponse"},
      {2329, "START_CONFERENCE_REQUEST(2329)", "mmp.StartConferenceRequest"},
      {2336, "STOP_CONFERENCE_REQUEST(2336)", "mmp.StopConferenceRequest"},
      {2337, "DS_CHANGE_PEER_RENDER_LAYOUT(2337)", "mmp.ChangePeerRenderLayout"},
  };
  for (const Projection& p : projection) {
    EXPECT_EQ(MsgTypeName(p.type), p.name);
    EXPECT_EQ(NewMessageForType(p.type)->GetTypeName(), p.message);
  }
  EXPECT_EQ(MsgTypeName(768), "SEND_DATA_2_Gk(768)");
  EXPECT_EQ(MsgTypeName(1280), "unknown(1280)");  // decodable, yet unnamed in the log
  EXPECT_EQ(MsgTypeName(4294967295u), "unknown(4294967295)");

  EXPECT_EQ(MsgErrorName(ME_BODY_LEN_INVALID), "[error=ME_BODY_LEN_INVALID(2)]");
  EXPECT_EQ(MsgErrorName(1), "[error=ME_HEAD_LEN_INVALID(1)]");
  EXPECT_EQ(MsgErrorName(3), "[error=ME_HEAD_CONTENT_FAILED(3)]");
  EXPECT_EQ(MsgErrorName(4), "[error=ME_BODY_CONTENT_FAILED(4)]");
  // 0 is ME_OK, which has no error name, and numbers past 4 or below 0 are unknown as well.
  EXPECT_EQ(MsgErrorName(0), "[error=unknown(0)]");
  EXPECT_EQ(MsgErrorName(5), "[error=unknown(5)]");
  EXPECT_EQ(MsgErrorName(-1), "[error=unknown(-1)]");
}

TEST(MsgEncoder, DumpShowsOnlyTheStartOfAViewToken) {
  mmp::StartProjectionRequestInNoStreamMode doc;
  doc.set_self_ip("10.0.0.2");
  doc.set_self_app_version("v");
  doc.set_file_url("https://preview.example/viewDoc?viewToken=abcdefghijkl&pptStatusBar=hide");
  doc.set_file_suffix("pptx");
  LogCapture log;
  std::string frame = Encode(mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM, doc);
  // Only the log is shortened; the frame carries the whole address.
  EXPECT_NE(frame.find("viewToken=abcdefghijkl"), std::string::npos);  // the box gets it all
  // The log keeps the first four characters of the token, puts three marker bytes in place of the
  // rest up to the next '&', and keeps the rest of the address.
  EXPECT_NE(log.text().find("file_url: \"https://preview.example/viewDoc?viewToken=abcd\xE2\x80\xA6"
                            "&pptStatusBar=hide\""),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("efgh"), std::string::npos);
  // A three-character token is left as it is, and so is text with no token.
  EXPECT_EQ(RedactViewAddress("https://h/v?viewToken=abc"), "https://h/v?viewToken=abc");
  EXPECT_EQ(RedactViewAddress("no token here"), "no token here");
}

// Records what the parser hands on; optional actions from inside the callbacks.
class Recorder : public IPacketParserSink {
 public:
  // Copies the frame before any reset or delete, since the pointer may refer to the parser's own
  // buffer.
  void on_recv_packet(const char* frame, int length) override {
    frames.emplace_back(frame, length);
    // Both actions act on the first frame and on every later one while their flag is set; parser
    // must be set by the test before it feeds.
    if (reset_after_first) parser->Reset();
    if (delete_after_first) {
      delete parser;
      parser = nullptr;
    }
  }
  void on_pars_error(int error) override { errors.push_back(error); }

  std::vector<std::string> frames;
  std::vector<int> errors;
  PacketParser* parser = nullptr;
  bool reset_after_first = false;
  bool delete_after_first = false;
};

TEST(PacketParser, ReassemblesAnySplit) {
  std::string a = Encode(mmp::DS_HEART_BEAT, HeartBeat("192.168.0.7"));
  std::string b = Frame(2336, "");
  std::string c = Frame(7, std::string(300, 'z'));
  std::string stream = a + b + c;
  // Every split into two reads, and one byte at a time.
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    Recorder sink;
    PacketParser parser(&sink);
    // Feed answers 0 while the stream stays well formed, whether or not a frame was completed.
    EXPECT_EQ(parser.Feed(stream.data(), static_cast<int>(cut)), 0);
    EXPECT_EQ(parser.Feed(stream.data() + cut, static_cast<int>(stream.size() - cut)), 0);
    EXPECT_EQ(sink.frames, (std::vector<std::string>{a, b, c})) << cut;
    // held() counts bytes kept for an unfinished frame; it is 0 after a stream that ends on a
    // frame boundary.
    EXPECT_EQ(parser.held(), 0);
  }
  Recorder sink;
  PacketParser parser(&sink);
  for (size_t i = 0; i < stream.size(); ++i) {
    ASSERT_EQ(parser.Feed(&stream[i], 1), 0);
    // A frame is handed on exactly when its last byte arrives.
    size_t expected =
        (i + 1 >= a.size()) + (i + 1 >= a.size() + b.size()) + (i + 1 == stream.size());
    // Example: with a 23-byte a, the first frame is handed on when i reaches 22, and not one call
    // earlier.
    ASSERT_EQ(sink.frames.size(), expected) << i;
  }
}

TEST(PacketParser, SizeLimitsAndFramingErrors) {
  // 65,512 is the largest announced body the parser accepts; 65,513 is refused below.
  std::string largest = Frame(7, std::string(65512, 'q'));
  {
    Recorder sink;
    PacketParser parser(&sink);
    // The head alone is kept and waited on, with no error, until the body arrives in the next
    // call.
    EXPECT_EQ(parser.Feed(largest.data(), 10), 0);  // announced 65,512: waited for
    EXPECT_TRUE(sink.errors.empty());
    EXPECT_EQ(parser.Feed(largest.data() + 10, 65512), 0);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0], largest);
  }
  // 0x80000000 and 0xFFFFFFFF read as signed give -2147483648 and -1, which is how the printed
  // line shows them.
  for (uint32_t bad : {65513u, 0x80000000u, 0xFFFFFFFFu}) {
    Recorder sink;
    PacketParser parser(&sink);
    std::string good = Frame(2336, "");
    // Puts bad's bytes into the size field as they lie in memory.
    std::string header = Frame(7, "").replace(6, 4, std::string(reinterpret_cast<char*>(&bad), 4));
    std::string input = good + header + good;
    testing::internal::CaptureStdout();
    // The good frame before the bad head is handed on, then the error ends the call: the good
    // frame after it in the same input is dropped.
    EXPECT_EQ(parser.Feed(input.data(), static_cast<int>(input.size())), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "pkt_len is invalid:" + std::to_string(static_cast<int32_t>(bad)) + "\n");
    EXPECT_EQ(sink.frames.size(), 1u);  // the frame before the bad header got through
    // The sink gets -1 once, and held() 0 shows everything kept was thrown away.
    EXPECT_EQ(sink.errors, std::vector<int>{-1});
    EXPECT_EQ(parser.held(), 0);
    // Emptied: the next bytes start a new frame.
    EXPECT_EQ(parser.Feed(good.data(), static_cast<int>(good.size())), 0);
    EXPECT_EQ(sink.frames.size(), 2u);
  }
  Recorder sink;
  PacketParser parser(&sink);
  // A null pointer, a zero length and a negative length are each refused with -1.
  EXPECT_EQ(parser.Feed(nullptr, 5), -1);
  EXPECT_EQ(parser.Feed("x", 0), -1);
  EXPECT_EQ(parser.Feed("x", -3), -1);
  // Only bytes 6 to 9 cut the stream; the header's keys are the decoder's business.
  std::string odd = Frame(2325, "ab");
  // Bytes 0 and 5 are replaced, yet the parser still cuts the frame by its size; only the decoder
  // rejects it.
  odd[0] = 'X';
  odd[5] = 'Y';
  EXPECT_EQ(parser.Feed(odd.data(), static_cast<int>(odd.size())), 0);
  ASSERT_EQ(sink.frames.size(), 1u);
  MsgDecoder decoder(sink.frames[0].data(), static_cast<int>(sink.frames[0].size()));
  EXPECT_EQ(decoder.result(), ME_BODY_LEN_INVALID);
}

// Random frames fed in random pieces, some far larger than the parser's buffer.
TEST(PacketParser, RandomStreamsComeOutWhole) {
  // A fixed seed makes every run feed the same frames in the same pieces.
  std::mt19937 rng(20261213);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> frames;
    std::string stream;
    while (stream.size() < 400000) {
      std::uniform_int_distribution<int> kind(0, 9);
      // About one frame in ten gets a body of up to the 65,512-byte limit; the rest stay at 40
      // bytes or less.
      size_t body = kind(rng) == 0 ? std::uniform_int_distribution<size_t>(0, 65512)(rng)
                                   : std::uniform_int_distribution<size_t>(0, 40)(rng);
      std::string f =
          Frame(static_cast<uint32_t>(rng()), std::string(body, static_cast<char>(rng())));
      frames.push_back(f);
      stream += f;
    }
    Recorder sink;
    PacketParser parser(&sink);
    size_t pos = 0;
    while (pos < stream.size()) {
      // Pieces of up to 150,000 bytes can hold several large frames at once or end partway through
      // one.
      size_t piece =
          std::min(stream.size() - pos, std::uniform_int_distribution<size_t>(1, 150000)(rng));
      ASSERT_EQ(parser.Feed(stream.data() + pos, static_cast<int>(piece)), 0);
      pos += piece;
    }
    ASSERT_EQ(sink.frames.size(), frames.size()) << round;
    // Frames must come out whole, in order and unchanged; random types are never checked by the
    // parser.
    EXPECT_TRUE(sink.frames == frames) << round;
    EXPECT_TRUE(sink.errors.empty());
  }
}

TEST(PacketParser, SinkMayEmptyOrDeleteTheParserInsideACallback) {
  std::string f = Frame(2336, "");
  std::string three = f + f + f;
  {
    Recorder sink;
    PacketParser parser(&sink);
    sink.parser = &parser;
    sink.reset_after_first = true;
    EXPECT_EQ(parser.Feed(three.data(), static_cast<int>(three.size())), 0);
    // The reset inside the callback drops the two frames still in that input, and the next Feed
    // starts clean.
    EXPECT_EQ(sink.frames.size(), 1u);  // the rest of that input went with the reset
    EXPECT_EQ(parser.held(), 0);
    sink.reset_after_first = false;
    EXPECT_EQ(parser.Feed(f.data(), static_cast<int>(f.size())), 0);
    EXPECT_EQ(sink.frames.size(), 2u);
  }
  Recorder sink;
  sink.parser = new PacketParser(&sink);
  sink.delete_after_first = true;
  // The parser deletes itself inside the callback; Feed still returns 0 and hands on no further
  // frame.
  EXPECT_EQ(sink.parser->Feed(three.data(), static_cast<int>(three.size())), 0);
  EXPECT_EQ(sink.parser, nullptr);
  EXPECT_EQ(sink.frames.size(), 1u);
}

}  // namespace
