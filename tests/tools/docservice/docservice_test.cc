// The stand-in services' checks of what they are sent, over loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QHttpMultiPart>
#include <QTcpSocket>
#include <QJsonArray>

#include "tests/tools/docservice/docservice_fixture.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Lowercase hex MD5 of the text's UTF-8 bytes; the token and preview signatures below are built
// from it, so the service must hash the same concatenation.
QString Md5Hex(const QString& text) {
  return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex();
}

// Current time in epoch milliseconds as decimal text, moved by shift_ms; for example Now(-240000)
// is four minutes in the past.
QString Now(qint64 shift_ms = 0) {
  return QString::number(QDateTime::currentMSecsSinceEpoch() + shift_ms);
}

// A finished request: the HTTP status, the raw body, and that body parsed as a JSON object, which
// is empty when the body is not one.
struct Answer {
  int status = 0;  // 0: no HTTP answer
  QJsonObject json;
  QByteArray body;
};

// Each test gets a fresh temporary folder, a CA made in it, an unstarted service and a network
// manager; tests call service_.Start themselves so they can pass options.
class DocServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    manager_ = std::make_unique<QNetworkAccessManager>();
    ASSERT_TRUE(ca_.Make(dir_.path()));
  }

  // Waits up to 30 seconds; a reply that never finished has no status attribute, so toInt gives 0,
  // Answer's "no answer". The reply is deleted here, so callers never keep it.
  Answer Run(QNetworkReply* reply) {
    WaitUntil([&] { return reply->isFinished(); }, 30000);
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.json = QJsonDocument::fromJson(answer.body).object();
    delete reply;
    return answer;
  }
  Answer Get(const QString& path) { return Run(manager_->get(QNetworkRequest(service_.http() + path))); }

  // The signature is the MD5 hex of key, timestamp and secret concatenated in that order; a wrong
  // key or secret still gives a well-formed request, which the cases use to draw 403.
  Answer TokenRequest(const QString& timestamp, const QString& key, const QString& secret) {
    return Get("/rest/1.0/token?timestamp=" + timestamp + "&appKey=" + key +
               "&signature=" + Md5Hex(key + timestamp + secret));
  }
  // A fresh token for the key the service accepts, or an empty string when the request fails,
  // since absent JSON members read as empty values.
  QString Token() {
    return TokenRequest(Now(), "kestrelmoon", kTestAppSecret)
        .json["data"].toObject()["token"].toString();
  }

  // A multipart upload as the client sends it.
  Answer Upload(const QByteArray& token, const QByteArray& file_name, const QByteArray& contents) {
    // The form lives on the heap because the reply reads it while sending; parenting it to the
    // reply ties its lifetime to the reply, which Run deletes.
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart token_part;
    token_part.setRawHeader("Content-Disposition", "form-data; name=\"token\"");
    token_part.setBody(token);
    QHttpPart file_part;
    // The file name goes into the header unescaped, so a name such as "../../outside.pptx" reaches
    // the service exactly as given.
    file_part.setRawHeader("Content-Disposition",
                           "form-data; name=\"file\"; filename=\"" + file_name + "\"");
    file_part.setBody(contents);
    form->append(token_part);
    form->append(file_part);
    QNetworkReply* reply =
        manager_->post(QNetworkRequest(service_.http() + "/rest/1.0/file"), form);
    form->setParent(reply);
    return Run(reply);
  }
  QString UploadedId() {
    return Upload(Token().toLatin1(), "deck.pptx", "contents")
        .json["data"].toObject()["id"].toString();
  }

  // The default timestamp is taken at each call. The token is MD5 of "lumacast", the secret, the
  // source id and the timestamp; the file name carries markup and a closing script tag so view
  // pages can be checked for escaping.
  Answer Preview(const QString& source, const QString& count, const QString& secret,
                 const QString& timestamp = Now()) {
    return Get("/getPreviewUrl?ftime=" + timestamp + "&appName=lumacast&fileName=" +
               QUrl::toPercentEncoding("<b>deck</b>\"</script>.pptx") + "&source=" + source +
               "&token=" + Md5Hex("lumacast" + secret + source + timestamp) +
               "&tokenCount=" + count);
  }

  // Members are destroyed in reverse order, so service_ is stopped before dir_, which holds the
  // certificate files, is removed.
  QTemporaryDir dir_;
  TestCa ca_;
  DocServiceProcess service_;
  std::unique_ptr<QNetworkAccessManager> manager_;  // after the Qt application
};

