/*
 * Builds one log line per UiLogLine in the thread's shared buffer: the constructor empties it and
 * writes the prefix, each operator<< appends one value through Append, and Submit adds the source
 * file name and line before passing the text to the manager. A second line started on the same
 * thread before the first is submitted overwrites that buffer.
 */
#include "log4z/ui_log_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

thread_local char g_line_buffer[UiLogLine::kBufferSize];

}  // namespace

UiLogLine::UiLogLine(int level, ILog4zManager* manager)
    : level_(level), manager_(manager), buffer_(g_line_buffer) {
  buffer_[0] = '\0';
  Append("%s", "[pc_ui] ");
}

void UiLogLine::Append(const char* format, ...) {
  const int room = kBufferSize - length_;
  // The room includes the terminating zero, so room 1 leaves space for nothing more.
  if (room <= 1) return;  // full: later pieces are dropped
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer_ + length_, static_cast<size_t>(room), format, args);
  va_end(args);
  if (n < 0) {
    // A formatting error keeps the earlier text and terminates it again.
    buffer_[length_] = '\0';
    return;
  }
  // With room 10 and n 15, vsnprintf stores nine characters and the zero, so length_ becomes
  // kBufferSize - 1 and the buffer counts as full.
  length_ = n >= room ? kBufferSize - 1 : length_ + n;
}

UiLogLine& UiLogLine::operator<<(const char* text) {
  Append("%s", text != nullptr ? text : "(null)");
  return *this;
}

UiLogLine& UiLogLine::operator<<(char c) {
  Append("%c", c);
  return *this;
}

UiLogLine& UiLogLine::operator<<(int value) {
  Append("%d", value);
  return *this;
}

UiLogLine& UiLogLine::operator<<(unsigned value) {
  Append("%u", value);
  return *this;
}

UiLogLine& UiLogLine::operator<<(long value) {
  Append("%ld", value);
  return *this;
}

UiLogLine& UiLogLine::operator<<(unsigned long value) {
  Append("%lu", value);
  return *this;
}

UiLogLine& UiLogLine::operator<<(long long value) {
  Append("%lld", value);
  return *this;
}

UiLogLine& UiLogLine::operator<<(unsigned long long value) {
  Append("%llu", value);
  return *this;
}

UiLogLine& UiLogLine::operator<<(double value) {
  Append("%f", value);
  return *this;
}

UiLogLine& UiLogLine::operator<<(const void* pointer) {
  Append("%p", pointer);
  return *this;
}

bool UiLogLine::Submit(const char* file, int line) {
  const char* name = file != nullptr ? file : "";
  const char* slash = strrchr(name, '/');
  if (slash != nullptr) name = slash + 1;
  Append(" ( %s ) : %d", name, line);
  // A null manager means the process's instance.
  ILog4zManager* manager = manager_ != nullptr ? manager_ : ILog4zManager::Instance();
  return manager->Submit(LOG4Z_MAIN_LOGGER_ID, level_, buffer_);
}
