/*
 * Builds the bytes for each kind of deliberate garbage, and maps kinds to and from their option
 * names through one table. Header writes the same ten-byte little-endian layout the codec uses, so
 * each kind departs from a real heartbeat frame only where it is meant to.
 */
#include "tools/box/control/control_garbage.h"

#include <cstdint>
#include <random>

#include "mmpgpb/mmp_base.pb.h"

namespace {

struct GarbageName {
  ControlGarbage garbage;
  const char* name;
};

// Both lookups scan this table, so a kind left out of it is named "unknown" and cannot be parsed.
constexpr GarbageName kGarbageNames[] = {
    {ControlGarbage::kNone, "none"},
    {ControlGarbage::kBadMagic, "bad-magic"},
    {ControlGarbage::kBadBody, "bad-body"},
    {ControlGarbage::kMissingField, "missing-field"},
    {ControlGarbage::kUnknownType, "unknown-type"},
    {ControlGarbage::kLargestFrame, "largest-frame"},
    {ControlGarbage::kHugeLength, "huge-length"},
    {ControlGarbage::kNegativeLength, "negative-length"},
    {ControlGarbage::kRandom, "random"},
};

// Least significant byte first: 0x01020304 appends 04 03 02 01.
void PutU32Le(uint32_t value, std::string* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The ten header bytes as the codec writes them: tag of msg_type (fixed32), the type, tag of
// msg_size (fixed32), the size.
std::string Header(uint32_t type, uint32_t size) {
  std::string head;
  head.push_back(0x0D);
  PutU32Le(type, &head);
  head.push_back(0x15);
  PutU32Le(size, &head);
  return head;
}

// A heartbeat body: self_ip (field 1, length-delimited) "192.168.0.7".
std::string HeartBeatBody() {
  const std::string ip = "192.168.0.7";
  // The length is a single byte, which as a protobuf varint holds only lengths under 128; here it
  // is 11.
  return std::string("\x0A", 1) + static_cast<char>(ip.size()) + ip;
}

}  // namespace

bool ParseControlGarbage(const std::string& text, ControlGarbage* garbage) {
  for (const GarbageName& entry : kGarbageNames) {
    if (text == entry.name) {
      *garbage = entry.garbage;
      return true;
    }
  }
  return false;
}

const char* ControlGarbageName(ControlGarbage garbage) {
  for (const GarbageName& entry : kGarbageNames) {
    if (entry.garbage == garbage) return entry.name;
  }
  return "unknown";
}

std::string ControlGarbageBytes(ControlGarbage garbage) {
  const uint32_t heartbeat = mmp::DS_HEART_BEAT;
  switch (garbage) {
    case ControlGarbage::kNone:
      return std::string();
    case ControlGarbage::kBadMagic: {
      const std::string body = HeartBeatBody();
      // The header is one tag byte, four type bytes, one tag byte and four size bytes, so the tags
      // sit at offsets 0 and 5.
      std::string frame = Header(heartbeat, static_cast<uint32_t>(body.size())) + body;
      frame[0] = 0;  // field number 0 does not exist
      frame[5] = 0;
      return frame;
    }
    case ControlGarbage::kBadBody:
      // Varint bytes that never end.
      return Header(heartbeat, 16) + std::string(16, '\xFF');
    case ControlGarbage::kMissingField:
      return Header(heartbeat, 0);
    case ControlGarbage::kUnknownType:
      return Header(7, 4) + std::string("\x08\x01\x10\x02", 4);
    case ControlGarbage::kLargestFrame:
      // The whole frame is 10 + 65,512 = 65,522 bytes.
      return Header(heartbeat, 65512) + std::string(65512, '\xFF');
    case ControlGarbage::kHugeLength:
      // Only 64 bytes follow a header announcing 65,513, so the frame never completes as
      // announced.
      return Header(heartbeat, 65513) + std::string(64, '\x01');
    case ControlGarbage::kNegativeLength:
      // Read as a signed 32-bit number, 0x80000000 is -2,147,483,648.
      return Header(heartbeat, 0x80000000u) + std::string(64, '\x01');
    case ControlGarbage::kRandom: {
      std::mt19937 random(16);  // the same bytes on every run
      std::string bytes(4096, '\0');
      for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
      return bytes;
    }
  }
  // Reached only for a value outside the enum's listed cases.
  return std::string();
}
