/*
 * Runs one desktop stream at a time. startDesktopCapture checks the boxes and the port, then picks
 * the trace level and the screen source. startVideoCapture then builds, in a fixed order, the
 * engine, one send channel, the optional cursor channel, the screen frame source and the UDP
 * transports, and returns -1 at the first step that fails. Any failure is undone by
 * stopVideoCapture, which tears down in reverse and uses the receiving_, sending_ and
 * capture_connected_ flags and null checks to skip what was never made. Box RTCP comes back
 * through IncomingRTCPPacket into the channel, cursor callbacks go to the CursorChannel, and
 * stats() reads counters from the frame source and the engine channel, under the same recursive
 * lock as start and stop.
 */
#include "virtual_camera/desktop_capture_proxy.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/rtp_rtcp/rtp_sender.h"
#include "engine/video_engine/thread_wrapper.h"
#include "engine/video_engine/trace.h"
#include "engine/video_engine/video_codec.h"
#include "engine/video_engine/video_engine.h"
#include "engine/video_engine/vie_base.h"
#include "engine/video_engine/vie_capture.h"
#include "engine/video_engine/vie_channel.h"
#include "engine/video_engine/vie_codec.h"
#include "engine/video_engine/vie_encoder.h"
#include "engine/video_engine/vie_network.h"
#include "engine/video_engine/vie_rtp_rtcp.h"
#include "mmpcommon/sdk_log.h"
#include "platform/capture_failure.h"
#include "virtual_camera/desktop_frame_source.h"
#include "virtual_camera/send_codec_settings.h"

namespace {

// SSRC set on the channel's normal stream by SetLocalSSRC.
constexpr unsigned int kSsrc = 0x5A5A5A5A;
// Payload types passed to SetHybridNACKFECStatus, one for the RED wrapper and one for the FEC
// packets.
constexpr unsigned char kRedPayloadType = 96;
constexpr unsigned char kFecPayloadType = 97;
// RTP header extension id under which SetSendVideoFramePropertyStatus sends the frame properties.
constexpr int kFramePropertyExtensionId = 4;
// DSCP value given to SetToS on every video transport.
constexpr int kDscpAf41 = 34;
// Buffer count passed to StartReceiving on the first video transport.
constexpr uint32_t kReceiveBuffers = 500;
// Boxes whose version sorts above this (as bytes) draw the cursor themselves.
constexpr const char* kCursorChannelVersion = "1.0.8.20150311";

// The engine's stream-analysis records are switched on by the presence of this marker file.
std::string DiagnosisMarkerPath() {
  // XDG_CONFIG_HOME wins when it is set and non-empty; otherwise $HOME/.config is used, and with
  // HOME unset the path starts at "/.config".
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return std::string(config) + "/lumacast/lc_config";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/lumacast/lc_config";
}

}  // namespace

DesktopCaptureProxy::DesktopCaptureProxy() = default;

DesktopCaptureProxy::~DesktopCaptureProxy() {
  stopDesktopCapture();
}

