#include "log4z/log4z_console.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

// One lock for every console of the process: a coloured line must not be split by another.
std::mutex& ConsoleMutex() {
  static std::mutex mutex;
  return mutex;
}

const char kReset[] = "\033[0m";

}  // namespace

Log4zConsole::Log4zConsole(int fd) : fd_(fd), is_terminal_(isatty(fd) == 1) {}

std::string Log4zConsole::ColourSequence(int attribute) {
  attribute &= 7;
  if (attribute == 0) return std::string();
  // Attribute bits are blue 1, green 2, red 4; ANSI colour numbers are red 1, green 2, blue 4.
  const int ansi = ((attribute & 4) ? 1 : 0) | (attribute & 2) | ((attribute & 1) ? 4 : 0);
  return "\033[3" + std::to_string(ansi) + "m";
}

void Log4zConsole::Print(const std::string& text, int attribute) {
  std::string bytes;
  if (is_terminal_ && (attribute & 7) != 0) {
    bytes = ColourSequence(attribute) + text + kReset;
  } else {
    bytes = text;
  }
  std::lock_guard<std::mutex> guard(ConsoleMutex());
  WriteAll(bytes);
}

void Log4zConsole::WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or full console loses the echo, never the log file
    done += static_cast<size_t>(n);
  }
}
