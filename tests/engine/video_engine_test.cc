// The engine's interfaces (reference counts, channel ids) and the trace filter as it reaches
// the SDK log file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/rtp_rtcp/rtcp_packet.h"
#include "engine/video_engine/trace.h"
#include "engine/video_engine/vie_base.h"
#include "engine/video_engine/vie_channel.h"
#include "engine/video_engine/vie_network.h"
#include "engine/video_engine/vie_rtp_rtcp.h"
#include "mmpcommon/sdk_log.h"

namespace engine {
namespace {

class NullTransport : public Transport {
 public:
  int SendPacket(int, const void*, size_t length) override { return static_cast<int>(length); }
  int SendRTCPPacket(int, const void*, size_t length) override { return static_cast<int>(length); }
};

// GetInterface returns one shared object per engine and counts each call: base is taken twice here
// (base and base2), while rtp and network are taken once each.
TEST(VideoEngineTest, InterfacesCountReferencesAndGuardDelete) {
  VideoEngine* engine = VideoEngine::Create();
  ASSERT_NE(engine, nullptr);
  ViEBase* base = ViEBase::GetInterface(engine);
  ViEBase* base2 = ViEBase::GetInterface(engine);
  ViERTP_RTCP* rtp = ViERTP_RTCP::GetInterface(engine);
  ViENetwork* network = ViENetwork::GetInterface(engine);
  ASSERT_TRUE(base && rtp && network);
  EXPECT_EQ(base, base2);  // one object per engine

  int channel = -1;
  // A channel can't be created before Init, so this call fails with -1.
  EXPECT_EQ(base->CreateChannel(channel), -1);  // before Init
  ASSERT_EQ(base->Init(), 0);
  ASSERT_EQ(base->CreateChannel(channel), 0);
  // The first channel created on a fresh engine gets id 0.
  EXPECT_EQ(channel, 0);

  // The proxy's set-up calls, and their refusals for an unknown channel or a bad setting.
  EXPECT_EQ(rtp->SetLocalSSRC(channel, 0x5A5A5A5A, kViEStreamTypeNormal, 0), 0);
  unsigned int ssrc = 0;
  EXPECT_EQ(rtp->GetLocalSSRC(channel, ssrc), 0);
  EXPECT_EQ(ssrc, 0x5A5A5A5Au);
  EXPECT_EQ(rtp->SetHybridNACKFECStatus(channel, true, 96, 97), 0);
  // RED and FEC can't share one payload type, so 96 for both is refused.
  EXPECT_EQ(rtp->SetHybridNACKFECStatus(channel, true, 96, 96), -1);
  EXPECT_EQ(rtp->SetRembStatus(channel, true, true), 0);
  EXPECT_EQ(rtp->SetKeyFrameRequestMethod(channel, kViEKeyFrameRequestPliRtcp), 0);
  EXPECT_EQ(rtp->SetSendVideoFramePropertyStatus(channel, true, 4), 0);
  // The value 15 is refused where 4 is accepted, while the channel itself is valid.
  EXPECT_EQ(rtp->SetSendVideoFramePropertyStatus(channel, true, 15), -1);
  // Channel id channel + 1 was never created, so both set-up calls on it fail.
  EXPECT_EQ(rtp->SetSendVideoFramePropertyStatus(channel + 1, true, 4), -1);
  EXPECT_EQ(rtp->SetLocalSSRC(channel + 1, 1, kViEStreamTypeNormal, 0), -1);
  NullTransport transport;
  EXPECT_EQ(network->RegisterSendTransport(channel, transport), 0);
  EXPECT_EQ(network->RegisterSendTransport(7, transport), -1);
  EXPECT_EQ(base->StartSend(channel), 0);
  // Registering a transport is refused once the channel is sending.
  EXPECT_EQ(network->RegisterSendTransport(channel, transport), -1);  // "Sending"
  EXPECT_EQ(base->StartReceive(channel), 0);
  const uint8_t garbage[] = {1, 2, 3};
  // Three bytes are shorter than the 4-byte RTCP common header, so the packet is rejected.
  EXPECT_EQ(network->ReceivedRTCPPacket(channel, garbage, sizeof(garbage)), -1);
  EXPECT_EQ(base->StopReceive(channel), 0);
  EXPECT_EQ(base->StopSend(channel), 0);
  EXPECT_EQ(base->DeleteChannel(channel), 0);
  // The channel is already gone, so a second delete fails.
  EXPECT_EQ(base->DeleteChannel(channel), -1);

  // Delete waits for every reference to be given back.
  EXPECT_FALSE(VideoEngine::Delete(engine));
  // Release returns the count left: rtp and network go from 1 to 0, and base goes from 2 to 1.
  EXPECT_EQ(rtp->Release(), 0);
  EXPECT_EQ(network->Release(), 0);
  EXPECT_EQ(base->Release(), 1);
  // The single reference base still holds is enough to block Delete.
  EXPECT_FALSE(VideoEngine::Delete(engine));
  EXPECT_EQ(base->Release(), 0);
  EXPECT_EQ(base->Release(), -1);  // nothing left to release
  // Delete succeeds only once every count is zero, and it sets the caller's pointer to null.
  EXPECT_TRUE(VideoEngine::Delete(engine));
  EXPECT_EQ(engine, nullptr);
  // Delete on a null pointer returns false.
  EXPECT_FALSE(VideoEngine::Delete(engine));
}

// The channel is never stopped or deleted; once the interfaces are released, Delete must still
// succeed and tear down the sending channel.
TEST(VideoEngineTest, DeleteWithARunningChannelJoinsItsThreads) {
  VideoEngine* engine = VideoEngine::Create();
  ViEBase* base = ViEBase::GetInterface(engine);
  base->Init();
  int channel = -1;
  ASSERT_EQ(base->CreateChannel(channel), 0);
  NullTransport transport;
  ViENetwork* network = ViENetwork::GetInterface(engine);
  network->RegisterSendTransport(channel, transport);
  ASSERT_EQ(base->StartSend(channel), 0);
  // Each interface was taken once, so one Release each brings its count to 0.
  EXPECT_EQ(network->Release(), 0);
  EXPECT_EQ(base->Release(), 0);
  EXPECT_TRUE(VideoEngine::Delete(engine));  // the channel's process thread is joined
}

TEST(TraceTest, SeverityFollowsTheLevelBits) {
  struct Case {
    uint32_t level;
    int severity;
  } cases[] = {{kTraceCritical, kSdkLogError},       {kTraceError, kSdkLogError},
               {kTraceWarning, kSdkLogWarning},      {kTraceInfo, kSdkLogInfo},
               {kTraceStreamAnalysis, kSdkLogDebug}, {kTraceStream, kSdkLogDebug},
               {kTraceStateInfo, kSdkLogDebug}};
  // Streaming the level makes a failing row name the level it checked.
  for (const Case& c : cases) EXPECT_EQ(TraceSeverity(c.level), c.severity) << c.level;
}

// If the file can't be opened, nothing is copied and the result is an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sends one picture and one receiver report with loss through a channel.
void DriveChannel(ViEChannel* channel, NullTransport* transport) {
  VideoCodec codec;
  GetVideoCodec(0, &codec);
  channel->SetSendCodec(codec);
  channel->RegisterSendTransport(transport);
  channel->StartSend();
  const uint8_t au[] = {0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5, 6, 7};
  RTPVideoHeader header;
  header.width = 1920;
  header.height = 1080;
  channel->SendEncodedFrame(kVideoFrameKey, 125, 1, 0, au, sizeof(au), header);
  ReportBlock block;
  block.source_ssrc = channel->SSRC();
  block.fraction_lost = 40;
  uint8_t rr[64];
  // BuildReceiverReport returns the number of bytes it wrote into rr, and that becomes the packet
  // length.
  channel->ReceivedRTCPPacket(rr, BuildReceiverReport(1, &block, 1, rr, sizeof(rr)));
  const uint8_t bad[] = {0x80, 201, 0, 50};
  channel->ReceivedRTCPPacket(bad, sizeof(bad));
  // The caller disables the process thread, so this explicit call is the only run of the channel's
  // periodic work.
  channel->Process();
  channel->StopSend();
}

TEST(TraceTest, FilterDecidesWhichRecordsReachTheSdkLog) {
  // mkdtemp replaces the XXXXXX with a unique name, so the log starts empty on every run.
  char dir[] = "/tmp/lumacast_trace_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/lc_mmpc_sdk.log";
  ASSERT_TRUE(OpenSdkLog(path.c_str(), 5242880, false));
  SimulatedClock clock(1000);
  NullTransport transport;

  VideoEngine::SetTraceFilter(kTraceFilterDefault);  // errors only
  {
    // The channel is scoped so that it is destroyed before the log is read.
    ViEChannel channel(0, &clock);
    channel.set_process_thread_enabled(false);
    DriveChannel(&channel, &transport);
  }
  std::string log = ReadFile(path);
  // Only the error record reaches the log under the default filter; the per-packet and
  // send-parameter records don't.
  EXPECT_NE(log.find("malformed RTCP packet dropped"), std::string::npos);
  EXPECT_EQ(log.find("webrtc::RTPSender::SendToNetwork"), std::string::npos);
  EXPECT_EQ(log.find("sending_end_params"), std::string::npos);

  VideoEngine::SetTraceFilter(kTraceFilterDiagnosis);  // 0x4004: with the stream analysis
  {
    ViEChannel channel(1, &clock);
    channel.set_process_thread_enabled(false);
    channel.SetSendVideoFramePropertyStatus(true, 4);
    DriveChannel(&channel, &transport);
  }
  // The log now holds the records of both channels.
  log = ReadFile(path);
  // The filter is set through a static call on VideoEngine, so it is put back to the default
  // before the log is closed.
  VideoEngine::SetTraceFilter(kTraceFilterDefault);
  CloseSdkLog();
  EXPECT_NE(log.find("webrtc::RTPSender::SendToNetwork, timestamp:1, seq:"), std::string::npos);
  EXPECT_NE(log.find("keyFrame:1, payload_length:12, payloadType:125, markerBit:1, "
                     "capture_time_ms:0, paced_sender_:"),
            std::string::npos);
  EXPECT_NE(log.find("sending_end_params:2 ShapeSimple new_bitrate:"), std::string::npos);
  EXPECT_NE(log.find("sending_end_params: key_fec_params_: fec_rate 144 use_uep_protection 0 "
                     "max_fec_frames 1 fec_mask_type 0, delta_fec_params_: fec_rate 96"),
            std::string::npos);
  EXPECT_NE(log.find("[mmpc_rte"), std::string::npos);
  // The file is removed first because rmdir removes only empty directories.
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace engine