int DesktopCaptureProxy::startDesktopCapture(const std::string ips[], const int count, int port,
                                             int video_mode, const char* version) {
  SDK_LOG_INFO("%s enter", "DesktopCaptureProxy::startDesktopCapture");
  // Serialises a start against stopDesktopCapture, sharing_ended and stats.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // A second start while running is a no-op that reports success; its ips, port, mode and version
  // are ignored.
  if (is_start_capture_) return 0;
  // port + 8 is bound for receiving in startNetwork, so port is capped at 65526 to keep it within
  // 16 bits; count is bounded by the kMaxBoxes transport slots.
  if (!ips || count < 1 || count > kMaxBoxes || port <= 0 || port > 65535 - 9) {
    SDK_LOG_ERR("ERROR in startDesktopCapture, invalid box count:%d or port:%d", count, port);
    return -1;
  }
  // Byte-wise comparison, not numeric: "1.0.9.20150101" differs first at index 4, where '9' > '8',
  // so it turns the channel on; a null or equal version leaves it off.
  cursor_channel_ = std::strcmp(version ? version : "", kCursorChannelVersion) > 0;

  // Opened only to test that the file exists and can be read; its content is never read.
  FILE* marker = std::fopen(DiagnosisMarkerPath().c_str(), "r");
  engine::VideoEngine::SetTraceFilter(marker ? engine::kTraceFilterDiagnosis
                                             : engine::kTraceFilterDefault);
  if (marker) std::fclose(marker);

  // Set before startVideoCapture because startCursorChannel and startNetwork loop over box_count_.
  box_count_ = count;
  ClearCaptureFailure();
  // Chosen before the build so startCursorChannel can decide whether an X cursor monitor is
  // needed, and so the frame source gets the same choice.
  source_ = ChooseScreenSourceFromEnvironment();
  if (startVideoCapture(ips, port, video_mode) == -1) {
    SDK_LOG_ERR("ERROR in startVideoCapture");
    // Release what the failed start made, so the next start can bind its ports again.
    stopVideoCapture();
    box_count_ = 0;
    return -1;
  }
  // Set only after a full start, so stopDesktopCapture does nothing for a proxy whose start
  // failed.
  is_start_capture_ = true;
  SDK_LOG_INFO("%s leave", "DesktopCaptureProxy::startDesktopCapture");
  return 0;
}

// Each early return leaves the partly built state in place; startDesktopCapture unwinds it with
// stopVideoCapture, which checks every member before touching it.
int DesktopCaptureProxy::startVideoCapture(const std::string ips[], int port, int video_mode) {
  SDK_LOG_INFO("%s enter", "DesktopCaptureProxy::startVideoCapture");
  engine_ = engine::VideoEngine::Create();
  if (!engine_) {
    SDK_LOG_ERR("ERROR in VideoEngine::Create");
    return -1;
  }
  base_ = engine::ViEBase::GetInterface(engine_);
  if (!base_) {
    SDK_LOG_ERR("ERROR in ViEBase::GetInterface");
    return -1;
  }
  if (base_->Init() != 0) {
    SDK_LOG_ERR("ERROR in ViEBase::Init");
    return -1;
  }
  rtp_rtcp_ = engine::ViERTP_RTCP::GetInterface(engine_);
  if (!rtp_rtcp_) {
    SDK_LOG_ERR("ERROR in ViERTP_RTCP::GetInterface");
    return -1;
  }
  int channel = -1;
  if (base_->CreateChannel(channel) != 0) {
    SDK_LOG_ERR("ERROR in ViEBase::CreateChannel");
    return -1;
  }
  // channel_ is assigned only after CreateChannel succeeds, so stop never deletes an id it did not
  // get.
  channel_ = channel;
  if (rtp_rtcp_->SetLocalSSRC(channel, kSsrc, engine::kViEStreamTypeNormal, 0) != 0) {
    SDK_LOG_ERR("ERROR in SetLocalSSRC");
    return -1;
  }
  // Hybrid protection: retransmission on request plus FEC carried in RED, under the two payload
  // types above.
  if (rtp_rtcp_->SetHybridNACKFECStatus(channel, true, kRedPayloadType, kFecPayloadType) != 0) {
    SDK_LOG_ERR("ERROR in setNACKFEC(), protectionMode:%d", 2);
    return -1;
  }
  if (rtp_rtcp_->SetRembStatus(channel, true, true) != 0) {
    SDK_LOG_ERR("ERROR in SetRembStatus()");
    return -1;
  }
  // The boxes ask for key frames with RTCP PLI.
  if (rtp_rtcp_->SetKeyFrameRequestMethod(channel, engine::kViEKeyFrameRequestPliRtcp) != 0) {
    SDK_LOG_ERR("ERROR in SetKeyFrameRequestMethod()");
    return -1;
  }
  if (rtp_rtcp_->SetSendVideoFramePropertyStatus(channel, true, kFramePropertyExtensionId) != 0) {
    SDK_LOG_ERR("ERROR in SetSendVideoFramePropertyStatus()");
    return -1;
  }
  capture_ = engine::ViECapture::GetInterface(engine_);
  if (!capture_) {
    SDK_LOG_ERR("ERROR in ViECapture::GetInterface");
    return -1;
  }
  codec_ = engine::ViECodec::GetInterface(engine_);
  if (!codec_) {
    SDK_LOG_ERR("ERROR in ViECodec::GetInterface");
    return -1;
  }
  // Built before the frame source, so the cursor transports and the CursorChannel stream exist
  // before the frame source, which gets this proxy as its cursor sink, can hand over cursor data.
  if (cursor_channel_ && startCursorChannel(ips) != 0) return -1;

  frame_source_ = std::make_unique<DesktopFrameSource>(capture_);
  frame_source_->set_screen_source(source_);
  if (cursor_channel_) frame_source_->set_cursor_sink(this);
  // The flag is true only without a cursor channel; with one, the boxes get the cursor from the
  // separate cursor stream.
  if (!frame_source_->StartDesktopCapture(!cursor_channel_)) {
    SDK_LOG_ERR("ERROR in StartDesktopCapture()");
    return -1;
  }
  // Links the frame source's capture device to the send channel; from here on, stop must
  // disconnect it, which is why capture_connected_ is set right after.
  if (capture_->ConnectCaptureDevice(frame_source_->capture_id(), channel) != 0) {
    SDK_LOG_ERR("ERROR in ConnectCaptureDevice()");
    return -1;
  }
  capture_connected_ = true;
  if (codec_->SetAllowAdjustVideoExperience(channel, true, false) != 0) {
    SDK_LOG_ERR("ERROR in SetAllowAdjustVideoExperience()");
    return -1;
  }
  if (codec_->EnableCrop(channel, false) != 0) {
    SDK_LOG_ERR("ERROR in EnableCrop()");
    return -1;
  }
  // Its result is not checked; setSendCodec always returns 0.
  setSendCodec(video_mode);
  // The transports exist only after this call, so receiving and sending are started last.
  if (startNetwork(ips, port) != 0) return -1;
  if (base_->StartReceive(channel) != 0) {
    SDK_LOG_ERR("ERROR in ViENetwork::StartReceive");
    return -1;
  }
  // Each flag is set right after its call succeeds, so stopVideoCapture stops exactly what was
  // started.
  receiving_ = true;
  if (base_->StartSend(channel) != 0) {
    SDK_LOG_ERR("ERROR in ViENetwork::StartSend");
    return -1;
  }
  sending_ = true;
  // The cursor thread exists only when the X cursor monitor is watched, and it starts only once
  // sending runs.
  if (cursor_thread_) {
    unsigned int thread_id = 0;
    cursor_thread_->Start(thread_id);
  }
  SDK_LOG_INFO("%s leave", "DesktopCaptureProxy::startVideoCapture");
  return 0;
}

