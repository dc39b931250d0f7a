// Log4zConsole: the logger's standard output, with the colours of its levels.
//
// Colours are given as the attribute bits 1 blue, 2 green, 4 red. On a terminal a coloured line is
// wrapped in the matching ANSI foreground sequence and followed by a reset, which brings back the
// terminal's own colour; elsewhere (a pipe, a file) lines are written plainly.
//
// Threads: any thread. Lines never interleave: every write holds one process-wide lock.
#pragma once

#include <string>

class Log4zConsole {
 public:
  // Writes to `fd` (standard output in the program), which it does not own.
  explicit Log4zConsole(int fd);

  // Writes `text` in the colour `attribute` (0: the current colour, nothing changed).
  void Print(const std::string& text, int attribute = 0);
  bool IsTerminal() const { return is_terminal_; }

  // The ANSI sequence that selects the foreground colour of `attribute`, or "" for 0.
  static std::string ColourSequence(int attribute);

 private:
  void WriteAll(const std::string& bytes);

  int fd_;
  bool is_terminal_;
};

// Colour of the logger's own error messages (red and blue).
constexpr int kLog4zErrorColour = 5;
