// The link-code history file: what loading keeps, how saving replaces the file, and the files
// it never saves over.
#include "ui/link_code_history.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An open failure fails the test but only returns from this helper; the caller goes on.
void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Keeps only the permission bits; a path that stat cannot reach gives 0, which never equals an
// expected mode such as 0600.
mode_t Mode(const QString& path) {
  struct stat info;
  if (stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

class LinkCodeHistoryTest : public ::testing::Test {
 protected:
  // Under mask 022 a default-mode file would come out 0644, so the later 0600 and 0700 checks show
  // that save sets those modes itself.
  void SetUp() override { old_mask_ = umask(022); }
  void TearDown() override { umask(old_mask_); }

  QTemporaryDir dir_;
  QString path_ = dir_.filePath("lc_linkcode_history.log");
  mode_t old_mask_ = 0;
};

TEST_F(LinkCodeHistoryTest, LoadKeepsWellFormedCodesOnceAndSaveWritesTheirBytes) {
  Write(path_,
        "AAAAA\n"
        "dj1e5\r\n"
        "AAAAA\n" +
            QByteArray(100000, 'X') +  // one huge line
            "\nABCD\n"
            "ABCDEF\n"
            "AB DE\n"
            "\xff\xfe\xfd\xfc\xfb\n"  // not UTF-8
            "CCCC\xc3\xa9\n"
            "\n"
            "12345");
  LinkCodeHistory history;
  ASSERT_TRUE(history.load(path_));
  // Trace: CRLF is stripped from dj1e5 and the second AAAAA is dropped; the huge, 4-, 6-character,
  // spaced, non-UTF-8, accented and empty lines are skipped; 12345 is kept without a final
  // newline.
  EXPECT_EQ(history.entries(), QStringList({"AAAAA", "dj1e5", "12345"}));
  history.add("dj1e5");
  history.add("DJ1E5");  // equal only when the same bytes
  history.add("ABC");
  history.add("AB\nCD");
  // dj1e5 is already held and ignored; DJ1E5 is new because it differs in bytes; ABC and the code
  // with a newline are not taken.
  ASSERT_TRUE(history.save(path_));
  EXPECT_EQ(ReadAll(path_), QByteArray("AAAAA\ndj1e5\n12345\nDJ1E5"));
}

TEST_F(LinkCodeHistoryTest, SaveReplacesTheFileWithAPrivateOneInAPrivateFolder) {
  Write(path_, "AAAAA");
  // The old file starts readable by others, so 0600 afterwards means save replaced its mode rather
  // than kept it.
  ASSERT_EQ(chmod(QFile::encodeName(path_).constData(), 0644), 0);
  // Neither new nor new/log exists yet; save must create both folders.
  const QString elsewhere = dir_.filePath("new/log/lc_linkcode_history.log");
  LinkCodeHistory history;
  ASSERT_TRUE(history.load(path_));
  history.add("BBBBB");
  for (const QString& path : {path_, elsewhere}) {
    SCOPED_TRACE(path.toStdString());
    ASSERT_TRUE(history.save(path));
    EXPECT_EQ(ReadAll(path), QByteArray("AAAAA\nBBBBB"));
    EXPECT_EQ(Mode(path), 0600u);
  }
  EXPECT_EQ(Mode(dir_.filePath("new")), 0700u);
  EXPECT_EQ(Mode(dir_.filePath("new/log")), 0700u);
  // Written through a temporary file that was renamed: nothing else is left beside it.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList({"lc_linkcode_history.log"}));
}

TEST_F(LinkCodeHistoryTest, AHistoryThatExistsButCannotBeReadIsNeverSavedOver) {
  // Root reads any regular file; no one can open a socket as a file.
  const bool root = geteuid() == 0;
  for (const bool socket_file : {false, true}) {
    // The unreadable-file case is skipped for root only; the socket case runs for everyone.
    if (!socket_file && root) continue;
    SCOPED_TRACE(socket_file ? "socket" : "file without read permission");
    QFile::remove(path_);
    int fd = -1;
    if (socket_file) {
      fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      const QByteArray name = QFile::encodeName(path_);
      // The path must fit sun_path with a byte to spare, which stays zero from the initialiser and
      // ends the name.
      ASSERT_LT(static_cast<size_t>(name.size()), sizeof(address.sun_path));
      memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    } else {
      Write(path_, "AAAAA");
      // Mode 0200 leaves the file present but unreadable to load.
      ASSERT_EQ(chmod(QFile::encodeName(path_).constData(), 0200), 0);
    }
    LinkCodeHistory history;
    EXPECT_FALSE(history.load(path_));
    history.add("BBBBB");
    EXPECT_FALSE(history.save(path_));
    // Closing the socket leaves its bound path on disk, so stat below still finds a socket there.
    if (fd >= 0) close(fd);
    struct stat info;
    ASSERT_EQ(stat(QFile::encodeName(path_).constData(), &info), 0);
    EXPECT_EQ(S_ISSOCK(info.st_mode), socket_file);
    if (!socket_file) {
      // Read permission is given back only so the unchanged content can be checked.
      chmod(QFile::encodeName(path_).constData(), 0600);
      EXPECT_EQ(ReadAll(path_), QByteArray("AAAAA"));
    }
  }
}

TEST_F(LinkCodeHistoryTest, WithoutAFileTheHistoryStartsEmptyAndIsSaved) {
  LinkCodeHistory history;
  // A missing file makes load fail, yet save still writes, unlike the unreadable cases above.
  EXPECT_FALSE(history.load(path_));
  history.add("AAAAA");
  ASSERT_TRUE(history.save(path_));
  EXPECT_EQ(ReadAll(path_), QByteArray("AAAAA"));
}

}  // namespace
