// Garbage a faulty box sends on a PC's control connection (lumacast-box --control-garbage), to
// show how the PC copes: bytes that are not what the frame codec expects, in several kinds.
#pragma once

#include <string>

enum class ControlGarbage {
  kNone,
  kBadMagic,        // a heartbeat whose header bytes 0 and 5 are not the field tags
  kBadBody,         // a heartbeat header over a body that does not parse
  kMissingField,    // a heartbeat with an empty body (its required self_ip missing)
  kUnknownType,     // a frame of a type number no schema has
  kLargestFrame,    // a heartbeat header announcing 65,512 bytes, the most a frame may carry,
                    // over a body that does not parse
  kHugeLength,      // a header announcing 65,513 body bytes, one more than any frame carries
  kNegativeLength,  // a header whose length is negative as a signed 32-bit number
  kRandom,          // 4096 bytes of a fixed pseudo-random sequence
};

// "bad-magic", "bad-body", "missing-field", "unknown-type", "largest-frame", "huge-length",
// "negative-length", "random", "none"; false for anything else.
bool ParseControlGarbage(const std::string& text, ControlGarbage* garbage);
const char* ControlGarbageName(ControlGarbage garbage);

// The bytes of one piece of garbage of the kind; empty for kNone.
std::string ControlGarbageBytes(ControlGarbage garbage);