int DesktopCaptureProxy::startCursorChannel(const std::string ips[]) {
  // Only an X screen has a cursor to watch from here; a portal stream brings its own.
  const bool watch_cursor = source_.source == ScreenSource::kX11;
  if (watch_cursor) {
    cursor_monitor_ = MouseCursorMonitor::CreateForScreen();
    if (!cursor_monitor_) {
      SDK_LOG_ERR("ERROR in MouseCursorMonitor::CreateForScreen()");
      return -1;
    }
    cursor_monitor_->Init(this, MouseCursorMonitor::SHAPE_AND_POSITION);
  }
  for (int i = 0; i < box_count_; ++i) {
    // Cursor transports use id channel_ + 1, apart from the video transports' channel_, and only
    // send: no receive sockets are opened on them.
    cursor_transports_[i] = engine::UdpTransport::Create(channel_ + 1, 1);
    if (!cursor_transports_[i]) {
      SDK_LOG_ERR("ERROR in UdpTransport::Create()");
      return -1;
    }
    if (cursor_transports_[i]->InitializeSendSockets(ips[i].c_str(), kCursorPort, 0) != 0) {
      SDK_LOG_ERR("ERROR in InitializeSendSockets()");
      return -1;
    }
  }
  // Fixed two-slot array; with one box the second slot is null.
  engine::Transport* transports[kMaxBoxes] = {cursor_transports_[0], cursor_transports_[1]};
  // With a portal source the monitor pointer is null, and cursor data reaches the CursorChannel
  // through the CursorSink calls from the screen capture thread.
  cursor_.SetStream(transports, cursor_monitor_.get());
  if (!watch_cursor) return 0;
  // Created here but not started; startVideoCapture starts it after StartSend.
  cursor_thread_.reset(engine::ThreadWrapper::CreateThread(&DesktopCaptureProxy::CursorThreadRun,
                                                           this, engine::kNormalPriority));
  if (!cursor_thread_) {
    SDK_LOG_ERR("ERROR in ThreadWrapper::CreateThread");
    return -1;
  }
  return 0;
}

