// Stand-in document services for tests and benchmarks: a test certificate authority with a server certificate
// for 127.0.0.1, a small real presentation, and a running lumacast-docservice.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document_client/app_settings.h"

inline constexpr char kTestAppSecret[] = "0123456789abcdef0123456789abcdef";
inline constexpr char kTestPreviewSecret[] = "1481615236789";

// A Qt application object for tests that have none yet.
inline void EnsureQtApp() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

// Runs Qt events until `done` holds or `timeout_ms` passed; whether it holds.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Runs a program to its end; its exit code (-1 when it did not start or end in time).
inline int RunProgram(const QString& program, const QStringList& arguments, int timeout_ms,
                      QByteArray* output = nullptr) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForFinished(timeout_ms)) {
    process.kill();
    process.waitForFinished();
    return -1;
  }
  if (output) *output = process.readAll();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A certificate authority and a server certificate it signed for 127.0.0.1 and localhost.
struct TestCa {
  QString ca_pem;
  QString server_pem;
  QString server_key;

  // Makes the files in `dir` with openssl.
  bool Make(const QString& dir) {
    ca_pem = dir + "/ca.pem";
    server_pem = dir + "/server.pem";
    server_key = dir + "/server.key";
    const QString ca_key = dir + "/ca.key";
    const QString csr = dir + "/server.csr";
    const QString ext = dir + "/ext.cnf";
    QFile ext_file(ext);
    if (!ext_file.open(QIODevice::WriteOnly)) return false;
    ext_file.write(
        "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
        "extendedKeyUsage=serverAuth\n");
    ext_file.close();
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    return RunProgram("openssl",
                      QStringList{"req", "-x509"} + ec +
                          QStringList{"-keyout", ca_key, "-out", ca_pem, "-days", "2", "-subj",
                                      "/CN=Lumacast Test CA"},
                      30000) == 0 &&
           RunProgram("openssl",
                      QStringList{"req"} + ec +
                          QStringList{"-keyout", server_key, "-out", csr, "-subj", "/CN=127.0.0.1"},
                      30000) == 0 &&
           RunProgram("openssl",
                      {"x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
                       "-CAcreateserial", "-out", server_pem, "-days", "2", "-extfile", ext},
                      30000) == 0;
  }
};

// Three slides as a flat OpenDocument presentation.
inline const char kSampleDeckFodp[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
  <draw:page draw:name="p1"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="5cm">
   <draw:text-box><text:p>Slide one</text:p></draw:text-box></draw:frame></draw:page>
  <draw:page draw:name="p2"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="5cm">
   <draw:text-box><text:p>Slide two</text:p></draw:text-box></draw:frame></draw:page>
  <draw:page draw:name="p3"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="5cm">
   <draw:text-box><text:p>Slide three</text:p></draw:text-box></draw:frame></draw:page>
 </office:presentation></office:body></office:document>
)";

// A three-slide PowerPoint file made by LibreOffice from kSampleDeckFodp, kept in the build's
// fixture folder so only the first test that needs it waits for LibreOffice. Empty on failure.
inline QString SampleDeck() {
  const QString cache = QStringLiteral(LUMACAST_FIXTURE_CACHE);
  const QString deck = cache + "/sample_deck.pptx";
  if (QFile::exists(deck)) return deck;
  QDir().mkpath(cache);
  QTemporaryDir work(cache + "/deck-XXXXXX");
  const QString source = work.path() + "/sample_deck.fodp";
  QFile fodp(source);
  if (!fodp.open(QIODevice::WriteOnly)) return QString();
  fodp.write(kSampleDeckFodp);
  fodp.close();
  // LibreOffice runs through a plain spawn and wait, not QProcess: a test that made the deck
  // through QProcess and then started its boxes drew ThreadSanitizer reports on the boxes'
  // locked output lines.
  const std::vector<std::string> arguments = {
      "soffice", "--headless", "--norestore", "--nologo",
      "-env:UserInstallation=file://" + (work.path() + "/profile").toStdString(), "--convert-to",
      "pptx", "--outdir", work.path().toStdString(), source.toStdString()};
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int status = 0;
  const int code = posix_spawnp(&pid, "soffice", nullptr, nullptr, argv.data(), environ) == 0 &&
                           waitpid(pid, &status, 0) == pid && WIFEXITED(status)
                       ? WEXITSTATUS(status)
                       : -1;
  const QString made = work.path() + "/sample_deck.pptx";
  if (code != 0 || !QFile::exists(made)) return QString();
  // Another test process may have made it meanwhile; a rename is all or nothing.
  ::rename(QFile::encodeName(made).constData(), QFile::encodeName(deck).constData());
  return deck;
}

