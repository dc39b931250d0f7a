// The pieces of the portal screen source that need no desktop: which source a session gets,
// which cursor mode the portal is asked for, the stream's padded rows in four pixel orders into
// the BGRA picture, the desktop's damage as changed tiles, and the restore token in the settings
// file beside the settings other programs keep there.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/restore_token_store.h"
#include "platform/screen_cast_portal.h"
#include "platform/screen_source_choice.h"
#include "platform/stream_pixels.h"

namespace {

// Each row holds the three values passed to ChooseScreenSource, with nullptr standing for unset,
// and the source expected.
struct ChoiceCase {
  const char* capture;
  const char* wayland_display;
  const char* session_type;
  ScreenSource want;
};

// A non-empty capture value decides alone and is matched case-sensitively, so "Portal" is invalid.
// Without one, a non-empty wayland_display gives the portal even when session_type is "x11".
TEST(ScreenSourceChoice, FollowsTheVariableThenTheSession) {
  const ChoiceCase cases[] = {
      {nullptr, nullptr, nullptr, ScreenSource::kX11},
      {nullptr, nullptr, "x11", ScreenSource::kX11},
      {nullptr, "", "", ScreenSource::kX11},
      {nullptr, "wayland-0", nullptr, ScreenSource::kPortal},
      {nullptr, nullptr, "wayland", ScreenSource::kPortal},
      {nullptr, "wayland-0", "x11", ScreenSource::kPortal},
      {"", "wayland-0", nullptr, ScreenSource::kPortal},  // set but empty: as unset
      {"x11", "wayland-0", "wayland", ScreenSource::kX11},
      {"portal", nullptr, "x11", ScreenSource::kPortal},
      {"Portal", nullptr, nullptr, ScreenSource::kInvalid},
      {"pipewire", "wayland-0", nullptr, ScreenSource::kInvalid},
  };
  for (const ChoiceCase& c : cases) {
    const ScreenSourceChoice choice = ChooseScreenSource(c.capture, c.wayland_display,
                                                         c.session_type);
    EXPECT_EQ(choice.source, c.want) << (c.capture ? c.capture : "(unset)") << " / "
                                     << (c.wayland_display ? c.wayland_display : "(unset)")
                                     << " / " << (c.session_type ? c.session_type : "(unset)");
    // Every case needs a reason, including the fallbacks and the invalid values.
    EXPECT_FALSE(choice.reason.empty());
  }
  // A bad value is named in the reason, which is what the user reads.
  EXPECT_NE(ChooseScreenSource("pipewire", nullptr, nullptr).reason.find("pipewire"),
            std::string::npos);
}

// `available` is a bit set in which 4 gives metadata, 2 embedded and 1 hidden, and the best
// offered mode wins. So 6 (4|2) gives metadata and 3 (2|1) gives embedded, while 8 alone, an
// unknown mode, gives 0.
TEST(ScreenCastCursorMode, BestOfWhatThePortalOffersAndNothingElse) {
  const struct {
    uint32_t available;
    uint32_t want;
  } cases[] = {
      {7, kCursorMetadata}, {4, kCursorMetadata}, {6, kCursorMetadata},
      {3, kCursorEmbedded}, {2, kCursorEmbedded}, {1, kCursorHidden},
      {0, 0},               {8, 0},  // an unknown mode alone: the option is left out
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseCursorMode(c.available), c.want) << "available " << c.available;
  }
}

// A stream picture of width x height, rows padded to `stride`, pixel (x, y) = Value(x, y) in
// B, G, R, A order or R, G, B, A order; the padding holds 0xEE.
std::vector<uint8_t> StreamPicture(int width, int height, int stride, StreamPixelOrder order) {
  // The padding is filled with 0xEE so that bytes read from the padding show up as wrong values.
  // The channels wrap through uint8_t, though with width 37 the largest blue value is 180.
  std::vector<uint8_t> bytes(static_cast<size_t>(stride) * height, 0xEE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = bytes.data() + y * stride + x * 4;
      const uint8_t b = static_cast<uint8_t>(x * 5), g = static_cast<uint8_t>(y * 3),
                    r = static_cast<uint8_t>(x + y), a = 0xFF;
      if (order == StreamPixelOrder::kBgr) {
        p[0] = b, p[1] = g, p[2] = r, p[3] = a;
      } else {
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
      }
    }
  }
  return bytes;
}

TEST(StreamPixels, PaddedRowsOfBothOrdersLandAsBgraAndOnlyInTheRectangle) {
  // The stride of 200 bytes is 52 more than one row, so source rows must be found by stride. The
  // rectangle covers x 3 to 32 and y 2 to 9.
  constexpr int kWidth = 37, kHeight = 11, kStride = kWidth * 4 + 52;
  for (StreamPixelOrder order : {StreamPixelOrder::kBgr, StreamPixelOrder::kRgb}) {
    const std::vector<uint8_t> source = StreamPicture(kWidth, kHeight, kStride, order);
    // The destination is packed and zeroed, and every pixel outside the rectangle must still read
    // 0 afterwards.
    std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * 4 * kHeight, 0);
    const DesktopRect rect{3, 2, 30, 8};
    CopyRectToBgra(source.data(), kStride, order, picture.data(), kWidth * 4, rect);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = picture.data() + (y * kWidth + x) * 4;
        if (!rect.Contains(x, y)) {
          ASSERT_EQ(p[0] | p[1] | p[2] | p[3], 0) << "outside at " << x << "," << y;
          continue;
        }
        // Both orders must give the same bytes, so RGB sources must be swapped into B, G, R, A.
        ASSERT_EQ(p[0], static_cast<uint8_t>(x * 5)) << x << "," << y;
        ASSERT_EQ(p[1], static_cast<uint8_t>(y * 3)) << x << "," << y;
        ASSERT_EQ(p[2], static_cast<uint8_t>(x + y)) << x << "," << y;
        ASSERT_EQ(p[3], 0xFF);
      }
    }
  }
}