TEST_F(DocServiceTest, TokenNeedsKeyFreshTimeAndSignature) {
  ASSERT_TRUE(service_.Start(ca_));
  // Each case changes one input of the good request: four minutes off must pass while ten minutes
  // in either direction must fail, so the accepted window lies between them.
  const struct {
    const char* what;
    QString timestamp;
    QString key;
    QString secret;
    int status;
  } kCases[] = {
      {"good", Now(), "kestrelmoon", kTestAppSecret, 200},
      {"four minutes off", Now(-240000), "kestrelmoon", kTestAppSecret, 200},
      {"other secret", Now(), "kestrelmoon", "00000000000000000000000000000000", 403},
      {"other key", Now(), "otherkey", kTestAppSecret, 403},
      {"stale", Now(-600000), "kestrelmoon", kTestAppSecret, 403},
      {"from the future", Now(600000), "kestrelmoon", kTestAppSecret, 403},
      {"no time", "", "kestrelmoon", kTestAppSecret, 403},
  };
  for (const auto& c : kCases) {
    const Answer answer = TokenRequest(c.timestamp, c.key, c.secret);
    EXPECT_EQ(answer.status, c.status) << c.what;
    // A token string is present in data exactly when the status is 200.
    EXPECT_EQ(answer.json["data"].toObject()["token"].isString(), c.status == 200) << c.what;
  }
  EXPECT_NE(Token(), Token());
}

TEST_F(DocServiceTest, SecretsComeFromTheEnvironmentOrFilesNeverFromTheCommandLine) {
  using Secrets = DocServiceProcess::Secrets;
  for (const Secrets secrets : {Secrets::kEnvironment, Secrets::kFiles}) {
    SCOPED_TRACE(secrets == Secrets::kFiles ? "files" : "environment");
    // Stop does nothing before the first Start; on the second pass it ends the first process so a
    // new one starts with the secrets passed the other way.
    service_.Stop();
    ASSERT_TRUE(service_.Start(ca_, {}, secrets));
    // Requests signed with both secrets are taken.
    EXPECT_EQ(Preview(UploadedId(), "1", kTestPreviewSecret).status, 200);
    // Linux procfs holds the running process's arguments separated by NUL bytes; neither secret
    // may appear there in either mode.
    QFile command_line(QString("/proc/%1/cmdline").arg(service_.pid()));
    ASSERT_TRUE(command_line.open(QIODevice::ReadOnly));
    const QByteArray arguments = command_line.readAll();
    EXPECT_THAT(arguments.toStdString(), Not(HasSubstr(kTestAppSecret)));
    EXPECT_THAT(arguments.toStdString(), Not(HasSubstr(kTestPreviewSecret)));
  }
  // Giving a secret directly as an option must make the program exit with status 2 and print text
  // containing "not taken".
  for (const char* option : {"--app-secret", "--preview-secret"}) {
    QByteArray output;
    EXPECT_EQ(RunProgram(LUMACAST_DOCSERVICE_PATH,
                         {"--storage", dir_.path(), "--http-port", "0", option, "1234567890123"},
                         30000, &output),
              2)
        << option;
    EXPECT_THAT(output.toStdString(), HasSubstr("not taken")) << option;
  }
}

