// Writes a decoded I420 picture as an 8-bit RGB PNG file (BT.601 limited range, as the encoder
// side converts).
#pragma once

#include <string>

#include "tools/box/decoded_picture.h"

// Answers 0 when the file was written, -1 when the picture is empty or the file cannot be
// written (a partly written file is removed).
int WritePicturePng(const DecodedPicture& picture, const std::string& path);