// Takes the engine's OPENH264 entry as a template, lets ApplySendCodecSettings fill in the mode's
// values, and always returns 0.
int DesktopCaptureProxy::setSendCodec(int video_mode) {
  engine::VideoCodec codec;
  bool found = false;
  for (int i = 0; i < codec_->NumberOfCodecs(); ++i) {
    if (codec_->GetCodec(static_cast<unsigned char>(i), codec) == 0 &&
        std::strcmp(codec.plName, "OPENH264") == 0) {
      found = true;
      break;
    }
  }
  // Without a match, codec would still hold the last entry GetCodec returned, so it is reset to
  // defaults before the mode is applied.
  if (!found) codec = engine::VideoCodec();
  ApplySendCodecSettings(video_mode, &codec);
  // Both results are ignored: the stream runs with whatever the encoder accepted.
  codec_->SetSendCodec(channel_, codec);
  codec_->SetVideoAdjustStrategy(channel_, video_mode);
  return 0;
}

int DesktopCaptureProxy::startNetwork(const std::string ips[], int port) {
  network_ = engine::ViENetwork::GetInterface(engine_);
  if (!network_) {
    SDK_LOG_ERR("ERROR in ViENetwork::GetInterface");
    return -1;
  }
  for (int i = 0; i < box_count_; ++i) {
    // Every video transport has the channel's id and is registered as a send transport on that one
    // channel, one per box.
    video_transports_[i] = engine::UdpTransport::Create(channel_, 1);
    if (!video_transports_[i]) {
      SDK_LOG_ERR("ERROR in UdpTransport::Create()");
      return -1;
    }
    if (network_->RegisterSendTransport(channel_, *video_transports_[i]) != 0) {
      SDK_LOG_ERR("ERROR in RegisterSendTransport()");
      return -1;
    }
    // Every box gets the same destination port.
    if (video_transports_[i]->InitializeSendSockets(ips[i].c_str(), static_cast<uint16_t>(port),
                                                    0) != 0) {
      SDK_LOG_ERR("ERROR in InitializeSendSockets()");
      return -1;
    }
    // A failed ToS marking is logged, and the start goes on.
    if (video_transports_[i]->SetToS(kDscpAf41, false) != 0) SDK_LOG_ERR("ERROR in SetToS()");
  }
  // Feedback from every box arrives on the first box's transport; RTCP from anyone else is
  // dropped there.
  for (int i = 1; i < box_count_; ++i) video_transports_[0]->AddAllowedSource(ips[i].c_str());
  // Listens on port + 8 with this proxy as the data callback; for example, port 5000 takes RTCP on
  // 5008. A failure here is only logged.
  if (video_transports_[0]->InitializeReceiveSockets(this, static_cast<uint16_t>(port + 8), nullptr,
                                                     nullptr, 0) != 0) {
    SDK_LOG_ERR("ERROR in InitializeReceiveSockets()");
  }
  // Like the bind above, a failure only logs: the stream still starts, but without feedback.
  if (video_transports_[0]->StartReceiving(kReceiveBuffers) != 0) {
    SDK_LOG_ERR("ERROR in StartReceiving()");
  }
  return 0;
}

// Idempotent: a second call, or a call after a failed start, only logs.
int DesktopCaptureProxy::stopDesktopCapture() {
  SDK_LOG_INFO("%s enter", "DesktopCaptureProxy::stopDesktopCapture");
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (is_start_capture_) {
    stopVideoCapture();
    is_start_capture_ = false;
    box_count_ = 0;
  } else {
    SDK_LOG_INFO("is_start_capture is false");
  }
  SDK_LOG_INFO("%s leave", "DesktopCaptureProxy::stopDesktopCapture");
  return 0;
}

