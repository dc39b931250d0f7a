/*
 * Builds one JSON object as text, one key at a time, and closes it only when printed. JsonString
 * escapes quotes, backslashes and control bytes.
 */
#include "tools/cli/json_line.h"

#include <cstdio>
#include <mutex>

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

JsonLine::JsonLine(const std::string& event) : text_("{\"event\":" + JsonString(event)) {}

JsonLine& JsonLine::Add(const std::string& key, const std::string& text) {
  text_ += "," + JsonString(key) + ":" + JsonString(text);
  return *this;
}

JsonLine& JsonLine::Add(const std::string& key, long long number) {
  text_ += "," + JsonString(key) + ":" + std::to_string(number);
  return *this;
}

JsonLine& JsonLine::AddSeconds(const std::string& key, double seconds) {
  char value[32];
  // Millisecond resolution: 0.4127 prints as 0.413.
  std::snprintf(value, sizeof(value), "%.3f", seconds);
  text_ += "," + JsonString(key) + ":" + value;
  return *this;
}

JsonLine& JsonLine::Add(const std::string& key, const std::vector<std::string>& texts) {
  text_ += "," + JsonString(key) + ":[";
  for (size_t i = 0; i < texts.size(); ++i) text_ += (i ? "," : "") + JsonString(texts[i]);
  text_ += "]";
  return *this;
}

void JsonLine::Print() {
  static std::mutex mutex;
  std::lock_guard<std::mutex> hold(mutex);
  // The closing brace goes on a temporary, so text_ stays open; the function-wide mutex keeps
  // concurrent lines whole.
  std::fputs((text_ + "}\n").c_str(), stdout);
  std::fflush(stdout);
}