TEST_F(DocServiceTest, UploadNeedsIssuedTokenAndStoresUnderItsOwnId) {
  ASSERT_TRUE(service_.Start(ca_));
  EXPECT_EQ(Upload("not-issued", "deck.pptx", "x").status, 401);
  const QByteArray token = Token().toLatin1();
  // A name that is a path elsewhere stays a name.
  const Answer stored = Upload(token, "../../outside.pptx", "slides");
  ASSERT_EQ(stored.status, 200);
  const QString id = stored.json["data"].toObject()["id"].toString();
  // The id is 32 lowercase hex characters whatever name was sent.
  EXPECT_THAT(id.toStdString(), ::testing::MatchesRegex("[0-9a-f]{32}"));
  // root is the service's temporary directory; walking it lists every file the service wrote,
  // relative to root. With secrets in the environment no secret files exist, so exactly one file
  // is expected.
  const QString root = QFileInfo(service_.storage()).path();
  QStringList files;
  for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
    files << it.next().mid(root.size());
  }
  EXPECT_EQ(files, QStringList{"/store/" + id + "/source.pptx"});
  EXPECT_FALSE(QFile::exists(QFileInfo(root).path() + "/outside.pptx"));
  QFile file(service_.storage() + "/" + id + "/source.pptx");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "slides");
  // An unknown suffix is stored as data.
  const QString other = Upload(token, "run.sh", "#!/bin/sh").json["data"].toObject()["id"].toString();
  EXPECT_TRUE(QFile::exists(service_.storage() + "/" + other + "/source.bin"));

  // Not a form.
  QNetworkRequest plain(service_.http() + "/rest/1.0/file");
  // The token field "x" was never issued, yet the answer is 400, not 401: the content type is
  // refused before any token check.
  plain.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
  EXPECT_EQ(Run(manager_->post(plain, QByteArray("token=x"))).status, 400);
}

TEST_F(DocServiceTest, RequestAboveTheBoundIsRefusedAndServiceGoesOn) {
  // With a 65536-byte limit, a 200000-byte upload is refused and leaves no entry in the stats'
  // uploads, while a 60000-byte one plus its form framing still fits.
  ASSERT_TRUE(service_.Start(ca_, {"--max-body", "65536"}));
  const QByteArray token = Token().toLatin1();
  const Answer refused = Upload(token, "big.pptx", QByteArray(200000, 'b'));
  EXPECT_NE(refused.status, 200);
  EXPECT_TRUE(service_.Stats()["uploads"].toArray().isEmpty());
  EXPECT_EQ(Upload(token, "small.pptx", QByteArray(60000, 's')).status, 200);
}

TEST_F(DocServiceTest, RequestThatSendsMoreThanItAnnouncesIsCut) {
  ASSERT_TRUE(service_.Start(ca_, {"--max-body", "65536"}));
  // A chunked body announces no length: the bytes themselves are counted.
  QTcpSocket socket;
  // A raw socket is used because a chunked body that never ends has to be written by hand.
  socket.connectToHost("127.0.0.1", QUrl(service_.http()).port());
  ASSERT_TRUE(WaitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000));
  socket.write(
      "POST /rest/1.0/file HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: multipart/form-data; boundary=b\r\nTransfer-Encoding: chunked\r\n\r\n");
  // Each chunk carries 0x1000 = 4096 bytes after its hex size line "1000"; the closing zero-size
  // chunk is never sent.
  const QByteArray chunk = "1000\r\n" + QByteArray(0x1000, 'c') + "\r\n";
  qint64 sent = 0;
  // Each poll writes 16 chunks (64 KiB) while under 4 MiB went out and under 256 KiB waits in the
  // socket buffer; the wait ends once the service closes the connection, which a 65536-byte limit
  // should bring after about two rounds.
  const bool cut = WaitUntil(
      [&] {
        if (socket.state() != QAbstractSocket::ConnectedState) return true;
        if (sent < (4 << 20) && socket.bytesToWrite() < (256 << 10)) {
          for (int i = 0; i < 16; ++i) sent += socket.write(chunk);
        }
        return false;
      },
      30000);
  EXPECT_TRUE(cut) << sent << " bytes sent without the connection being closed";
  // The service goes on.
  EXPECT_EQ(TokenRequest(Now(), "kestrelmoon", kTestAppSecret).status, 200);
}

