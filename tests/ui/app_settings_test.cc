/*
 * Checks how LoadAppSettings merges an optional settings file, an environment map and built-in
 * defaults, where DefaultSettingsFile puts the file, and when SettingsFileExposesSecrets flags a
 * file. Each test starts from an empty QProcessEnvironment and a file path in a fresh temporary
 * folder, so nothing from the real environment or home folder gets in.
 */
#include "document_client/app_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

class AppSettingsTest : public ::testing::Test {
 protected:
  void WriteFile(const QByteArray& text) {
    QFile file(path_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }

  // Declared before path_: members are built in declaration order, and path_ is made from dir_'s
  // path.
  QTemporaryDir dir_;
  QString path_ = dir_.path() + "/lumacast.conf";
  // Empty, so a test sees only what it inserts and never the process's own environment.
  QProcessEnvironment env_;
};

TEST_F(AppSettingsTest, DefaultsKeepKeyAndNameAndNoSecrets) {
  const AppSettings settings = LoadAppSettings(env_, path_);  // no file
  const DocumentServiceSettings& s = settings.document_service;
  EXPECT_EQ(s.storage_key, "kestrelmoon");
  EXPECT_EQ(s.preview_app, "lumacast");
  EXPECT_TRUE(s.storage_secret.isEmpty());
  EXPECT_TRUE(s.preview_secret.isEmpty());
  EXPECT_TRUE(s.storage_api.isEmpty());
  EXPECT_TRUE(s.preview_url.isEmpty());
  EXPECT_TRUE(s.ca_file.isEmpty());
  EXPECT_TRUE(settings.update_feed.isEmpty());
}

TEST_F(AppSettingsTest, EnvironmentWinsOverFileWhichWinsOverDefault) {
  WriteFile(
      "storage_api=http://file.example:8080/\n"
      "storage_key=filekey\n"
      "preview_secret=111\n"
      "preview_url=https://preview.example\n"
      "ca_file=/etc/file-ca.pem\n");
  // The file also sets storage_api, and the environment's value must win; storage_key and
  // preview_url are set only in the file, so they come from it.
  env_.insert("LUMACAST_STORAGE_API", "http://env.example");
  env_.insert("LUMACAST_PREVIEW_SECRET", "222");
  env_.insert("LUMACAST_CA_FILE", "");  // set, even empty, wins
  env_.insert("LUMACAST_UPDATE_FEED", "https://feed.example/plugin/win_lc_sparkle.xml");
  const AppSettings settings = LoadAppSettings(env_, path_);
  const DocumentServiceSettings& s = settings.document_service;
  EXPECT_EQ(s.storage_api, "http://env.example");
  EXPECT_EQ(s.storage_key, "filekey");
  EXPECT_EQ(s.preview_secret, "222");
  EXPECT_EQ(s.preview_url, "https://preview.example");
  EXPECT_EQ(s.ca_file, "");
  EXPECT_EQ(s.preview_app, "lumacast");
  EXPECT_EQ(settings.update_feed, "https://feed.example/plugin/win_lc_sparkle.xml");
}

TEST_F(AppSettingsTest, BaseAddressesLoseTrailingSlashes) {
  // Leading and trailing spaces go, and so do both trailing slashes, which leaves the host and
  // port.
  env_.insert("LUMACAST_STORAGE_UPLOAD", " http://up.example:81// ");
  EXPECT_EQ(LoadAppSettings(env_, path_).document_service.storage_upload,
            "http://up.example:81");
}

TEST_F(AppSettingsTest, DefaultFileFollowsXdgConfigHome) {
  // With only HOME set, the file goes under HOME's .config folder. Once XDG_CONFIG_HOME is set, it
  // replaces that folder.
  env_.insert("HOME", "/home/u");
  EXPECT_EQ(DefaultSettingsFile(env_), "/home/u/.config/lumacast/lumacast.conf");
  env_.insert("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(DefaultSettingsFile(env_), "/cfg/lumacast/lumacast.conf");
}

TEST_F(AppSettingsTest, SecretsInAFileOthersMayReadAreExposed) {
  // A file counts as exposed only when it holds a non-empty secret and the group or others may
  // read it. 0640 and 0604 each grant one of those reads and 0600 grants neither. An empty secret,
  // or a key that is not a secret, never counts.
  const struct {
    const char* text;
    mode_t mode;
    bool exposed;
  } cases[] = {
      {"storage_secret=s\n", 0644, true}, {"preview_secret=p\n", 0640, true},
      {"preview_secret=p\n", 0604, true}, {"storage_secret=s\n", 0600, false},
      {"storage_secret=\n", 0644, false}, {"storage_key=k\n", 0644, false},
  };
  EXPECT_FALSE(SettingsFileExposesSecrets(path_));  // no file
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " mode " << std::oct << c.mode);
    // A file of its own each: the settings reader caches a file it has read.
    path_ = dir_.filePath(QString("case%1.conf").arg(++n));
    WriteFile(c.text);
    ASSERT_EQ(chmod(QFile::encodeName(path_).constData(), c.mode), 0);
    EXPECT_EQ(SettingsFileExposesSecrets(path_), c.exposed);
  }
}

}  // namespace
