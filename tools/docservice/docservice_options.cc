#include "tools/docservice/docservice_options.h"

namespace {

const char kUsage[] =
    "usage: lumacast-docservice --storage DIR [--listen ADDRESS] [--http-port P]\n"
    "         [--https-port P --cert FILE --key FILE] [--app-key K] [--app-secret S]\n"
    "         [--app-name N] [--preview-secret S] [--max-body BYTES] [--max-view-tokens N]\n"
    "         [--fault EXCHANGE=KIND]... [--soffice PATH] [--pdftoppm PATH]\n"
    "         [--convert-timeout SECONDS] [--stats]\n"
    "  EXCHANGE: token, upload, preview or all;\n"
    "  KIND: bad-json, missing-members, wrong-type, http-500, never-answer, huge-body, none\n";

bool ParseNumber(const QString& text, qint64 low, qint64 high, qint64* out) {
  bool ok = false;
  const qint64 value = text.toLongLong(&ok);
  if (!ok || value < low || value > high) return false;
  *out = value;
  return true;
}

bool ParseFault(const QString& text, DocServiceOptions* options) {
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
  for (Exchange e : exchanges->second) options->faults[e] = fault->second;
  return true;
}

}  // namespace

const char* DocServiceUsage() {
  return kUsage;
}

bool ParseDocServiceOptions(const QStringList& args, DocServiceOptions* options, QString* error) {
  for (int i = 0; i < args.size(); ++i) {
    const QString& name = args[i];
    if (name == QLatin1String("--stats")) {
      options->stats = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      *error = QStringLiteral("missing value after ") + name;
      return false;
    }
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
    } else if (name == QLatin1String("--app-secret")) {
      options->app_secret = value;
    } else if (name == QLatin1String("--app-name")) {
      options->app_name = value;
    } else if (name == QLatin1String("--preview-secret")) {
      options->preview_secret = value;
    } else if (name == QLatin1String("--storage")) {
      options->storage_dir = value;
    } else if (name == QLatin1String("--max-body")) {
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
  if (options->storage_dir.isEmpty()) {
    *error = QStringLiteral("--storage is required");
    return false;
  }
  if (options->http_port < 0 && options->https_port < 0) {
    *error = QStringLiteral("give --http-port or --https-port (or both)");
    return false;
  }
  if (options->https_port >= 0 && (options->cert_file.isEmpty() || options->key_file.isEmpty())) {
    *error = QStringLiteral("--https-port needs --cert and --key");
    return false;
  }
  return true;
}