TEST_F(DocServiceTest, PreviewNeedsSignatureKnownFileAndSaneCount) {
  ASSERT_TRUE(service_.Start(ca_));
  const QString id = UploadedId();
  ASSERT_FALSE(id.isEmpty());
  // A valid signature on an unknown id gives 404; counts of 0, 17 or a non-number give 400; a
  // count of 3 must give exactly three view tokens.
  const struct {
    const char* what;
    QString source;
    QString count;
    QString secret;
    QString timestamp;
    int status;
  } kCases[] = {
      {"good", id, "3", kTestPreviewSecret, Now(), 200},
      {"other secret", id, "3", "1111111111111", Now(), 403},
      {"stale", id, "3", kTestPreviewSecret, Now(-600000), 403},
      {"unknown file", "0123456789abcdef0123456789abcdef", "3", kTestPreviewSecret, Now(), 404},
      {"no views", id, "0", kTestPreviewSecret, Now(), 400},
      {"too many views", id, "17", kTestPreviewSecret, Now(), 400},
      {"count not a number", id, "two", kTestPreviewSecret, Now(), 400},
  };
  for (const auto& c : kCases) {
    const Answer answer = Preview(c.source, c.count, c.secret, c.timestamp);
    EXPECT_EQ(answer.status, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(answer.json["value"].toObject()["viewTokens"].toArray().size(), 3) << c.what;
    }
  }
}

TEST_F(DocServiceTest, ViewPagesAreServedByViewTokenOnly) {
  // With /bin/false as the converter every conversion fails at once, so the page is served before
  // any slide exists and the state turns to failed.
  ASSERT_TRUE(service_.Start(ca_, {"--soffice", "/bin/false"}));
  const QString id = UploadedId();
  const QString view = Preview(id, "1", kTestPreviewSecret)
                           .json["value"].toObject()["viewTokens"].toArray()[0].toString();
  ASSERT_FALSE(view.isEmpty());
  EXPECT_EQ(Get("/viewDoc?viewToken=" + id).status, 404);  // a file id is no view token
  EXPECT_EQ(Get("/viewDoc?viewToken=").status, 404);
  EXPECT_EQ(Get("/viewDoc/state?viewToken=nope").status, 404);
  EXPECT_EQ(Get("/viewDoc/slide?viewToken=nope&page=1").status, 404);

  const Answer page = Get("/viewDoc?viewToken=" + view + "&pptStatusBar=hide");
  ASSERT_EQ(page.status, 200);
  const std::string html = page.body.toStdString();
  // Before conversion the page reports page 0 of 0 and already defines the notes toggle that the
  // client calls.
  EXPECT_THAT(html, HasSubstr("var dts_currentPage = 0;"));
  EXPECT_THAT(html, HasSubstr("var dts_pageCount = 0;"));
  EXPECT_THAT(html, HasSubstr("window.dts_showOrHideNotes = function"));
  // The client's name cannot end the script or add markup.
  EXPECT_THAT(html, Not(HasSubstr("<b>deck")));
  EXPECT_THAT(html, Not(HasSubstr("\"</script>")));
  EXPECT_THAT(html, HasSubstr("\\u003cb\\u003edeck"));

  // A converter that fails: the state says so, and there is no slide.
  ASSERT_TRUE(WaitUntil([&] { return Get("/viewDoc/state?viewToken=" + view).json["state"] == "failed"; },
                        30000));
  EXPECT_EQ(Get("/viewDoc/slide?viewToken=" + view + "&page=1").status, 404);
}

TEST_F(DocServiceTest, FaultsAreWhatTheyClaim) {
  const struct {
    const char* fault;
    int status;
    bool json;
  } kCases[] = {
      {"token=bad-json", 200, false},
      {"token=http-500", 500, false},
      {"token=missing-members", 200, true},
  };
  // Each case runs its own service, which its destructor stops at the end of the iteration; the
  // request is signed inline because it goes through that service, not service_.
  for (const auto& c : kCases) {
    DocServiceProcess service;
    ASSERT_TRUE(service.Start(ca_, {"--fault", c.fault}));
    const QString t = Now();
    QByteArray body;
    // The token request is otherwise valid, so status and body come from the fault alone: bad-json
    // gives 200 with a body that is not a JSON object, http-500 gives 500, and missing-members
    // gives 200 with a JSON object.
    EXPECT_EQ(service.Get("/rest/1.0/token?timestamp=" + t + "&appKey=kestrelmoon&signature=" +
                              Md5Hex("kestrelmoon" + t + kTestAppSecret),
                          &body),
              c.status)
        << c.fault;
    EXPECT_EQ(QJsonDocument::fromJson(body).isObject(), c.json) << c.fault;
  }
}

}  // namespace
