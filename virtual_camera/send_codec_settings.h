// The desktop stream's send codec: OpenH264, payload "OPENH264" type 125, screen content, one
// temporal layer, a key picture every 2 s. video_mode 0: 1920 x 1080, 1600 kbit/s start (1000 to
// 4000), 18 frames/s, qpMax 48; video_mode 1: 1280 x 720, 1200 kbit/s start (800 to 4000),
// 20 frames/s, qpMax 36; any other mode keeps the engine's defaults for size, bitrates, frame
// rate and qpMax (352 x 288, 100/30/100 kbit/s, 30 frames/s, 51).
#pragma once

#include "engine/video_engine/video_codec.h"

// Sets the table's fields on `codec` (an entry of the engine's codec list).
void ApplySendCodecSettings(int video_mode, engine::VideoCodec* codec);
