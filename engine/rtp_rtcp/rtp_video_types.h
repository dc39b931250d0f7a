// Types shared by the channel's send entry and the packetiser.
#pragma once

#include <cstdint>

namespace engine {

enum FrameType {
  kEmptyFrame = 0,
  kVideoFrameKey = 3,
  kVideoFrameDelta = 4,
};

// What the packetiser needs to know about a picture besides its bytes.
struct RTPVideoHeader {
  uint16_t width = 0;
  uint16_t height = 0;
};

}  // namespace engine
