// Frames through a real TCP connection on loopback: the sender writes encoded frames in writes of
// random size, the receiver reads as the TCP client does (reads of up to 65,523 bytes) and feeds
// a PacketParser; every frame must decode to what was sent, in order.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mmpcommon/mmp_gpb.h"
#include "mmpcommon/sdk_log.h"
#include "mmpgpb/mmp_c2ds.pb.h"

namespace {

// Decodes each complete frame the parser hands over and records "type:debug string"; decode errors
// and parse errors both count as failures.
class DecodingSink : public IPacketParserSink {
 public:
  void on_recv_packet(const char* frame, int length) override {
    MsgDecoder decoder(frame, length);
    if (decoder.result() != ME_OK) {
      ++failures;
      return;
    }
    texts.push_back(std::to_string(decoder.head().msg_type()) + ":" +
                    decoder.message()->ShortDebugString());
  }
  void on_pars_error(int) override { ++failures; }

  std::vector<std::string> texts;
  int failures = 0;
};

// A connected pair of TCP sockets on 127.0.0.1.
bool ConnectedPair(int* client, int* server) {
  // The address is zeroed, so binding port 0 lets the kernel pick a free port, which getsockname
  // reads back for connect.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return false;
  }
  *client = socket(AF_INET, SOCK_STREAM, 0);
  // connect completes against the listen backlog before accept runs, so one thread can make both
  // ends.
  if (connect(*client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  *server = accept(listener, nullptr, nullptr);
  close(listener);
  return *server >= 0;
}

TEST(MmpGpbLoopback, FramesSurviveARealStream) {
  char dir[] = "/tmp/mmp_gpb_loopback.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string log_path = std::string(dir) + "/sdk.log";
  ASSERT_TRUE(OpenSdkLog(log_path.c_str(), 1u << 30, false));  // keep the dumps off the console

  // Fixed seeds make message sizes and write pieces the same on every run.
  std::mt19937 rng(42);
  std::string stream;
  std::vector<std::string> sent;
  for (int i = 0; i < 1500; ++i) {
    std::unique_ptr<google::protobuf::Message> msg;
    uint32_t type = 0;
    // Cycles through a heartbeat, a document request with a large URL and an empty stop request.
    switch (i % 3) {
      case 0: {
        auto hb = std::make_unique<mmp::ProjectionHeartBeat>();
        hb->set_self_ip("10.0.0." + std::to_string(i % 256));
        type = mmp::DS_HEART_BEAT;
        msg = std::move(hb);
        break;
      }
      case 1: {
        auto doc = std::make_unique<mmp::StartProjectionRequestInNoStreamMode>();
        doc->set_self_ip("10.0.0.2");
        doc->set_self_app_version("v" + std::to_string(i));
        // URLs of up to 59,999 bytes make many frames longer than one write piece, so frames are
        // split across reads.
        doc->set_file_url(std::string(rng() % 60000, 'u'));
        doc->set_file_suffix("pptx");
        type = mmp::DS_START_PROJECTION_REQUEST_IN_NO_STREAM;
        msg = std::move(doc);
        break;
      }
      default: {
        type = mmp::STOP_CONFERENCE_REQUEST;
        msg = std::make_unique<mmp::StopConferenceRequest>();
      }
    }
    MsgEncoder encoder(type, msg.get());
    ASSERT_EQ(encoder.result(), ME_OK);
    stream.append(encoder.buffer(), encoder.length());
    sent.push_back(std::to_string(type) + ":" + msg->ShortDebugString());
  }

  int client = -1, server = -1;
  ASSERT_TRUE(ConnectedPair(&client, &server));
  std::thread writer([&] {
    std::mt19937 wrng(7);
    size_t pos = 0;
    while (pos < stream.size()) {
      // Each piece is 1 to 100,000 bytes, chosen with no regard to frame boundaries.
      size_t piece = std::min<size_t>(stream.size() - pos, 1 + wrng() % 100000);
      // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
      ssize_t n = send(client, stream.data() + pos, piece, MSG_NOSIGNAL);
      if (n <= 0) break;
      pos += static_cast<size_t>(n);
    }
    // Half-closing ends the stream, so the receiver's recv returns 0 after the last byte and its
    // loop stops.
    shutdown(client, SHUT_WR);
  });

  DecodingSink sink;
  PacketParser parser(&sink);
  std::vector<char> buffer(kPacketParserBufferSize);
  for (;;) {
    ssize_t n = recv(server, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    // Feed must keep any partial frame between calls and return 0 while the stream stays valid.
    ASSERT_EQ(parser.Feed(buffer.data(), static_cast<int>(n)), 0);
  }
  writer.join();
  close(client);
  close(server);
  CloseSdkLog();
  std::string cleanup = std::string("rm -rf '") + dir + "'";
  ASSERT_EQ(std::system(cleanup.c_str()), 0);

  EXPECT_EQ(sink.failures, 0);
  // Nothing held after the end of the stream means it ended exactly on a frame boundary, with no
  // bytes left over.
  EXPECT_EQ(parser.held(), 0);
  ASSERT_EQ(sink.texts.size(), sent.size());
  // Equal vectors prove every frame arrived once, intact and in the order sent.
  EXPECT_TRUE(sink.texts == sent);
}

}  // namespace
