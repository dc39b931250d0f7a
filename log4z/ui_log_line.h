// The interface's log line: "[pc_ui] <pieces> ( <source file name> ) : <line>", submitted to the
// main logger (id 0) at the debug level, or the warning level for refusals.
//
//   PC_UI_LOG_DEBUG("loadFinished");
//   PC_UI_LOG_WARN("link code rejected, len " << code.size());
//
// The line is built in a 2048-byte buffer of the calling thread; each piece is appended with
// printf formatting ("%s" for text, "%d" for integers). When the buffer is full the line ends at
// its 2047th character and later pieces are dropped. Outside text is always a piece, never a
// format.
//
// Threads: any thread; one line at a time per thread.
#pragma once

#include <string>

#include "log4z/log4z.h"

class UiLogLine {
 public:
  // Starts the line with "[pc_ui] " in this thread's buffer; `manager` null means the process's.
  explicit UiLogLine(int level, ILog4zManager* manager = nullptr);
  UiLogLine(const UiLogLine&) = delete;
  UiLogLine& operator=(const UiLogLine&) = delete;

  UiLogLine& operator<<(const char* text);
  UiLogLine& operator<<(const std::string& text) { return *this << text.c_str(); }
  UiLogLine& operator<<(char c);
  UiLogLine& operator<<(bool value) { return *this << static_cast<int>(value); }
  UiLogLine& operator<<(int value);
  UiLogLine& operator<<(unsigned value);
  UiLogLine& operator<<(long value);
  UiLogLine& operator<<(unsigned long value);
  UiLogLine& operator<<(long long value);
  UiLogLine& operator<<(unsigned long long value);
  UiLogLine& operator<<(double value);
  UiLogLine& operator<<(const void* pointer);

  // Appends " ( <name of `file` after its last '/'> ) : <line>" and submits the line.
  bool Submit(const char* file, int line);

  // The buffer's size, including the terminating zero.
  static constexpr int kBufferSize = LOG4Z_LOG_BUF_SIZE;

 private:
  void Append(const char* format, ...) __attribute__((format(printf, 2, 3)));

  int level_;
  ILog4zManager* manager_;
  char* buffer_;  // this thread's buffer
  int length_ = 0;
};

#define PC_UI_LOG_AT(level, pieces)             \
  do {                                          \
    UiLogLine pc_ui_log_line_(level);           \
    pc_ui_log_line_ << pieces;                  \
    pc_ui_log_line_.Submit(__FILE__, __LINE__); \
  } while (0)

// An ordinary event of the interface.
#define PC_UI_LOG_DEBUG(pieces) PC_UI_LOG_AT(LOG_LEVEL_DEBUG, pieces)
// A refusal or failure the interface reports.
#define PC_UI_LOG_WARN(pieces) PC_UI_LOG_AT(LOG_LEVEL_WARN, pieces)
