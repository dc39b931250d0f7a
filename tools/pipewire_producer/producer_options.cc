/*
 * Turns lumacast-pw-producer's command line into ProducerOptions. ParseProducerOptions tries each
 * argument as a switch first, then as one of the options taking a value, which consumes the next
 * argument and is checked by SetValue. Fields not named keep the defaults set in ProducerOptions.
 * A later repeat of an option overrides an earlier one. The first problem stops parsing and comes
 * back as its error text.
 */
#include "tools/pipewire_producer/producer_options.h"

#include <spa/param/video/raw.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char kProducerUsage[] =
    "usage: lumacast-pw-producer [--size WxH] [--format BGRx|BGRA|RGBx|RGBA] [--row-padding "
    "BYTES]\n"
    "         [--moves-per-second N] [--still] [--pointer-only] [--no-cursor] "
    "[--cursor-bitmap-once] [--no-damage]\n"
    "         [--resize-to WxH [--resize-after SECONDS]] [--x11] [--node-file PATH]\n";

namespace {

// The whole text must be a decimal number within [low, high]; an out-of-range strtol result is
// clamped to LONG_MIN or LONG_MAX, which the range check also rejects.
bool ParseInt(const char* text, int low, int high, int* out) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

bool ParseSize(const char* text, int* width, int* height) {
  int w = 0, h = 0;
  char tail = 0;
  // Exactly two conversions means nothing followed the height: "1280x720" passes, while
  // "1280x720p" converts three and fails.
  if (std::sscanf(text, "%dx%d%c", &w, &h, &tail) != 2) return false;
  if (w < 16 || h < 16 || w > 8192 || h > 8192) return false;
  *width = w;
  *height = h;
  return true;
}

bool ParseFormat(const char* text, uint32_t* format) {
  static const struct {
    const char* name;
    uint32_t format;
  } kFormats[] = {{"BGRx", SPA_VIDEO_FORMAT_BGRx},
                  {"BGRA", SPA_VIDEO_FORMAT_BGRA},
                  {"RGBx", SPA_VIDEO_FORMAT_RGBx},
                  {"RGBA", SPA_VIDEO_FORMAT_RGBA}};
  for (const auto& known : kFormats) {
    if (std::strcmp(text, known.name) == 0) {
      *format = known.format;
      return true;
    }
  }
  return false;
}

// Sets the switch (an option without a value) called `name`; false when there is none.
bool SetSwitch(const std::string& name, ProducerOptions* options) {
  // Each switch writes a fixed value through a pointer into `options`; --no-cursor and
  // --cursor-bitmap-once clear fields that default to true.
  const struct {
    const char* name;
    bool* field;
    bool value;
  } kSwitches[] = {{"--still", &options->still, true},
                   {"--pointer-only", &options->pointer_only, true},
                   {"--no-cursor", &options->cursor, false},
                   {"--cursor-bitmap-once", &options->cursor_bitmap_always, false},
                   {"--no-damage", &options->damage, false},
                   {"--x11", &options->x11, true}};
  for (const auto& known : kSwitches) {
    if (name == known.name) {
      *known.field = known.value;
      return true;
    }
  }
  return false;
}

// Sets the option `name` from `value`; false when the value is bad.
bool SetValue(const std::string& name, const char* value, ProducerOptions* options) {
  if (name == "--size") return ParseSize(value, &options->width, &options->height);
  if (name == "--format") return ParseFormat(value, &options->format);
  if (name == "--row-padding")
    return ParseInt(value, 0, 4096, &options->row_padding) && options->row_padding % 4 == 0;
  if (name == "--moves-per-second") return ParseInt(value, 1, 1000, &options->moves_per_second);
  if (name == "--resize-to")
    return ParseSize(value, &options->resize_width, &options->resize_height);
  if (name == "--resize-after") {
    char* end = nullptr;
    options->resize_after_s = std::strtod(value, &end);
    return end != value && *end == '\0' && options->resize_after_s >= 0;
  }
  // Only --node-file reaches this line, because the caller passes only names listed in kWithValue.
  options->node_file = value;  // --node-file
  return true;
}

}  // namespace

std::string ParseProducerOptions(int argc, char** argv, ProducerOptions* options) {
  static const char* const kWithValue[] = {
      "--size",      "--format",       "--row-padding", "--moves-per-second",
      "--resize-to", "--resize-after", "--node-file"};
  // The format default is set here because ProducerOptions leaves it 0.
  options->format = SPA_VIDEO_FORMAT_BGRx;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (SetSwitch(name, options)) continue;
    bool known = false;
    for (const char* option : kWithValue) known = known || name == option;
    if (!known) return "unknown option " + name;
    // Example: a trailing "--size" with nothing after it returns "--size needs a value".
    if (i + 1 >= argc) return name + " needs a value";
    const char* value = argv[++i];
    if (!SetValue(name, value, options)) return "bad value for " + name + ": " + value;
  }
  // Checked after every argument has been read, so the two options may come in either order.
  if (options->resize_after_s >= 0 && options->resize_width == 0)
    return "--resize-after needs --resize-to";
  return "";
}
