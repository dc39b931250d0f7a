// The records and the enumeration that cross the projection client's facade: the settings of one
// projection, of one conference, the (unused) screen description and the paging commands.
//
// Text fields are fixed arrays, zero-filled by the constructors. A field is read as text up to its
// first NUL, and never beyond its own size: a field without NUL counts as its full length (and so
// fails the ordinary checks, a link code of 20 characters for instance). Use FieldText to read one.
//
// Threads: plain values; copied whole into the engine when a projection or conference starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "session/ds/session_export.h"

struct P2PDsClientSettings {
  static constexpr int kCodeSize = 20;
  static constexpr int kFileUrlSize = 500;
  static constexpr int kFileSuffixSize = 20;

  // Defaults: link codes (not addresses), video profile 0, no box, horizontal layout, desktop
  // projection; every text field empty.
  LUMACAST_SESSION_EXPORT P2PDsClientSettings();
  LUMACAST_SESSION_EXPORT P2PDsClientSettings(const P2PDsClientSettings& other);
  LUMACAST_SESSION_EXPORT P2PDsClientSettings& operator=(const P2PDsClientSettings& other);

  // True: verf_codes hold dotted IPv4 addresses used as they are; false: link codes.
  bool use_ip_address;
  // Entry i: link code (or address) of box i, for i below link_num.
  char verf_codes[2][kCodeSize];
  // Stream profile handed to the media sender (0: 1920x1080 at 18/s, 1: 1280x720 at 20/s).
  int32_t video_mode;
  // Number of boxes, 1 or 2.
  int32_t link_num;
  // RenderLayout announced to the boxes (1: horizontal).
  int32_t render_layout;
  // 0: desktop stream; 1: document without stream.
  int32_t projection_mode;
  // Document mode: entry i is the view address box i opens.
  char file_urls[2][kFileUrlSize];
  // Document mode: the file name's suffix without the dot.
  char file_suffix[kFileSuffixSize];
};

struct P2PVccClientSettings {
  static constexpr int kFieldSize = 10;

  P2PVccClientSettings() : verf_code{}, peer_id{}, phone_number_1{}, phone_number_2{} {}

  char verf_code[kFieldSize];  // link code of the box that holds the conference
  char peer_id[kFieldSize];
  char phone_number_1[kFieldSize];
  char phone_number_2[kFieldSize];
};

// Accepted by updateScreenInfoFromApp and read nowhere.
struct P2PDsScreenInfo {
  int32_t width = 0;
  int32_t height = 0;
};

// Fixed to int: callers pass any int across the library, and a value outside the list must
// reach the engine (which logs it as unknown) as itself, not as an invalid enumerator.
enum ProjectionCommand : int {
  ProjectionCommand_Pre = 0,
  ProjectionCommand_Next = 1,
};

// The text of a fixed field: up to its first NUL, at most `size` characters.
inline std::string FieldText(const char* field, size_t size) {
  if (field == nullptr) return std::string();
  size_t n = 0;
  while (n < size && field[n] != '\0') ++n;
  return std::string(field, n);
}

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return FieldText(field, N);
}

// Writes `text` into a fixed field, cut to size - 1 characters, NUL-filled after it.
inline void SetFieldText(char* field, size_t size, const std::string& text) {
  if (field == nullptr || size == 0) return;
  for (size_t i = 0; i < size; ++i) field[i] = i < text.size() && i + 1 < size ? text[i] : '\0';
}

template <size_t N>
void SetFieldText(char (&field)[N], const std::string& text) {
  SetFieldText(field, N, text);
}
