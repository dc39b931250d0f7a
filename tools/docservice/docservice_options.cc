/*
 * Turns the command-line arguments into DocServiceOptions, reading each option name followed by
 * its value, with --stats the only option that takes none. Fault settings go into the per-exchange
 * fault table as they come, while the secret-file options are only collected during the loop.
 * After the loop, the required options and their combinations are checked, and only then are the
 * two secrets read, first from the environment and then from any named file. Options that would
 * carry a secret on the command line are refused outright.
 */
#include "tools/docservice/docservice_options.h"

#include <QFile>

namespace {

const char kUsage[] =
    "usage: lumacast-docservice --storage DIR [--listen ADDRESS] [--http-port P]\n"
    "         [--https-port P --cert FILE --key FILE] [--app-key K] [--app-secret-file FILE]\n"
    "         [--app-name N] [--preview-secret-file FILE] [--max-body BYTES]\n"
    "         [--max-view-tokens N] [--fault EXCHANGE=KIND]... [--soffice PATH]\n"
    "         [--pdftoppm PATH] [--convert-timeout SECONDS] [--stats]\n"
    "  secrets: LUMACAST_STORAGE_SECRET and LUMACAST_PREVIEW_SECRET in the environment, or the\n"
    "           first line of the --app-secret-file and --preview-secret-file files;\n"
    "  EXCHANGE: token, upload, preview or all;\n"
    "  KIND: bad-json, missing-members, wrong-type, http-500, never-answer, huge-body, none\n";

// Where one secret comes from.
struct SecretSource {
  const char* option;    // names the file holding it
  const char* variable;  // holds it
  const char* refused;   // the former option that took the secret itself
  // The member of DocServiceOptions this secret is written into.
  QString DocServiceOptions::*value;
};

// One table drives both reading the secrets and refusing the options that would take them
// directly, so an entry added here gets both.
const SecretSource kSecrets[] = {
    {"--app-secret-file", kAppSecretVariable, "--app-secret", &DocServiceOptions::app_secret},
    {"--preview-secret-file", kPreviewSecretVariable, "--preview-secret",
     &DocServiceOptions::preview_secret},
};

// The secret is the file's first line, without surrounding blanks.
bool ReadSecretFile(const QString& path, QString* secret, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read the secret file ") + path;
    return false;
  }
  *secret = QString::fromUtf8(file.readLine(4096)).trimmed();
  if (secret->isEmpty()) {
    *error = QStringLiteral("no secret in ") + path;
    return false;
  }
  return true;
}

// Environment first; a named file replaces it.
bool TakeSecrets(const std::map<QString, QString>& files, const QProcessEnvironment& environment,
                 DocServiceOptions* options, QString* error) {
  // Each secret is first set from its variable, which is empty when unset, then replaced by the
  // file's line when its option was given; the first unreadable file stops with an error.
  for (const SecretSource& source : kSecrets) {
    QString& value = options->*source.value;
    value = environment.value(QLatin1String(source.variable));
    const auto file = files.find(QLatin1String(source.option));
    if (file != files.end() && !ReadSecretFile(file->second, &value, error)) return false;
  }
  return true;
}

// A secret given on the command line is refused rather than taken.
bool IsSecretItself(const QString& name, QString* error) {
  // Matches only the exact names --app-secret and --preview-secret, and runs before a value is
  // looked for, so it fires even when nothing follows.
  for (const SecretSource& source : kSecrets) {
    if (name != QLatin1String(source.refused)) continue;
    *error = name + QStringLiteral(" is not taken: the process list shows it to every user; set ") +
             QLatin1String(source.variable) + QStringLiteral(" or give ") +
             QLatin1String(source.option);
    return true;
  }
  return false;
}

// Both bounds are inclusive and `out` stays unchanged on failure; e.g. "70000" for a port exceeds
// 65535 and is rejected, as is "12ab".
bool ParseNumber(const QString& text, qint64 low, qint64 high, qint64* out) {
  bool ok = false;
  const qint64 value = text.toLongLong(&ok);
  if (!ok || value < low || value > high) return false;
  *out = value;
  return true;
}

