// The local document service on its own: LibreOffice makes the slides of a real presentation once,
// the cache gives them again without LibreOffice, the view server serves the open views to their
// peers alone and nothing once they are closed; the cache stays private and within its bound.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "slides/local_document_service.h"
#include "slides/slide_cache.h"
#include "tests/slides/view_fetch.h"
#include "tests/tools/docservice/docservice_fixture.h"

namespace {

using slides_test::FetchStatus;

constexpr int kConversionMs = 240000;

// Runs `body` with PATH holding pdftoppm but no LibreOffice.
template <typename Body>
void WithoutLibreOffice(const QTemporaryDir& dir, Body body) {
  const QString bin = dir.path() + "/no_office";
  QDir().mkpath(bin);
  QFile::link("/usr/bin/pdftoppm", bin + "/pdftoppm");
  const QByteArray saved = qgetenv("PATH");
  qputenv("PATH", bin.toUtf8());
  body();
  qputenv("PATH", saved);
}

mode_t ModeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class LocalDocumentServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    deck_ = SampleDeck();
    ASSERT_FALSE(deck_.isEmpty()) << "LibreOffice could not make the sample presentation";
  }

  LocalDocumentService::Options Options() const {
    return {dir_.path() + "/cache/lumacast/documents", 0, kConversionMs};
  }

  QTemporaryDir dir_;
  QString deck_;
};

TEST_F(LocalDocumentServiceTest, SlidesAreMadeOnceThenServedToThePeersAlone) {
  LocalDocumentService service(Options());
  ASSERT_GT(service.port(), 0) << service.error().toStdString();
  std::vector<std::pair<int, int>> progress;
  const LocalDocumentService::Slides made =
      service.Prepare(deck_, [&](int done, int total) { progress.emplace_back(done, total); });
  ASSERT_EQ(made.error, QString());
  EXPECT_EQ(made.pages, 3);
  EXPECT_EQ(made.fingerprint.size(), 64);
  // LibreOffice's step first, then each picture pdftoppm drew.
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 0}, {1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(ModeOf(Options().cache_root), 0700u);
  EXPECT_EQ(ModeOf(dir_.path() + "/cache/lumacast"), 0700u);

  // The same presentation again: from the cache, with no LibreOffice to be found.
  WithoutLibreOffice(dir_, [&] {
    progress.clear();
    const LocalDocumentService::Slides again = service.Prepare(deck_, nullptr);
    EXPECT_EQ(again.fingerprint, made.fingerprint);
    EXPECT_EQ(again.pages, 3);
  });

  const std::vector<QString> tokens =
      service.OpenViews(made.fingerprint, "sample_deck.pptx", 2, {QHostAddress("127.0.0.1")});
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].size(), 32);  // 128 bits
  EXPECT_NE(tokens[0], tokens[1]);
  const int port = service.port();
  struct Fetch {
    const char* from;
    QString token;
    int status;
  };
  for (const Fetch& fetch : {Fetch{"127.0.0.1", tokens[0], 200}, Fetch{"127.0.0.1", tokens[1], 200},
                             Fetch{"127.0.0.1", "00112233445566778899aabbccddeeff", 404},
                             Fetch{"127.0.0.2", tokens[0], 403}, Fetch{"127.0.9.1", tokens[0], 403}}) {
    SCOPED_TRACE(std::string(fetch.from) + " " + fetch.token.toStdString());
    EXPECT_EQ(FetchStatus(fetch.from, port, fetch.token.toStdString()), fetch.status);
  }
  service.CloseViews();
  EXPECT_EQ(FetchStatus("127.0.0.1", port, tokens[0].toStdString()), 403);
}

TEST_F(LocalDocumentServiceTest, WhatCannotBeConvertedSaysWhy) {
  LocalDocumentService service(Options());
  WithoutLibreOffice(dir_, [&] {
    const LocalDocumentService::Slides slides = service.Prepare(deck_, nullptr);
    EXPECT_TRUE(slides.fingerprint.isEmpty());
    EXPECT_EQ(slides.error, QString::fromUtf8(LocalDocumentService::kNoLibreOffice));
  });
  const QString bad = dir_.path() + "/broken.pptx";
  QFile file(bad);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("these are not slides\n");
  file.close();
  const LocalDocumentService::Slides slides = service.Prepare(bad, nullptr);
  EXPECT_TRUE(slides.fingerprint.isEmpty());
  EXPECT_EQ(slides.error, "LibreOffice could not read broken.pptx as a presentation");
  EXPECT_EQ(service.Prepare(dir_.path() + "/missing.pptx", nullptr).error,
            "Cannot open missing.pptx");
  // Nothing of the failed conversions stays behind.
  EXPECT_EQ(QDir(Options().cache_root).entryList(QDir::AllEntries | QDir::Hidden |
                                                 QDir::NoDotAndDotDot),
            QStringList());
}

// An entry of `bytes` bytes made through a work folder, as a conversion makes one.
bool AddEntry(SlideCache* cache, const QString& fingerprint, int bytes) {
  const QString work = cache->NewWorkDir();
  QFile slide(work + "/slide-1.png");
  if (!slide.open(QIODevice::WriteOnly)) return false;
  slide.write(QByteArray(bytes, 'x'));
  slide.close();
  QFile(work + "/presentation.pdf").open(QIODevice::WriteOnly);  // left over by the conversion
  return cache->Commit(work, fingerprint, 1);
}

TEST(SlideCacheTest, EntriesUsedLongestAgoGoFirstOncePastTheBound) {
  QTemporaryDir dir;
  SlideCache cache(dir.path() + "/documents", 2500);
  ASSERT_TRUE(cache.Open());
  const QString a(64, 'a'), b(64, 'b'), c(64, 'c');
  ASSERT_TRUE(AddEntry(&cache, a, 1000));
  ASSERT_TRUE(AddEntry(&cache, b, 1000));
  // a is used again, after b: b is now the one used longest ago.
  QThread::msleep(20);  // file times must differ
  ASSERT_TRUE(cache.Find(a).has_value());
  QThread::msleep(20);
  ASSERT_TRUE(AddEntry(&cache, c, 1000));
  EXPECT_TRUE(cache.Find(a).has_value());
  EXPECT_FALSE(cache.Find(b).has_value());
  EXPECT_TRUE(cache.Find(c).has_value());
  // The entry keeps the slides and its count, nothing else of the conversion.
  EXPECT_EQ(QDir(cache.EntryDir(c)).entryList(QDir::Files), (QStringList{"pages", "slide-1.png"}));
  // A name that is no fingerprint never reaches the file system.
  EXPECT_FALSE(cache.Find("../documents").has_value());
}

}  // namespace