// Runs every step; after a failed start only the steps whose objects exist.
int DesktopCaptureProxy::stopVideoCapture() {
  SDK_LOG_INFO("%s enter", "DesktopCaptureProxy::stopVideoCapture");
  // Read once from the atomic so every step uses the same id, even though channel_ is reset
  // midway.
  const int channel = channel_;
  // First, so no RTCP callback arrives once the tear-down has begun.
  if (video_transports_[0] && video_transports_[0]->StopReceiving() != 0) {
    SDK_LOG_ERR("ERROR in StopReceiving()");
  }
  // The flags skip calls that a failed start never made, and each flag is cleared whatever the
  // call returns.
  if (receiving_ && base_->StopReceive(channel) != 0) SDK_LOG_ERR("ERROR in ViEBase::StopReceive");
  receiving_ = false;
  if (sending_ && base_->StopSend(channel) != 0) SDK_LOG_ERR("ERROR in ViEBase::StopSend");
  sending_ = false;
  if (capture_connected_ && capture_->DisconnectCaptureDevice(channel) != 0) {
    SDK_LOG_ERR("ERROR in ViECapture::DisconnectCaptureDevice");
  }
  capture_connected_ = false;
  // -1 means CreateChannel never succeeded.
  if (channel != -1 && base_->DeleteChannel(channel) != 0) {
    SDK_LOG_ERR("ERROR in ViEBase::DeleteChannel");
  }
  channel_ = -1;
  // Destroyed before the interfaces are released and the engine is deleted; slots still null, as
  // with one box, are skipped.
  for (auto& transport : video_transports_) {
    if (transport) engine::UdpTransport::Destroy(transport);
    transport = nullptr;
  }
  releaseInterfaces();
  stopCursorChannel();
  if (frame_source_) {
    frame_source_->StopDesktopCapture();
    frame_source_.reset();
  }
  // Delete reports failure with false; the pointer is cleared either way, so the next start
  // creates a fresh engine.
  if (engine_ && !engine::VideoEngine::Delete(engine_)) SDK_LOG_ERR("ERROR in VideoEngine::Delete");
  engine_ = nullptr;
  SDK_LOG_INFO("%s leave", "DesktopCaptureProxy::stopVideoCapture");
  return 0;
}

// Each Release returns a count that is summed; a sum above zero is only logged, and every pointer
// is cleared regardless.
void DesktopCaptureProxy::releaseInterfaces() {
  int remaining = 0;
  if (codec_) remaining += codec_->Release();
  if (capture_) remaining += capture_->Release();
  if (rtp_rtcp_) remaining += rtp_rtcp_->Release();
  if (network_) remaining += network_->Release();
  if (base_) remaining += base_->Release();
  codec_ = nullptr;
  capture_ = nullptr;
  rtp_rtcp_ = nullptr;
  network_ = nullptr;
  base_ = nullptr;
  if (remaining > 0) SDK_LOG_ERR("ERROR: Could not release all interfaces");
}

void DesktopCaptureProxy::stopCursorChannel() {
  // The threads that send cursor messages (the cursor thread, or the screen capture thread) are
  // joined before the monitor and transports they use go.
  if (cursor_thread_) cursor_thread_->Stop();
  if (frame_source_) frame_source_->StopDesktopCapture();
  // Reset only after Stop has returned, so CursorThreadRun cannot run against a deleted monitor.
  cursor_thread_.reset();
  // The stream drops its transport and monitor pointers before those objects are deleted below.
  cursor_.ClearStream();
  cursor_monitor_.reset();
  for (auto& transport : cursor_transports_) {
    if (transport) engine::UdpTransport::Destroy(transport);
    transport = nullptr;
  }
}

// Each round reads the cursor's shape and position, which arrive in OnMouseCursor and
// OnMouseCursorPosition, then sleeps kCursorPollMs (20 ms), so at most about 50 reads a second; it
// always returns true.
bool DesktopCaptureProxy::CursorThreadRun(void* obj) {
  auto* self = static_cast<DesktopCaptureProxy*>(obj);
  self->cursor_monitor_->Capture();
  std::this_thread::sleep_for(std::chrono::milliseconds(kCursorPollMs));
  return true;
}

