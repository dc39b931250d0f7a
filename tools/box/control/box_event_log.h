// BoxEventLog: the box's JSON lines on standard output (or any stream), one object per line.
// Every line starts with "t", the seconds since the log was made; event lines then carry
// "event" and their fields, the statistics line carries its own keys.
//
// Threads: every method may be called from any thread; lines are written whole under one lock
// and flushed at once, so a reader sees each line complete.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

// Builds the fields of one JSON object in order. Text values are escaped; bytes that do not
// form UTF-8 become U+FFFD, so outside text (versions, addresses from the network) always
// leaves a valid line.
class JsonFields {
 public:
  JsonFields& Add(const char* key, const std::string& value);
  JsonFields& Add(const char* key, const char* value) { return Add(key, std::string(value)); }
  JsonFields& Add(const char* key, int64_t value);
  JsonFields& Add(const char* key, int value) { return Add(key, static_cast<int64_t>(value)); }
  JsonFields& Add(const char* key, double value);
  JsonFields& Add(const char* key, bool value);
  // "key":<raw JSON>, the caller vouches for `json`.
  JsonFields& AddRaw(const char* key, const std::string& json);
  // The fields without braces ("a":1,"b":"x"); empty when none were added.
  const std::string& text() const { return text_; }

 private:
  void Key(const char* key);
  std::string text_;
};

// `text` as a JSON string literal, quotes included.
std::string JsonQuote(const std::string& text);

class BoxEventLog {
 public:
  // `out` is borrowed (stdout in the program, a temporary file in tests).
  explicit BoxEventLog(FILE* out);
  BoxEventLog(const BoxEventLog&) = delete;
  BoxEventLog& operator=(const BoxEventLog&) = delete;

  // {"t":1.2,"event":"<name>",<fields>}
  void Event(const char* name, const JsonFields& fields = JsonFields());
  // Writes one whole JSON object made elsewhere (the statistics line), as it is.
  void Line(const std::string& object);
  double Seconds() const;

 private:

  FILE* out_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex lock_;
};
