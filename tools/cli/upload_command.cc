/*
 * Fingerprints and uploads a file through the document client and prints its file id and view
 * addresses, with the upload's progress on standard error. RunLog starts the interface logger and
 * records how long today's log file already is. On a failure, Fail can then stop the logger, read
 * only this run's lines and show the last warning they hold. The log folder from the settings goes
 * into the environment before RunLog starts the logger.
 */
#include "tools/cli/upload_command.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log4z/log4z.h"
#include "log4z/log4z_paths.h"
#include "document_client/app_settings.h"
#include "document_client/dts_client_proxy.h"
#include "tools/cli/qt_messages.h"

namespace {

const char kUsage[] = "usage: lumacast-cli upload FILE [--count N]\n";

// The interface log of this process: its file and where this run's lines start in it.
class RunLog {
 public:
  RunLog() {
    ILog4zManager* log = ILog4zManager::Instance();
    log->SetDisplay(LOG4Z_MAIN_LOGGER_ID, false);  // standard output carries the results
    log->Start();
    path_ = Log4zDefaultLogDir() + Log4zExecutableName() +
            QDate::currentDate().toString(QStringLiteral("_yyyy_MM_dd")).toStdString() + ".log";
    QFile file(QString::fromStdString(path_));
    // Lines already in today's file belong to earlier runs; a missing file starts at 0.
    start_ = file.exists() ? file.size() : 0;
  }

  // The last warning this run logged ("reply error 6"), after writing what is queued.
  std::string LastWarning() {
    ILog4zManager::Instance()->Stop();
    QFile file(QString::fromStdString(path_));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(start_)) return std::string();
    std::string warning;
    while (!file.atEnd()) {
      const QByteArray line = file.readLine().trimmed();
      // Each matching line overwrites warning, so the last one in the run wins.
      const int text = line.indexOf("LOG_WARN [pc_ui] ");
      if (text < 0) continue;
      const int source = line.lastIndexOf(" ( ");
      // Keeps the text between the 17-character marker and the last " ( ": "LOG_WARN [pc_ui] disk
      // full ( a.cc:9 )" gives "disk full", and without " ( " the rest of the line is kept.
      warning = line.mid(text + 17, source > text ? source - text - 17 : -1).toStdString();
    }
    return warning;
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  qint64 start_ = 0;
};

// Returns 1 after printing the last warning this run logged, or the log's path when none was
// found; LastWarning also stops the logger.
int Fail(RunLog* log, const char* what) {
  const std::string reason = log->LastWarning();
  std::fprintf(stderr, "lumacast-cli upload: %s: %s\n", what,
               reason.empty() ? ("see " + log->path()).c_str() : reason.c_str());
  return 1;
}

}  // namespace

bool ParseUploadOptions(int argc, char** argv, UploadOptions* options, std::string* error) {
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0) {
      char* end = nullptr;
      const long count = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
      // A missing value, trailing text and counts outside 1 to 16 are all refused, so "--count 3x"
      // fails.
      if (i + 1 >= argc || *end != '\0' || count < 1 || count > 16) {
        *error = "--count needs a number from 1 to 16";
        return false;
      }
      options->count = static_cast<int>(count);
      ++i;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      *error = std::string("unknown option ") + argv[i];
      return false;
    } else if (options->file.empty()) {
      options->file = argv[i];
    } else {
      *error = "only one FILE";
      return false;
    }
  }
  if (options->file.empty()) {
    *error = "no FILE";
    return false;
  }
  return true;
}

int RunUploadCommand(int argc, char** argv) {
  UploadOptions options;
  std::string error;
  if (!ParseUploadOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "lumacast-cli upload: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  const AppSettings settings = LoadAppSettings();
  // The logger reads its folder from the environment; a folder from the settings file goes there.
  if (!settings.log_dir.isEmpty()) setenv("LUMACAST_LOG_DIR", qPrintable(settings.log_dir), 0);

  int qt_argc = 1;
  char name[] = "lumacast-cli";
  char* qt_argv[] = {name, nullptr};
  // QCoreApplication keeps references to argc and argv, so both are locals that outlive app.
  QCoreApplication app(qt_argc, qt_argv);
  QuietQtDebugMessages();
  RunLog log;

  DtsClientProxy client(settings.document_service);
  int shown = -1;
  QObject::connect(&client, &DtsClientProxy::onUploadProgress, [&shown](int percent) {
    // Prints once per tens step and always at 100: with shown at -1 (which divides to 0), 7 is
    // skipped, 12 prints, 19 is skipped and 20 prints.
    if (percent / 10 == shown / 10 && percent != 100) return;
    shown = percent;
    std::fprintf(stderr, "upload %d%%\n", percent);
  });
  const std::string file_id = client.getFileId(options.file);
  // An empty id with a client error reports that error; an empty id without one falls back to the
  // logged warning.
  if (file_id.empty() && !client.lastError().isEmpty()) {
    std::fprintf(stderr, "lumacast-cli upload: %s\n", qPrintable(client.lastError()));
    ILog4zManager::Instance()->Stop();
    return 1;
  }
  if (file_id.empty()) return Fail(&log, "no file id");
  // With the local service only the id is printed and the exit status is 0.
  if (client.usesLocalService()) {
    // The local service's views are made for a projection's screens, by `project --file`.
    std::printf("%s\n", file_id.c_str());
    std::fprintf(stderr, "no document service configured: the slides are made and kept on this PC\n");
    ILog4zManager::Instance()->Stop();
    return 0;
  }
  const std::vector<std::string> addresses =
      client.getUrlByFilePath(file_id, options.file, options.count);
  std::printf("%s\n", file_id.c_str());
  for (const std::string& address : addresses) std::printf("%s\n", address.c_str());
  std::fflush(stdout);
  // When fewer addresses come back than were asked for, those received are still printed and the
  // exit status is 1.
  if (static_cast<int>(addresses.size()) < options.count) {
    const std::string what = std::to_string(addresses.size()) + " view addresses of " +
                             std::to_string(options.count) + " asked";
    return Fail(&log, what.c_str());
  }
  ILog4zManager::Instance()->Stop();
  return 0;
}