// Counted for stats() and forwarded only while network_ is set; once releaseInterfaces has cleared
// it, a datagram is just counted.
void DesktopCaptureProxy::on_rtcp_packet(const int8_t* data, size_t length, const char* from_ip,
                                         uint16_t from_port) {
  SDK_LOG_ERR("receive rtcp from:%s, port:%d!", from_ip ? from_ip : "", from_port);
  ++rtcp_packets_;
  if (network_) network_->ReceivedRTCPPacket(channel_, data, length);
}

// RTP arriving from the boxes is dropped; only RTCP is used.
void DesktopCaptureProxy::IncomingRTPPacket(const int8_t*, size_t, const char*, uint16_t) {}

void DesktopCaptureProxy::IncomingRTCPPacket(const int8_t* packet, size_t length,
                                             const char* from_ip, uint16_t from_port) {
  on_rtcp_packet(packet, length, from_ip, from_port);
}

void DesktopCaptureProxy::OnMouseCursor(std::unique_ptr<MouseCursor> cursor) {
  cursor_.OnMouseCursor(std::move(cursor));
}

// Reached through the CursorSink path when the screen source supplies the cursor; the
// CursorChannel keeps the size for placing later positions.
void DesktopCaptureProxy::OnScreenSize(int32_t width, int32_t height) {
  cursor_.SetScreenSize(width, height);
}

// False once stopped, even if the source had ended before.
bool DesktopCaptureProxy::sharing_ended() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return is_start_capture_ && frame_source_ && frame_source_->sharing_ended();
}

void DesktopCaptureProxy::OnMouseCursorPosition(MouseCursorMonitor::CursorState state,
                                                const DesktopVector& position) {
  cursor_.OnMouseCursorPosition(state, position);
}

DesktopCaptureProxy::Stats DesktopCaptureProxy::stats() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Stats stats;
  stats.streaming = is_start_capture_.load();
  stats.rtcp_packets = rtcp_packets_.load();
  // A stopped stream reports only the flag and the RTCP count; engine_ may be null by then.
  if (!stats.streaming) return stats;
  if (frame_source_) {
    stats.pictures_captured = frame_source_->pictures_captured();
    stats.pictures_skipped = frame_source_->pictures_skipped();
    stats.passes_unchanged = frame_source_->passes_unchanged();
    stats.pictures_repeated = frame_source_->pictures_repeated();
    stats.pixels_converted = frame_source_->pixels_converted();
  }
  // Reaches into the engine's channel object directly; a null channel leaves every send field at
  // zero.
  engine::ViEChannel* channel = engine::VideoEngineImpl::From(engine_)->GetChannel(channel_);
  if (channel) {
    engine::SendRates rates = channel->GetSendRates();
    stats.video_bps = rates.video_bps;
    stats.nack_bps = rates.nack_bps;
    stats.fec_bps = rates.fec_bps;
    stats.rtt_ms = channel->RoundTripTimeMs();
    engine::SendStatistics sent = channel->GetSendStatistics();
    stats.pictures_sent = sent.frames_sent;
    // The box reports are moved out of the local statistics copy.
    stats.boxes = std::move(sent.boxes);
    // The encoder fields stay 0 unless the channel's encoder is a ViEEncoder.
    if (auto* encoder = dynamic_cast<engine::ViEEncoder*>(channel->encoder())) {
      stats.encoder_frame_rate = encoder->coding_module()->GetCurrentEncodingFrameRate();
      stats.encoder_bitrate_bps = encoder->coding_module()->current_bitrate_bps();
    }
    if (channel->rtp_sender()) {
      engine::RtpSendStatistics rtp = channel->rtp_sender()->GetStatistics();
      stats.packets_sent = rtp.packets_sent;
      stats.media_bytes_sent = rtp.media_bytes_sent;
      stats.retransmissions = rtp.retransmissions;
    }
  }
  return stats;
}
