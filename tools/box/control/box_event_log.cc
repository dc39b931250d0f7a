/*
 * Writes the box's JSON lines. JsonFields accumulates comma-separated key-value pairs, quoting
 * keys and text through JsonQuote, which validates UTF-8 with Utf8Length. Event prefixes the
 * elapsed time and the event name to the fields and closes the object. Line writes any finished
 * object under the lock, followed by a newline and a flush.
 */
#include "tools/box/control/box_event_log.h"

#include <cmath>

namespace {

// Length of the UTF-8 sequence that starts at `p` (at most `left` bytes), 0 when it is not one.
size_t Utf8Length(const unsigned char* p, size_t left) {
  size_t length;
  uint32_t min;
  if (p[0] < 0x80) return 1;
  if ((p[0] & 0xE0) == 0xC0) {
    length = 2;
    min = 0x80;
  } else if ((p[0] & 0xF0) == 0xE0) {
    length = 3;
    min = 0x800;
  } else if ((p[0] & 0xF8) == 0xF0) {
    length = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (length > left) return 0;
  // 0x7F >> length keeps the lead byte's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
  uint32_t code = p[0] & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  // Refuses overlong forms (C0 80 decodes to 0, below the 0x80 minimum), values past U+10FFFF and
  // UTF-16 surrogates.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string JsonQuote(const std::string& text) {
  std::string out = "\"";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    size_t length = Utf8Length(p, left);
    // A bad byte is replaced and skipped alone, so the next byte is tried as a fresh start.
    if (length == 0) {
      out += "\\ufffd";
      length = 1;
    } else if (*p == '"' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p < 0x20 || *p == 0x7F) {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\u%04x", *p);
      out += escaped;
    } else {
      out.append(reinterpret_cast<const char*>(p), length);
    }
    p += length;
    left -= length;
  }
  out += '"';
  return out;
}

void JsonFields::Key(const char* key) {
  if (!text_.empty()) text_ += ',';
  text_ += JsonQuote(key);
  text_ += ':';
}

JsonFields& JsonFields::Add(const char* key, const std::string& value) {
  Key(key);
  text_ += JsonQuote(value);
  return *this;
}

JsonFields& JsonFields::Add(const char* key, int64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonFields& JsonFields::Add(const char* key, double value) {
  Key(key);
  // JSON has no literal for NaN or infinity, so they are written as null.
  if (!std::isfinite(value)) {
    text_ += "null";
    return *this;
  }
  char number[32];
  // Three decimals: 1.23456 is written as 1.235.
  snprintf(number, sizeof(number), "%.3f", value);
  text_ += number;
  return *this;
}

JsonFields& JsonFields::Add(const char* key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonFields& JsonFields::AddRaw(const char* key, const std::string& json) {
  Key(key);
  text_ += json;
  return *this;
}

BoxEventLog::BoxEventLog(FILE* out) : out_(out), start_(std::chrono::steady_clock::now()) {}

double BoxEventLog::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void BoxEventLog::Event(const char* name, const JsonFields& fields) {
  char head[64];
  snprintf(head, sizeof(head), "{\"t\":%.3f,\"event\":", Seconds());
  std::string line = head + JsonQuote(name);
  // A JsonFields with nothing added leaves no stray comma after the event name.
  if (!fields.text().empty()) line += "," + fields.text();
  line += "}";
  Line(line);
}

void BoxEventLog::Line(const std::string& object) {
  // The lock spans the write, the newline and the flush, so lines from different threads never
  // interleave.
  std::lock_guard<std::mutex> guard(lock_);
  fputs(object.c_str(), out_);
  fputc('\n', out_);
  fflush(out_);
}
