// The command-line options of lumacast-docservice (see README.md in this folder). The two secrets
// never come from the command line, which every local user can read in the process list: they
// come from the environment or from files named on the command line.
#pragma once

#include <QHostAddress>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <map>

// How an exchange fails on purpose.
enum class Fault {
  kNone,
  kBadJson,         // a body that is not JSON
  kMissingMembers,  // JSON without the members the client reads
  kWrongType,       // the members hold numbers instead of strings
  kHttp500,         // status 500
  kNeverAnswer,     // the request is read and never answered
  kHugeBody,        // a valid answer padded beyond 1 MiB
};

// The exchanges a fault can be set for.
enum class Exchange { kToken, kUpload, kPreview };

struct DocServiceOptions {
  QHostAddress listen = QHostAddress(QHostAddress::LocalHost);
  int http_port = -1;   // -1: no plain HTTP listener; 0: any free port
  int https_port = -1;  // needs cert_file and key_file
  QString cert_file;
  QString key_file;
  QString app_key = QStringLiteral("kestrelmoon");
  QString app_secret;  // kAppSecretVariable or --app-secret-file
  QString app_name = QStringLiteral("lumacast");
  QString preview_secret;  // kPreviewSecretVariable or --preview-secret-file
  QString storage_dir;
  qint64 max_body = 32LL << 20;  // largest request accepted, headers and body
  int max_view_tokens = 16;
  std::map<Exchange, Fault> faults;
  QString soffice = QStringLiteral("soffice");
  QString pdftoppm = QStringLiteral("pdftoppm");
  int convert_timeout_s = 120;
  bool stats = false;
};

// The environment variables of the secrets: the names Lumacast's own settings read, so that one
// export configures both ends on one machine.
inline constexpr char kAppSecretVariable[] = "LUMACAST_STORAGE_SECRET";
inline constexpr char kPreviewSecretVariable[] = "LUMACAST_PREVIEW_SECRET";

// Parses the arguments after the program name and takes the secrets from `environment`, or from
// the files the arguments name (a file wins over the environment). False, with a message in
// `error`, on bad input or a secret file that cannot be read.
bool ParseDocServiceOptions(const QStringList& args, const QProcessEnvironment& environment,
                            DocServiceOptions* options, QString* error);

// The usage text.
const char* DocServiceUsage();