// A running lumacast-docservice with a plain and a TLS listener on 127.0.0.1.
class DocServiceProcess {
 public:
  ~DocServiceProcess() { Stop(); }

  // How the service is given the test secrets.
  enum class Secrets { kEnvironment, kFiles };

  // Starts it with the test keys, `ca`'s server certificate and `extra` options.
  bool Start(const TestCa& ca, const QStringList& extra = {},
             Secrets secrets = Secrets::kEnvironment) {
    EnsureQtApp();
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList secret_options;
    if (secrets == Secrets::kEnvironment) {
      environment.insert("LUMACAST_STORAGE_SECRET", kTestAppSecret);
      environment.insert("LUMACAST_PREVIEW_SECRET", kTestPreviewSecret);
    } else {
      environment.remove("LUMACAST_STORAGE_SECRET");
      environment.remove("LUMACAST_PREVIEW_SECRET");
      secret_options = {"--app-secret-file", SecretFile("app_secret", kTestAppSecret),
                        "--preview-secret-file", SecretFile("preview_secret", kTestPreviewSecret)};
    }
    process_->setProcessEnvironment(environment);
    process_->start(QStringLiteral(LUMACAST_DOCSERVICE_PATH),
                    QStringList{"--storage", storage_.path() + "/store", "--http-port", "0",
                                "--https-port", "0", "--cert", ca.server_pem, "--key",
                                ca.server_key, "--stats"} +
                        secret_options + extra);
    if (!process_->waitForStarted(10000)) return false;
    QByteArray line;
    while (!line.endsWith('\n')) {
      if (!process_->waitForReadyRead(30000)) return false;
      line += process_->readLine();
    }
    const QList<QByteArray> fields = line.trimmed().split(' ');  // listening http=P https=P
    if (fields.size() != 3) return false;
    http_port_ = fields[1].mid(5).toInt();
    https_port_ = fields[2].mid(6).toInt();
    return http_port_ > 0 && https_port_ > 0;
  }

  // Ends it the way a user would (SIGTERM), so it kills a conversion it runs.
  void Stop() {
    if (!process_ || process_->state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(process_->processId()), SIGTERM);
    if (!process_->waitForFinished(10000)) process_->kill();
    process_->waitForFinished();
  }

  // SIGUSR1: the service recovers from its faults.
  void Recover() {
    if (process_ && process_->state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(process_->processId()), SIGUSR1);
    }
  }

  qint64 pid() const { return process_ ? process_->processId() : 0; }
  QString http() const { return QStringLiteral("http://127.0.0.1:%1").arg(http_port_); }
  QString https() const { return QStringLiteral("https://127.0.0.1:%1").arg(https_port_); }
  QString storage() const { return storage_.path() + "/store"; }

  // Client settings for this service: storage over HTTP, preview over HTTPS.
  DocumentServiceSettings ClientSettings(const QString& ca_file) const {
    DocumentServiceSettings settings;
    settings.storage_api = http();
    settings.storage_upload = http();
    settings.preview_url = https();
    settings.storage_secret = kTestAppSecret;
    settings.preview_secret = kTestPreviewSecret;
    settings.ca_file = ca_file;
    return settings;
  }

  // GET of a plain-HTTP path; the status (0 without an answer) and the body.
  int Get(const QString& path, QByteArray* body = nullptr) {
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(http() + path)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (body) *body = reply->readAll();
    delete reply;
    return status;
  }

  // What the service was asked so far (its /stats).
  QJsonObject Stats() {
    QByteArray body;
    Get("/stats", &body);
    return QJsonDocument::fromJson(body).object();
  }

 private:
  QString SecretFile(const QString& name, const char* secret) const {
    const QString path = storage_.path() + "/" + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(secret) + "\n");
    return path;
  }

  QTemporaryDir storage_;
  std::unique_ptr<QProcess> process_;
  int http_port_ = 0;
  int https_port_ = 0;
};
