// Control frames from the box's TCP connection: the bytes go through the PacketParser in pieces
// of varying size, and every whole frame it hands on is decoded by MsgDecoder (type lookup,
// protobuf body, the frame dump of the log).
//
// Input: byte 0 seeds the piece sizes, byte 1 picks which frames the sink answers with a Reset
// (as a client does on a frame it refuses); the rest is the TCP byte stream.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "mmpcommon/mmp_gpb.h"

namespace {

class DecodingSink : public IPacketParserSink {
 public:
  explicit DecodingSink(uint8_t reset_pattern) : reset_pattern_(reset_pattern) {}
  void set_parser(PacketParser* parser) { parser_ = parser; }

  void on_recv_packet(const char* frame, int length) override {
    // The frame is valid only during the call: decode an exact copy of it.
    fuzz::ExactCopy copy(reinterpret_cast<const uint8_t*>(frame), static_cast<size_t>(length));
    MsgDecoder decoder(copy.chars(), length);
    if (decoder.result() == ME_OK && decoder.message() == nullptr) __builtin_trap();
    if (reset_pattern_ != 0 && (reset_pattern_ >> (frames_++ % 8) & 1)) parser_->Reset();
  }
  void on_pars_error(int error) override {
    if (error != -1 || parser_->held() != 0) __builtin_trap();
  }

 private:
  PacketParser* parser_ = nullptr;
  uint8_t reset_pattern_;
  unsigned frames_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32_t state = data[0] * 2654435761u + 1;
  DecodingSink sink(data[1]);
  auto parser = std::make_unique<PacketParser>(&sink);
  sink.set_parser(parser.get());
  data += 2;
  size -= 2;
  while (size > 0) {
    state = state * 1103515245u + 12345u;
    size_t piece = 1 + (state >> 16) % 4096;
    if (piece > size) piece = size;
    fuzz::ExactCopy copy(data, piece);
    parser->Feed(copy.chars(), static_cast<int>(piece));
    data += piece;
    size -= piece;
  }
  return 0;
}
