// Command line of lumacast-pw-producer (see README.md in this folder).
#pragma once

#include <cstdint>
#include <string>

struct ProducerOptions {
  int width = 640;
  int height = 480;
  uint32_t format = 0;               // spa_video_format; 0: BGRx (set by ParseProducerOptions)
  int row_padding = 64;              // bytes after each row: stride = width * 4 + row_padding
  int moves_per_second = 30;         // moves of the square (X11: looks at the screen this often)
  bool still = false;                // nothing moves: one picture per consumer, then none
  bool pointer_only = false;         // only the pointer moves: buffers with cursor metadata alone
  bool cursor = true;                // cursor metadata: the position on every buffer
  bool cursor_bitmap_always = true;  // the bitmap on every buffer; false: once per consumer
  bool damage = true;                // damage metadata: the changed rectangle
  int resize_width = 0;              // size after a change (SIGUSR1, or --resize-after)
  int resize_height = 0;
  double resize_after_s = -1;  // seconds after the first picture; < 0: only on SIGUSR1
  bool x11 = false;            // the pictures of $DISPLAY's root window
  std::string node_file;       // also write "node N" here
};

// Parses argv[1..]. Returns an empty string when the options are good, else the error text.
std::string ParseProducerOptions(int argc, char** argv, ProducerOptions* options);

extern const char kProducerUsage[];
