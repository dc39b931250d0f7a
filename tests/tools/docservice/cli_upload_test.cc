// `lumacast-cli upload` end to end against the stand-in services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonArray>

#include "tests/tools/docservice/docservice_fixture.h"

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Result of one CLI run; code stays -1 when the run timed out or did not exit normally, and lines
// and errors then stay empty.
struct CliRun {
  int code = -1;
  QStringList lines;  // standard output
  QString errors;     // standard error
};

class CliUploadTest : public ::testing::Test {
 protected:
  // The Qt application has to exist before the test CA is made or any QProcess runs.
  void SetUp() override {
    EnsureQtApp();
    ASSERT_TRUE(ca_.Make(dir_.path()));
  }

  CliRun Upload(const QStringList& arguments, const QString& ca_file) {
    const DocumentServiceSettings s = service_.ClientSettings(ca_file);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir_.path() + "/config");  // no settings file
    env.insert("LUMACAST_LOG_DIR", dir_.path() + "/log");
    env.insert("LUMACAST_STORAGE_API", s.storage_api);
    env.insert("LUMACAST_STORAGE_UPLOAD", s.storage_upload);
    env.insert("LUMACAST_PREVIEW_URL", s.preview_url);
    env.insert("LUMACAST_STORAGE_SECRET", s.storage_secret);
    env.insert("LUMACAST_PREVIEW_SECRET", s.preview_secret);
    env.insert("LUMACAST_CA_FILE", ca_file);
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.start(LUMACAST_CLI_PATH, QStringList{"upload"} + arguments);
    CliRun run;
    // After 120 s the child is killed and reaped, and the run is returned with code -1, so a hung
    // upload fails the test instead of stalling it.
    if (!cli.waitForFinished(120000)) {
      cli.kill();
      cli.waitForFinished();
      return run;
    }
    // A crash reports -1, never a status that an expected 0, 1 or 2 could match.
    run.code = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    // SkipEmptyParts drops the empty piece after the final newline, so two view addresses give
    // three lines: the file id and then the addresses.
    run.lines = QString::fromUtf8(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    run.errors = QString::fromUtf8(cli.readAllStandardError());
    return run;
  }

  // Writes `size` bytes of 'd'; for example 15728640 is 15 × 1024 × 1024, just at the size the CLI
  // refuses.
  QString MakeFile(const QString& name, qint64 size) {
    const QString path = dir_.path() + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'd'));
    return path;
  }

  QTemporaryDir dir_;
  TestCa ca_;
  DocServiceProcess service_;
};

TEST_F(CliUploadTest, PrintsFileIdThenOneViewAddressPerLine) {
  ASSERT_TRUE(service_.Start(ca_));
  const QString deck = SampleDeck();
  ASSERT_FALSE(deck.isEmpty());
  // Without --count the CLI prints two view addresses; --count 3 asks for three.
  for (const auto& [arguments, count] :
       std::vector<std::pair<QStringList, int>>{{{deck}, 2}, {{deck, "--count", "3"}, 3}}) {
    const CliRun run = Upload(arguments, ca_.ca_pem);
    ASSERT_EQ(run.code, 0) << run.errors.toStdString();
    ASSERT_EQ(run.lines.size(), count + 1) << run.lines.join("\n").toStdString();
    EXPECT_THAT(run.lines[0].toStdString(), ::testing::MatchesRegex("[0-9a-f]{32}"));
    for (int i = 1; i <= count; ++i) {
      EXPECT_THAT(run.lines[i].toStdString(),
                  StartsWith((service_.https() + "/viewDoc?viewToken=").toStdString()));
      EXPECT_THAT(run.lines[i].toStdString(),
                  EndsWith("&pptStatusBar=hide&logo=lumacast_logo.png"));
    }
    EXPECT_THAT(run.errors.toStdString(), HasSubstr("upload 100%"));
  }
  const QJsonObject stats = service_.Stats();
  // One preview entry for each of the two uploads.
  EXPECT_EQ(stats["previews"].toArray().size(), 2);
}

TEST_F(CliUploadTest, FailingStepExitsNonZeroWithItsReason) {
  constexpr qint64 kMissing = -1;
  const struct {
    const char* what;
    QStringList service_options;
    bool trust_ca;
    qint64 file_size;  // kMissing: no such file
    const char* reason;
    int uploads;  // stored by the service
  } kCases[] = {
      {"unknown authority", {}, false, 100, "view addresses of 2 asked: reply error 6", 1},
      {"numeric token", {"--fault", "token=wrong-type"}, true, 100, "no file id: token is null", 0},
      {"broken preview", {"--fault", "preview=bad-json"}, true, 100, "parse json failed", 1},
      {"missing file", {}, true, kMissing, "no file id: File Does not exist", 0},
      {"15 MiB", {}, true, 15728640, "no file id: Not support more than 15M documents", 0},
      {"20 MB", {}, true, 20000000, "no file id: Not support more than 15M documents", 0},
  };
  // The service is restarted for each case so that it runs with that case's fault options, and the
  // stored uploads are counted for that case alone.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    service_.Stop();
    ASSERT_TRUE(service_.Start(ca_, c.service_options));
    // The missing case points at a path that is never created.
    const QString file = c.file_size == kMissing ? dir_.path() + "/missing.pptx"
                                                 : MakeFile("f.pptx", c.file_size);
    const CliRun run = Upload({file}, c.trust_ca ? ca_.ca_pem : QString());
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(run.errors.toStdString(), HasSubstr(c.reason));
    EXPECT_EQ(service_.Stats()["uploads"].toArray().size(), c.uploads);
  }
  // A count of 0 is refused as a usage error with status 2, before any upload.
  const CliRun usage = Upload({"--count", "0", "x.pptx"}, QString());
  EXPECT_EQ(usage.code, 2);
  EXPECT_THAT(usage.errors.toStdString(), HasSubstr("usage: lumacast-cli upload FILE"));
}

}  // namespace
