// The box's cursor channel: datagrams read with their bounds and inflated, taken into the
// receiver's cursor state, then drawn over a picture of varying size (position and image mapped
// from the PC's screen to the picture, cut at the edges).
//
// Input: records (see fuzz_input.h). Kind 0: a cursor datagram from the PC. Kind 1: the picture
// the cursor is drawn over changes size (first two bytes: width and height, 1..256).
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "tools/box/display/cursor_datagram.h"
#include "tools/box/display/cursor_receiver.h"
#include "tools/box/display/screen_composer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CursorReceiver receiver(nullptr);
  sockaddr_in pc{};
  pc.sin_family = AF_INET;
  pc.sin_addr.s_addr = htonl(0x7F000001);
  RgbaImage picture;
  picture.width = 64;
  picture.height = 36;
  picture.pixels.assign(static_cast<size_t>(picture.width) * picture.height * 4, 0x40);
  CursorDatagram datagram;

  fuzz::RecordReader records(data, size);
  uint8_t kind = 0;
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  while (records.Next(&kind, &bytes, &length)) {
    if (kind % 2 == 1) {
      if (length >= 2) {
        picture.width = 1 + bytes[0];
        picture.height = 1 + bytes[1];
        picture.pixels.assign(static_cast<size_t>(picture.width) * picture.height * 4, 0x40);
      }
      continue;
    }
    const fuzz::ExactCopy copy(bytes, length);
    if (ParseCursorDatagram(copy.data(), copy.size(), &datagram) == CursorParseResult::kOk &&
        datagram.has_image &&
        datagram.rgba.size() !=
            static_cast<size_t>(datagram.cursor_width) * datagram.cursor_height * 4) {
      __builtin_trap();  // an accepted image always has exactly its announced size
    }
    receiver.OnDatagram(copy.data(), copy.size(), pc);
    DrawCursor(receiver.state(), &picture);
  }
  return 0;
}
