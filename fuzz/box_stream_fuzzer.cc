// The box's media receiver fed datagrams as they would come off its sockets: RTP with the
// frame-property element, RED, ULPFEC (rebuilding lost packets), reassembly of pictures, the
// NACK list and the feedback it sends, RTCP from the PC; optionally the H.264 decoder.
//
// Input: byte 0 switches decoding on when its low four bits are 0001. OpenH264 zeroes some
// megabytes when a decoder is set up, which under the sanitizers costs tens of times what a
// whole input otherwise does; the receiver's own code is what this target is after, so one first
// byte in 16 decodes, and one of the three seeds. Then records, framed as fuzz_input.h reads them. Kind 0: an RTP
// datagram. Kind 1: an RTCP datagram. Kind 2: time passes (first byte x 4 ms, then the timers
// run). Kind 3: an RTP datagram 1 ms later.
#include <cstddef>
#include <cstdint>

#include "engine/rtp_rtcp/rtcp_packet.h"
#include "fuzz/fuzz_input.h"
#include "tools/box/stream_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  StreamReceiverConfig config;
  config.decode = (data[0] & 0x0F) == 1;
  // Everything the box sends back must parse as RTCP.
  StreamReceiver receiver(config, nullptr, [](const uint8_t* rtcp, size_t length) {
    engine::RtcpFeedback feedback;
    if (engine::ParseRtcpCompound(rtcp, length, &feedback) != engine::kRtcpParseOk) {
      __builtin_trap();
    }
  });
  int64_t now_ms = 1000;
  fuzz::RecordReader records(data + 1, size - 1);
  uint8_t kind = 0;
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  while (records.Next(&kind, &bytes, &length)) {
    const fuzz::ExactCopy datagram(bytes, length);
    switch (kind % 4) {
      case 0:
        receiver.OnRtp(datagram.data(), datagram.size(), now_ms);
        break;
      case 1:
        receiver.OnRtcp(datagram.data(), datagram.size(), now_ms);
        break;
      case 2:
        now_ms += length > 0 ? bytes[0] * 4 : 1;
        receiver.Process(now_ms);
        break;
      case 3:
        now_ms += 1;
        receiver.OnRtp(datagram.data(), datagram.size(), now_ms);
        break;
    }
  }
  receiver.Process(now_ms + 2000);
  DecodedPicture picture;
  receiver.last_picture(&picture);
  return 0;
}
