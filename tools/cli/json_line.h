// One JSON object per line on standard output, for the commands that report events as they come.
//
// Threads: Print from any thread; lines never interleave.
#pragma once

#include <string>
#include <utility>
#include <vector>

class JsonLine {
 public:
  explicit JsonLine(const std::string& event);
  JsonLine& Add(const std::string& key, const std::string& text);
  JsonLine& Add(const std::string& key, const char* text) { return Add(key, std::string(text)); }
  JsonLine& Add(const std::string& key, long long number);
  JsonLine& Add(const std::string& key, int number) { return Add(key, static_cast<long long>(number)); }
  JsonLine& AddSeconds(const std::string& key, double seconds);
  JsonLine& Add(const std::string& key, const std::vector<std::string>& texts);
  // Writes the line and flushes.
  void Print();

 private:
  std::string text_;
};

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);
