/*
 * Fans each RTP and RTCP packet out to every registered transport under one lock. Because the lock
 * is held across all transport sends, a registration waits until any send in progress finishes.
 */
#include "engine/video_engine/vie_sender.h"

#include "engine/rtp_rtcp/byte_io.h"
#include "engine/video_engine/trace.h"

namespace engine {

int ViESender::RegisterSendTransport(Transport* transport) {
  std::lock_guard<std::mutex> guard(lock_);
  // A null transport, or a fifth one, is dropped without notice, and the call still answers 0.
  if (transport != nullptr && count_ < kMaxTransports) transports_[count_++] = transport;
  return 0;
}

size_t ViESender::NumTransports() const {
  std::lock_guard<std::mutex> guard(lock_);
  return count_;
}

int ViESender::SendPacket(int /*channel*/, const void* data, size_t length) {
  std::lock_guard<std::mutex> guard(lock_);
  if (count_ == 0) return -1;
  int sent = -1;
  for (size_t i = 0; i < count_; ++i) {
    // Each transport is given this sender's channel id, not the one passed in.
    sent = transports_[i]->SendPacket(channel_id_, data, length);
    if (sent != static_cast<int>(length)) {
      // Reads bytes 2..3 of the RTP header, the sequence number; packets shorter than 4 bytes log
      // -1.
      const int seq = length >= 4 ? ReadU16(static_cast<const uint8_t*>(data) + 2) : -1;
      VIE_TRACE(kTraceWarning,
                "ViESender::SendPacket - Transport failed to send RTP packet, seq_num:%d", seq);
    }
  }
  // A failure on an earlier transport shows only in the trace; the result is the last transport's.
  return sent;
}

int ViESender::SendRTCPPacket(int /*channel*/, const void* data, size_t length) {
  std::lock_guard<std::mutex> guard(lock_);
  if (count_ == 0) return -1;
  int sent = -1;
  for (size_t i = 0; i < count_; ++i) {
    sent = transports_[i]->SendRTCPPacket(channel_id_, data, length);
    if (sent != static_cast<int>(length)) {
      VIE_TRACE(kTraceWarning,
                "ViESender::SendRTCPPacket - Transport failed to send RTCP packet (%d vs %d)", sent,
                static_cast<int>(length));
    }
  }
  return sent;
}

}  // namespace engine