TEST(StreamPixels, DamageBecomesTheTouchedTilesCutAtThePicture) {
  const struct {
    const char* what;
    std::vector<DesktopRect> damage;
    std::vector<DesktopRect> want;
  } cases[] = {
      {"nothing", {}, {}},
      {"one pixel", {{40, 40, 1, 1}}, {{32, 32, 32, 32}}},
      {"across a tile edge", {{60, 10, 10, 30}}, {{32, 0, 64, 32}, {32, 32, 64, 32}}},
      {"the edge tiles are cut", {{95, 70, 10, 10}}, {{64, 64, 36, 16}}},
      {"outside the picture", {{200, 200, 5, 5}, {-10, -10, 5, 5}}, {}},
      {"partly outside", {{-5, -5, 10, 10}}, {{0, 0, 32, 32}}},
      {"two in one tile and a gap", {{1, 1, 2, 2}, {5, 5, 2, 2}, {70, 1, 2, 2}},
       {{0, 0, 32, 32}, {64, 0, 32, 32}}},
      {"empty rectangles", {{10, 10, 0, 5}, {10, 10, 5, -1}}, {}},
  };
  for (const auto& c : cases) {
    // The picture is 100x80 with 32-pixel tiles. Touched tiles that sit side by side in one tile
    // row come out as one rectangle, cut at the picture. For example, {95,70,10,10} touches x 64
    // to 127 and y 64 to 95, which is cut to {64,64,36,16}.
    const std::vector<DesktopRect> tiles = DamageTiles(c.damage, 100, 80, 32);
    ASSERT_EQ(tiles.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < tiles.size(); ++i) EXPECT_EQ(tiles[i], c.want[i]) << c.what << " " << i;
  }
}

// The cases show that a missing key goes first in an existing [General] group, or else before the
// first group header, or else at the end. An existing key is replaced in place without the spaces
// around '='.
TEST(RestoreToken, IniGeneralPartIsReadAndWrittenWithoutTouchingTheRest) {
  const std::string key = "screencast_restore_token";
  const struct {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"empty file", "", "screencast_restore_token=T2\n"},
      {"keys without a group", "log_dir=/x\n", "log_dir=/x\nscreencast_restore_token=T2\n"},
      {"a General group", "[General]\nstorage_key=k\n[other]\na=1\n",
       "[General]\nscreencast_restore_token=T2\nstorage_key=k\n[other]\na=1\n"},
      {"replaced in place", "[General]\nscreencast_restore_token = T1\nb=2\n",
       "[General]\nscreencast_restore_token=T2\nb=2\n"},
      {"only another group has it", "[other]\nscreencast_restore_token=X\n",
       "screencast_restore_token=T2\n[other]\nscreencast_restore_token=X\n"},
  };
  for (const auto& c : cases) {
    const std::string written = IniWithGeneralValue(c.before, key, "T2");
    EXPECT_EQ(written, c.after) << c.what;
    EXPECT_EQ(IniGeneralValue(written, key), "T2") << c.what;
  }
  // A key found only in another group is not read, and a trailing CR is dropped from the value.
  EXPECT_EQ(IniGeneralValue("[other]\nscreencast_restore_token=X\n", key), "");
  EXPECT_EQ(IniGeneralValue("screencast_restore_token=T1\r\n", key), "T1");
}

TEST(RestoreToken, KeptInTheSettingsFilePrivatelyAndOnlyWhenItLooksLikeOne) {
  char folder[] = "/tmp/lumacast_token_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const char* old = getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  // XDG_CONFIG_HOME is pointed at a fresh folder so that the settings file is created there.
  setenv("XDG_CONFIG_HOME", folder, 1);

  EXPECT_EQ(LoadScreenCastRestoreToken(), "");  // no file yet
  ASSERT_TRUE(SaveScreenCastRestoreToken("3f2a-90b1_x.y"));
  EXPECT_EQ(LoadScreenCastRestoreToken(), "3f2a-90b1_x.y");
  struct stat info {};
  ASSERT_EQ(stat(SettingsFilePath().c_str(), &info), 0);
  // The settings file must be readable and writable by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A token that could break the file's lines is not written.
  EXPECT_FALSE(SaveScreenCastRestoreToken("a\nlog_dir=/etc"));
  EXPECT_FALSE(SaveScreenCastRestoreToken(""));
  EXPECT_EQ(LoadScreenCastRestoreToken(), "3f2a-90b1_x.y");

  // The old value, or its absence, is put back so that later tests see the environment unchanged.
  if (old) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  std::string command = std::string("rm -rf '") + folder + "'";
  ASSERT_EQ(system(command.c_str()), 0);
}

}  // namespace
