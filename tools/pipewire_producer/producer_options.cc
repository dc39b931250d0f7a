#include "tools/pipewire_producer/producer_options.h"

#include <spa/param/video/raw.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char kProducerUsage[] =
    "usage: lumacast-pw-producer [--size WxH] [--format BGRx|BGRA|RGBx|RGBA] [--row-padding BYTES]\n"
    "         [--moves-per-second N] [--still] [--no-cursor] [--cursor-bitmap-once] [--no-damage]\n"
    "         [--resize-to WxH [--resize-after SECONDS]] [--x11] [--node-file PATH]\n";

namespace {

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

}  // namespace

std::string ParseProducerOptions(int argc, char** argv, ProducerOptions* options) {
  options->format = SPA_VIDEO_FORMAT_BGRx;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool takes_value = true;
    bool good = true;
    if (name == "--still") {
      options->still = true;
      takes_value = false;
    } else if (name == "--no-cursor") {
      options->cursor = false;
      takes_value = false;
    } else if (name == "--cursor-bitmap-once") {
      options->cursor_bitmap_always = false;
      takes_value = false;
    } else if (name == "--no-damage") {
      options->damage = false;
      takes_value = false;
    } else if (name == "--x11") {
      options->x11 = true;
      takes_value = false;
    } else if (!value) {
      return name.rfind("--", 0) == 0 ? name + " needs a value" : "unknown argument " + name;
    } else if (name == "--size") {
      good = ParseSize(value, &options->width, &options->height);
    } else if (name == "--format") {
      good = ParseFormat(value, &options->format);
    } else if (name == "--row-padding") {
      good = ParseInt(value, 0, 4096, &options->row_padding) && options->row_padding % 4 == 0;
    } else if (name == "--moves-per-second") {
      good = ParseInt(value, 1, 1000, &options->moves_per_second);
    } else if (name == "--resize-to") {
      good = ParseSize(value, &options->resize_width, &options->resize_height);
    } else if (name == "--resize-after") {
      char* end = nullptr;
      options->resize_after_s = std::strtod(value, &end);
      good = end != value && *end == '\0' && options->resize_after_s >= 0;
    } else if (name == "--node-file") {
      options->node_file = value;
    } else {
      return "unknown option " + name;
    }
    if (!good) return "bad value for " + name + ": " + value;
    if (takes_value) ++i;
  }
  if (options->resize_after_s >= 0 && options->resize_width == 0)
    return "--resize-after needs --resize-to";
  return "";
}
