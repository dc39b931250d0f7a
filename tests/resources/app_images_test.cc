// The windows' images are in the resource tree, each a PNG of the size the windows are laid out
// for.
#include <gtest/gtest.h>

#include <QFile>

namespace {

// Width and height from a PNG's header chunk; {0, 0} when the bytes are no PNG.
std::pair<quint32, quint32> PngSize(const QByteArray& bytes) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 24 || !bytes.startsWith(QByteArray(kSignature, 8)) ||
      bytes.mid(12, 4) != "IHDR") {
    return {0, 0};
  }
  auto be32 = [&bytes](int at) {
    quint32 value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<quint8>(bytes[at + i]);
    return value;
  };
  return {be32(16), be32(20)};
}

TEST(AppImagesTest, EveryImageHasItsSize) {
  const struct {
    const char* path;
    quint32 width;
    quint32 height;
  } images[] = {
      {":/app_images/bg.png", 300, 460},
      {":/app_images/head.png", 298, 51},
      {":/app_images/logo.png", 60, 60},
      {":/app_images/close.png", 9, 10},
      {":/app_images/minimize.png", 10, 3},
      {":/app_images/close_bg.png", 2, 24},
      {":/app_images/minimize_bg.png", 2, 24},
      {":/app_images/line.png", 2, 17},
      {":/app_images/text_bg.png", 239, 43},
      {":/app_images/add.png", 24, 24},
      {":/app_images/delete.png", 24, 24},
      {":/app_images/link_normal.png", 239, 54},
      {":/app_images/link_pressed.png", 239, 54},
      {":/app_images/tearing_normal.png", 239, 54},
      {":/app_images/tearing_pressed.png", 239, 54},
  };
  for (const auto& image : images) {
    QFile file(image.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << image.path;
    const auto size = PngSize(file.readAll());
    EXPECT_EQ(size.first, image.width) << image.path;
    EXPECT_EQ(size.second, image.height) << image.path;
  }
}

}  // namespace
