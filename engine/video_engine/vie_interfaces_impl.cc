/*
 * Implements the engine's GetInterface entry points and the ViEBase, ViERTP_RTCP and ViENetwork
 * objects behind them. GetInterface fetches the object from the engine's component slot for its
 * type, building it bound to the engine when needed, and adds one reference that Release takes
 * away again. Every per-channel call resolves the channel id through the engine. An unknown id
 * traces an error naming the call and answers -1; a known one forwards to the ViEChannel and
 * passes its result back.
 */
#include "engine/video_engine/vie_interfaces_impl.h"

#include <memory>

#include "engine/video_engine/trace.h"
#include "engine/video_engine/vie_channel.h"

namespace engine {

namespace {

// The interface in `slot`, created on first use, with one more reference.
template <typename Impl>
Impl* Acquire(VideoEngine* engine, ViEComponentSlot slot) {
  // A null engine answers null and adds no reference.
  if (engine == nullptr) return nullptr;
  VideoEngineImpl* impl = VideoEngineImpl::From(engine);
  // The factory binds the new object to the engine implementation it belongs to.
  ViEComponent* component = impl->GetOrCreateComponent(
      slot, [impl] { return std::unique_ptr<ViEComponent>(new Impl(impl)); });
  // The cast holds only because each slot is always filled with the Impl type paired with it here.
  Impl* result = static_cast<Impl*>(component);
  // Every non-null result carries one more reference, which the caller balances with Release.
  result->ref_count().AddRef();
  return result;
}

// The `function` argument names the calling method in the trace, so a failure can be traced to its
// call.
ViEChannel* FindChannel(VideoEngineImpl* engine, int video_channel, const char* function) {
  ViEChannel* channel = engine->GetChannel(video_channel);
  if (channel == nullptr) {
    VIE_TRACE(kTraceError, "%s: Channel %d doesn't exist", function, video_channel);
  }
  return channel;
}

}  // namespace

ViEBase* ViEBase::GetInterface(VideoEngine* engine) {
  return Acquire<ViEBaseImpl>(engine, kViEComponentBase);
}
ViERTP_RTCP* ViERTP_RTCP::GetInterface(VideoEngine* engine) {
  return Acquire<ViERTP_RTCPImpl>(engine, kViEComponentRtpRtcp);
}
ViENetwork* ViENetwork::GetInterface(VideoEngine* engine) {
  return Acquire<ViENetworkImpl>(engine, kViEComponentNetwork);
}

// ---- ViEBase ----

int ViEBaseImpl::Release() {
  // Answers the remaining count, or -1 when no reference was held. The count reaching zero does
  // not delete the object.
  return ref_count().ReleaseRef();
}

int ViEBaseImpl::Init() {
  // Only sets the flag that CreateChannel checks; calling it again is harmless.
  engine_->set_initialized(true);
  return 0;
}

ViEChannel* ViEBaseImpl::Channel(int video_channel, const char* function) {
  return FindChannel(engine_, video_channel, function);
}

int ViEBaseImpl::CreateChannel(int& video_channel) {
  if (!engine_->initialized()) {
    VIE_TRACE(kTraceError, "%s: ViE instance not initialized", "CreateChannel");
    return -1;
  }
  // A negative id from the engine means failure, and `video_channel` is then left unchanged.
  const int id = engine_->CreateChannel();
  if (id < 0) return -1;
  video_channel = id;
  return 0;
}

int ViEBaseImpl::DeleteChannel(int video_channel) {
  // Every non-zero result from the engine is reported as an unknown channel.
  if (engine_->DeleteChannel(video_channel) != 0) {
    VIE_TRACE(kTraceError, "%s: Channel %d doesn't exist", "DeleteChannel", video_channel);
    return -1;
  }
  return 0;
}

int ViEBaseImpl::StartSend(int video_channel) {
  // The send and receive controls share one shape: -1 for an unknown channel, otherwise the
  // channel's own result.
  ViEChannel* channel = Channel(video_channel, "StartSend");
  return channel ? channel->StartSend() : -1;
}

int ViEBaseImpl::StopSend(int video_channel) {
  ViEChannel* channel = Channel(video_channel, "StopSend");
  return channel ? channel->StopSend() : -1;
}

int ViEBaseImpl::StartReceive(int video_channel) {
  ViEChannel* channel = Channel(video_channel, "StartReceive");
  return channel ? channel->StartReceive() : -1;
}

int ViEBaseImpl::StopReceive(int video_channel) {
  ViEChannel* channel = Channel(video_channel, "StopReceive");
  return channel ? channel->StopReceive() : -1;
}

// ---- ViERTP_RTCP ----

int ViERTP_RTCPImpl::Release() {
  return ref_count().ReleaseRef();
}

ViEChannel* ViERTP_RTCPImpl::Channel(int video_channel, const char* function) const {
  return FindChannel(engine_, video_channel, function);
}

int ViERTP_RTCPImpl::SetLocalSSRC(int video_channel, unsigned int ssrc, StreamType usage,
                                  unsigned char simulcast_idx) {
  ViEChannel* channel = Channel(video_channel, "SetLocalSSRC");
  if (channel == nullptr) return -1;
  // Only the normal stream at simulcast index 0 is accepted; an RTX stream or any other index
  // answers -1.
  if (usage != kViEStreamTypeNormal || simulcast_idx != 0) return -1;  // one stream only
  return channel->SetSSRC(ssrc);
}

int ViERTP_RTCPImpl::GetLocalSSRC(int video_channel, unsigned int& ssrc) const {
  ViEChannel* channel = Channel(video_channel, "GetLocalSSRC");
  if (channel == nullptr) return -1;
  ssrc = channel->SSRC();
  return 0;
}

int ViERTP_RTCPImpl::SetHybridNACKFECStatus(int video_channel, bool enable,
                                            unsigned char payload_typeRED,
                                            unsigned char payload_typeFEC) {
  ViEChannel* channel = Channel(video_channel, "SetHybridNACKFECStatus");
  return channel ? channel->SetHybridNACKFECStatus(enable, payload_typeRED, payload_typeFEC) : -1;
}

int ViERTP_RTCPImpl::SetRembStatus(int video_channel, bool sender, bool receiver) {
  ViEChannel* channel = Channel(video_channel, "SetRembStatus");
  return channel ? channel->SetRembStatus(sender, receiver) : -1;
}

int ViERTP_RTCPImpl::SetKeyFrameRequestMethod(int video_channel, ViEKeyFrameRequestMethod method) {
  ViEChannel* channel = Channel(video_channel, "SetKeyFrameRequestMethod");
  return channel ? channel->SetKeyFrameRequestMethod(method) : -1;
}

int ViERTP_RTCPImpl::SetSendVideoFramePropertyStatus(int video_channel, bool enable, int id) {
  ViEChannel* channel = Channel(video_channel, "SetSendVideoFramePropertyStatus");
  if (channel == nullptr) return -1;
  // The 1..14 range is enforced only when enabling. When disabling, any id passes, narrowed to 8
  // bits.
  if (enable && (id < 1 || id > 14)) return -1;
  return channel->SetSendVideoFramePropertyStatus(enable, static_cast<uint8_t>(id));
}

// ---- ViENetwork ----

int ViENetworkImpl::Release() {
  return ref_count().ReleaseRef();
}

ViEChannel* ViENetworkImpl::Channel(int video_channel, const char* function) {
  return FindChannel(engine_, video_channel, function);
}

int ViENetworkImpl::RegisterSendTransport(int video_channel, Transport& transport) {
  ViEChannel* channel = Channel(video_channel, "RegisterSendTransport");
  return channel ? channel->RegisterSendTransport(&transport) : -1;
}

// The channel id is still checked, so an unknown channel answers -1 while a known one answers 0
// and the data is discarded.
int ViENetworkImpl::ReceivedRTPPacket(int video_channel, const void* /*data*/, size_t /*length*/) {
  // A send-only channel: RTP towards the PC is ignored.
  return Channel(video_channel, "ReceivedRTPPacket") ? 0 : -1;
}

int ViENetworkImpl::ReceivedRTCPPacket(int video_channel, const void* data, size_t length) {
  ViEChannel* channel = Channel(video_channel, "ReceivedRTCPPacket");
  return channel ? channel->ReceivedRTCPPacket(data, length) : -1;
}

}  // namespace engine
