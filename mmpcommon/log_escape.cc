/*
 * Escapes byte by byte: four bytes get a two-character escape, other control bytes a
 * four-character hex escape, and every other byte is copied, so the output is never shorter than
 * the input.
 */
#include "mmpcommon/log_escape.h"

namespace {

// The escape of one byte, or null when it stands for itself.
const char* ShortEscape(unsigned char c) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\\':
      return "\\\\";
    default:
      return nullptr;
  }
}

}  // namespace

std::string EscapeForLog(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (const char* escape = ShortEscape(c)) {
      out += escape;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      // The high nibble comes first: 0x1B becomes \x1B.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