bool ParseFault(const QString& text, DocServiceOptions* options) {
  // Splits at the first '=': "all=http-500" gives exchange "all" and kind "http-500".
  const int equals = text.indexOf(QLatin1Char('='));
  if (equals < 0) return false;
  const QString exchange = text.left(equals);
  const QString kind = text.mid(equals + 1);
  static const std::map<QString, Fault> kKinds = {
      {QStringLiteral("none"), Fault::kNone},
      {QStringLiteral("bad-json"), Fault::kBadJson},
      {QStringLiteral("missing-members"), Fault::kMissingMembers},
      {QStringLiteral("wrong-type"), Fault::kWrongType},
      {QStringLiteral("http-500"), Fault::kHttp500},
      {QStringLiteral("never-answer"), Fault::kNeverAnswer},
      {QStringLiteral("huge-body"), Fault::kHugeBody},
  };
  static const std::map<QString, std::vector<Exchange>> kExchanges = {
      {QStringLiteral("token"), {Exchange::kToken}},
      {QStringLiteral("upload"), {Exchange::kUpload}},
      {QStringLiteral("preview"), {Exchange::kPreview}},
      {QStringLiteral("all"), {Exchange::kToken, Exchange::kUpload, Exchange::kPreview}},
  };
  const auto fault = kKinds.find(kind);
  const auto exchanges = kExchanges.find(exchange);
  if (fault == kKinds.end() || exchanges == kExchanges.end()) return false;
  // "all" sets the kind for all three exchanges; a later --fault for the same exchange overwrites
  // it, and "none" stores an explicit entry rather than removing one.
  for (Exchange e : exchanges->second) options->faults[e] = fault->second;
  return true;
}

}  // namespace

const char* DocServiceUsage() {
  return kUsage;
}

bool ParseDocServiceOptions(const QStringList& args, const QProcessEnvironment& environment,
                            DocServiceOptions* options, QString* error) {
  std::map<QString, QString> secret_files;  // option -> file
  for (int i = 0; i < args.size(); ++i) {
    const QString& name = args[i];
    // --stats is a flag; every other option consumes the next argument as its value.
    if (name == QLatin1String("--stats")) {
      options->stats = true;
      continue;
    }
    if (IsSecretItself(name, error)) return false;
    if (i + 1 >= args.size()) {
      *error = QStringLiteral("missing value after ") + name;
      return false;
    }
    // The value is taken as given, even when it starts with "--"; e.g. "--storage --stats" sets
    // the storage folder to "--stats".
    const QString value = args[++i];
    qint64 number = 0;
    bool ok = true;
    if (name == QLatin1String("--listen")) {
      ok = options->listen.setAddress(value);
    } else if (name == QLatin1String("--http-port")) {
      ok = ParseNumber(value, 0, 65535, &number);
      options->http_port = static_cast<int>(number);
    } else if (name == QLatin1String("--https-port")) {
      ok = ParseNumber(value, 0, 65535, &number);
      options->https_port = static_cast<int>(number);
    } else if (name == QLatin1String("--cert")) {
      options->cert_file = value;
    } else if (name == QLatin1String("--key")) {
      options->key_file = value;
    } else if (name == QLatin1String("--app-key")) {
      options->app_key = value;
    } else if (name == QLatin1String("--app-secret-file") ||
               name == QLatin1String("--preview-secret-file")) {
      // Files are only remembered here and read by TakeSecrets after the whole command line
      // parses; a repeated option keeps the last file.
      secret_files[name] = value;
    } else if (name == QLatin1String("--app-name")) {
      options->app_name = value;
    } else if (name == QLatin1String("--storage")) {
      options->storage_dir = value;
    } else if (name == QLatin1String("--max-body")) {
      // Accepted range: 1024 to 2^32 (4,294,967,296) bytes.
      ok = ParseNumber(value, 1024, 1LL << 32, &options->max_body);
    } else if (name == QLatin1String("--max-view-tokens")) {
      ok = ParseNumber(value, 1, 1000, &number);
      options->max_view_tokens = static_cast<int>(number);
    } else if (name == QLatin1String("--fault")) {
      ok = ParseFault(value, options);
    } else if (name == QLatin1String("--soffice")) {
      options->soffice = value;
    } else if (name == QLatin1String("--pdftoppm")) {
      options->pdftoppm = value;
    } else if (name == QLatin1String("--convert-timeout")) {
      ok = ParseNumber(value, 1, 3600, &number);
      options->convert_timeout_s = static_cast<int>(number);
    } else {
      *error = QStringLiteral("unknown option ") + name;
      return false;
    }
    if (!ok) {
      *error = QStringLiteral("bad value for ") + name + QStringLiteral(": ") + value;
      return false;
    }
  }
  // Checked after the loop, so options may come in any order.
  if (options->storage_dir.isEmpty()) {
    *error = QStringLiteral("--storage is required");
    return false;
  }
  // At least one listener must be requested; a port of 0 counts.
  if (options->http_port < 0 && options->https_port < 0) {
    *error = QStringLiteral("give --http-port or --https-port (or both)");
    return false;
  }
  if (options->https_port >= 0 && (options->cert_file.isEmpty() || options->key_file.isEmpty())) {
    *error = QStringLiteral("--https-port needs --cert and --key");
    return false;
  }
  // Secrets are read last, so a bad argument is reported before any secret file is opened.
  return TakeSecrets(secret_files, environment, options, error);
}
