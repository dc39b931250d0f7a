// The document service client against the real stand-in services over loopback (storage over
// HTTP, preview over HTTPS with a test certificate authority).
#include "document_client/dts_client_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QMutex>
#include <QUrlQuery>

#include "tests/tools/docservice/docservice_fixture.h"
#include "tests/ui/ui_log_capture.h"

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Every view address the client builds ends with this tail, and it must survive when the address
// is shortened for printing.
constexpr char kViewTail[] = "&pptStatusBar=hide&logo=lumacast_logo.png";

// Qt's debug output of this process, where the client prints replies and addresses.
QString g_debug_output;
// Appends every message, whatever its type, so that a test can search all of the client's debug
// output afterwards.
void KeepDebug(QtMsgType, const QMessageLogContext&, const QString& message) {
  g_debug_output += message + "\n";
}

class DtsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    qInstallMessageHandler(KeepDebug);
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(ca_.Make(dir_.path()));
  }

  void StartService(const QStringList& extra = {}) { ASSERT_TRUE(service_.Start(ca_, extra)); }

  // Settings carry the test authority's certificate, so the HTTPS preview service is accepted. A
  // shorter limit_ms lets the timeout test finish quickly.
  std::unique_ptr<DtsClientProxy> Client(int limit_ms = DtsClientProxy::kRequestTimeLimitMs) {
    return std::make_unique<DtsClientProxy>(service_.ClientSettings(ca_.ca_pem), limit_ms);
  }

  // A file of `size` bytes of `fill` in the test folder.
  std::string MakeFile(const QString& name, qint64 size, char fill = 'x') {
    const QString path = dir_.path() + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, fill));
    return path.toStdString();
  }

  // The sample presentation copied into the test folder under `name`.
  std::string Deck(const QString& name) {
    const QString deck = SampleDeck();
    EXPECT_FALSE(deck.isEmpty()) << "LibreOffice could not make the sample presentation";
    const QString path = dir_.path() + "/" + name;
    // The old copy is removed first, because QFile::copy fails when the target already exists.
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(deck, path));
    return path.toStdString();
  }

  // Both read the service's statistics again on each call, so they always reflect the latest
  // requests.
  QJsonArray Uploads() { return service_.Stats()["uploads"].toArray(); }
  QJsonArray Previews() { return service_.Stats()["previews"].toArray(); }

  UiLogCapture log_;  // first: the logger takes its folder when first used
  QTemporaryDir dir_;
  TestCa ca_;
  DocServiceProcess service_;
};

TEST_F(DtsClientTest, SameContentUploadsOnceUnderAnyName) {
  StartService();
  auto client = Client();
  const std::string deck = Deck("deck.pptx");
  // The first getFileId fetches one token and uploads the file; its result is the id that the
  // later calls must match.
  const std::string id = client->getFileId(deck);
  ASSERT_FALSE(id.empty());
  // Chosen again, and as a copy under another name: answered from the cache, nothing sent.
  EXPECT_EQ(client->getFileId(deck), id);
  EXPECT_EQ(client->getFileId(Deck("copy of deck.pptx")), id);
  QJsonObject stats = service_.Stats();
  // One token and one upload in all: neither the repeat choice nor the renamed copy reached the
  // service.
  EXPECT_EQ(stats["tokens"].toInt(), 1);
  EXPECT_EQ(stats["uploads"].toArray().size(), 1);

  // Other content is uploaded, and the stored file is what was sent.
  const std::string other = MakeFile("other.pptx", 5000, 'o');
  const std::string other_id = client->getFileId(other);
  ASSERT_FALSE(other_id.empty());
  EXPECT_NE(other_id, id);
  stats = service_.Stats();
  EXPECT_EQ(stats["uploads"].toArray().size(), 2);
  // The service keeps each upload under its id as source.pptx, so the stored bytes can be compared
  // with what was sent.
  QFile stored(service_.storage() + "/" + QString::fromStdString(other_id) + "/source.pptx");
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  EXPECT_EQ(stored.readAll(), QByteArray(5000, 'o'));
  // The part carries the system's MIME type of a PowerPoint file.
  EXPECT_EQ(stats["uploads"].toArray()[0].toObject()["contentType"].toString(),
            "application/vnd.openxmlformats-officedocument.presentationml.presentation");
}

TEST_F(DtsClientTest, FailedUploadIsNotRemembered) {
  StartService({"--fault", "upload=http-500"});
  auto client = Client();
  const std::string file = MakeFile("deck.pptx", 1000);
  EXPECT_EQ(client->getFileId(file), "");
  EXPECT_EQ(client->getFileId(file), "");
  // Two tokens show that the failed upload was not cached: the second call went back to the
  // service.
  EXPECT_EQ(service_.Stats()["tokens"].toInt(), 2);  // the second choice tried again
}

TEST_F(DtsClientTest, NumericTokenGivesTokenIsNullAndNoUpload) {
  // The service answers the token request with a number where a string is expected. The client
  // treats that as no token, logs it, and never uploads.
  StartService({"--fault", "token=wrong-type"});
  auto client = Client();
  EXPECT_EQ(client->getFileId(MakeFile("deck.pptx", 1000)), "");
  EXPECT_THAT(log_.Text().toStdString(), HasSubstr("[pc_ui] token is null ( "));
  EXPECT_EQ(service_.Stats()["tokens"].toInt(), 1);
  EXPECT_TRUE(Uploads().isEmpty());
}

TEST_F(DtsClientTest, ThreeViewTokensGiveThreeViewAddresses) {
  StartService();
  auto client = Client();
  const std::string deck = Deck("deck.pptx");
  const std::string id = client->getFileId(deck);
  ASSERT_FALSE(id.empty());
  // Asks for three view tokens for one file id. Each address must be distinct, known to the
  // service, and framed by the HTTPS head and kViewTail.
  const std::vector<std::string> addresses = client->getUrlByFilePath(id, deck, 3);
  ASSERT_EQ(addresses.size(), 3u);
  const std::string head = (service_.https() + "/viewDoc?viewToken=").toStdString();
  for (const std::string& address : addresses) {
    EXPECT_THAT(address, StartsWith(head));
    EXPECT_THAT(address, EndsWith(kViewTail));
    // Each names a view the service knows.
    const QUrlQuery query(QUrl(QString::fromStdString(address)));
    // Querying the view state with the token shows that the service issued it; 200 means it
    // exists.
    EXPECT_EQ(service_.Get("/viewDoc/state?viewToken=" + query.queryItemValue("viewToken")), 200);
  }
  EXPECT_NE(addresses[0], addresses[1]);
  EXPECT_EQ(Previews()[0].toObject()["tokenCount"].toInt(), 3);
  EXPECT_EQ(Previews()[0].toObject()["source"].toString().toStdString(), id);
}

TEST_F(DtsClientTest, NameReachesServicesWhole) {
  // Names that would add, cut or end parameters if they were put in unescaped.
  const struct {
    const char* name;
    // Only the double quotes come out changed, as %22, in the upload's filename parameter. The
    // preview request must receive the name exactly as given.
    const char* uploaded;  // the upload's filename parameter as sent
  } kCases[] = {
      {"report.final.pptx", "report.final.pptx"},
      {"a&b #1.pptx", "a&b #1.pptx"},
      {"x=y+z&tokenCount=9;50%.pptx", "x=y+z&tokenCount=9;50%.pptx"},
      {"say \"hi\".pptx", "say %22hi%22.pptx"},
      {"幻灯片 一.pptx", "幻灯片 一.pptx"},
  };
  StartService();
  auto client = Client();
  int index = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Different contents, so each is uploaded.
    const std::string file = MakeFile(QString::fromUtf8(c.name), 100 + index, 'a' + index);
    const std::string id = client->getFileId(file);
    ASSERT_FALSE(id.empty());
    // Two addresses returned means the preview service accepted the request's signature with this
    // name in it.
    EXPECT_EQ(client->getUrlByFilePath(id, file, 2).size(), 2u);  // signature accepted
    EXPECT_EQ(Uploads()[index].toObject()["name"].toString(), QString::fromUtf8(c.uploaded));
    EXPECT_EQ(Previews()[index].toObject()["fileName"].toString(), QString::fromUtf8(c.name));
    EXPECT_EQ(Previews()[index].toObject()["tokenCount"].toInt(), 2);
    ++index;
  }
}

TEST_F(DtsClientTest, ServiceThatNeverAnswersEndsEachExchangeAborted) {
  StartService({"--fault", "all=never-answer"});
  // With a 300 ms limit, each of the three exchanges has to give up on its own. The 20 s bound
  // shows that none of them waited for the service.
  auto client = Client(300);
  const std::string file = MakeFile("deck.pptx", 1000);
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(client->getTokenFromVellum(), "");
  EXPECT_EQ(client->uploadFile("some-token", file), "");
  EXPECT_EQ(client->getUrlByFilePath("some-id", file, 2).size(), 0u);
  EXPECT_LT(clock.elapsed(), 20000);
  const std::string log = log_.Text().toStdString();
  EXPECT_THAT(log, HasSubstr("[pc_ui] get token reply time out ( "));
  EXPECT_THAT(log, HasSubstr("[pc_ui] get file id reply time out ( "));
  EXPECT_THAT(log, HasSubstr("[pc_ui] get url time out ( "));
  // Each request was aborted: the service sees all three connections closed.
  EXPECT_TRUE(WaitUntil([&] { return service_.Stats()["closedUnanswered"].toInt() == 3; }, 10000))
      << QJsonDocument(service_.Stats()).toJson().toStdString();
}

TEST_F(DtsClientTest, CertificateOfUnknownAuthorityFailsTheExchange) {
  StartService();
  auto trusting = Client();
  const std::string file = MakeFile("deck.pptx", 1000);
  // Storage runs over plain HTTP, so the upload works whatever authority the client trusts; only
  // the preview exchange tests certificates.
  const std::string id = trusting->getFileId(file);  // storage over plain HTTP
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(trusting->getUrlByFilePath(id, file, 2).size(), 2u);

  // An empty CA setting leaves only the system's authorities, which do not include the test
  // authority, so the TLS handshake with the preview service fails.
  DtsClientProxy system_store_only(service_.ClientSettings(QString()));
  EXPECT_TRUE(system_store_only.getUrlByFilePath(id, file, 2).empty());
  EXPECT_THAT(log_.Text().toStdString(),
              HasSubstr("[pc_ui] reply error " +
                        std::to_string(QNetworkReply::SslHandshakeFailedError) + " ( "));
  // The one preview counted is the trusting client's. The refused client's request never got past
  // the handshake.
  EXPECT_EQ(Previews().size(), 1);  // the refused request never reached the service
}

TEST_F(DtsClientTest, BrokenAnswersGiveEmptyResults) {
  const struct {
    const char* fault;
    const char* logged;  // nullptr: no line of its own
  } kCases[] = {
      {"all=bad-json", "[pc_ui] parse json failed ( "},
      {"all=missing-members", nullptr},
      {"all=wrong-type", nullptr},
      {"all=http-500", nullptr},
      {"all=huge-body", "[pc_ui] reply body too large ( "},
  };
  const std::string file = MakeFile("deck.pptx", 1000);
  // A fresh service per fault: the fault flag applies to every endpoint of that service. Only
  // malformed JSON and an oversized body leave a log line of their own.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fault);
    DocServiceProcess service;
    ASSERT_TRUE(service.Start(ca_, {"--fault", c.fault}));
    DtsClientProxy client(service.ClientSettings(ca_.ca_pem));
    EXPECT_EQ(client.getTokenFromVellum(), "");
    EXPECT_EQ(client.uploadFile("token", file), "");
    EXPECT_TRUE(client.getUrlByFilePath("id", file, 2).empty());
    if (c.logged) EXPECT_THAT(log_.Text().toStdString(), HasSubstr(c.logged));
  }
}

TEST_F(DtsClientTest, RefusalsBeforeAnyRequest) {
  StartService();
  auto client = Client();
  // The four calls cover an empty token, a missing file, a folder instead of a file, and an empty
  // file id. Each must return empty before any request is made, which the zero total of tokens,
  // uploads and previews confirms.
  EXPECT_EQ(client->uploadFile("", MakeFile("deck.pptx", 10)), "");
  EXPECT_EQ(client->uploadFile("token", (dir_.path() + "/missing.pptx").toStdString()), "");
  EXPECT_EQ(client->uploadFile("token", dir_.path().toStdString()), "");  // a folder
  EXPECT_TRUE(client->getUrlByFilePath("", "deck.pptx", 2).empty());
  const std::string log = log_.Text().toStdString();
  EXPECT_THAT(log, HasSubstr("[pc_ui] token is null ( "));
  EXPECT_THAT(log, HasSubstr("[pc_ui] File Does not exist ( "));
  EXPECT_THAT(log, HasSubstr("[pc_ui] file_id is null ( "));
  const QJsonObject stats = service_.Stats();
  EXPECT_EQ(stats["tokens"].toInt() + stats["uploads"].toArray().size() +
                stats["previews"].toArray().size(),
            0);
}

TEST_F(DtsClientTest, DocumentsOf15MiBOrMoreAreNeverSent) {
  StartService();
  auto client = Client();
  const struct {
    qint64 size;
    bool sent;
  } kCases[] = {{15728639, true}, {15728640, false}, {20000000, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    const int uploads_before = Uploads().size();
    // Through the call a document start makes, which checks nothing itself.
    const std::string id = client->getFileId(MakeFile(QString::number(c.size) + ".pptx", c.size));
    EXPECT_EQ(id.empty(), !c.sent);
    EXPECT_EQ(Uploads().size(), uploads_before + (c.sent ? 1 : 0));
  }
  EXPECT_EQ(log_.Text().count("[pc_ui] Not support more than 15M documents ( "), 2);
}

TEST_F(DtsClientTest, UploadProgressRisesToHundred) {
  StartService();
  auto client = Client();
  std::vector<int> seen;
  QObject::connect(client.get(), &DtsClientProxy::onUploadProgress,
                   [&](int percent) { seen.push_back(percent); });
  const std::string token = client->getTokenFromVellum();
  ASSERT_FALSE(token.empty());
  // At 3 MiB the upload spans many progress reports. These must never go down and must end at
  // exactly 100.
  ASSERT_FALSE(client->uploadFile(token, MakeFile("big.pptx", 3 << 20)).empty());
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);
  EXPECT_THAT(log_.Text().toStdString(), HasSubstr("[pc_ui] upload file progress = 100 ( "));
}

TEST_F(DtsClientTest, ProgressSlotTurnsBytesIntoWholePercent) {
  StartService();
  auto client = Client();
  std::vector<int> seen;
  QObject::connect(client.get(), &DtsClientProxy::onUploadProgress,
                   [&](int percent) { seen.push_back(percent); });
  const qint64 kCases[][2] = {{0, 10}, {5, 0}, {1, 3}, {2, 3}, {999, 1000}, {3, 3}};
  // Percent is whole-number division of sent by total: 1 of 3 gives 33, and 999 of 1000 gives 99,
  // not 100. Zero sent and a zero total put nothing in seen, so only four values arrive.
  for (const auto& c : kCases) client->uploadProgress(c[0], c[1]);
  EXPECT_EQ(seen, (std::vector<int>{33, 66, 99, 100}));
}

TEST_F(DtsClientTest, TokensAreNeverPrintedOrLoggedWhole) {
  StartService();
  auto client = Client();
  const std::string token = client->getTokenFromVellum();
  // At least 16 characters, so the four-character prefix that is allowed to appear cannot be
  // mistaken for the whole token.
  ASSERT_GE(token.size(), 16u);
  const std::string file = MakeFile("deck.pptx", 1000);
  const std::string id = client->getFileId(file);
  const std::vector<std::string> addresses = client->getUrlByFilePath(id, file, 2);
  ASSERT_EQ(addresses.size(), 2u);
  const std::string seen = (g_debug_output + log_.Text()).toStdString();
  EXPECT_THAT(seen, Not(HasSubstr(token)));
  // Both the debug output and the log show the token only as its first four characters and an
  // ellipsis; view addresses are printed the same way, with the tail kept.
  EXPECT_THAT(seen, HasSubstr("token=" + token.substr(0, 4) + "\u2026"));
  for (const std::string& address : addresses) {
    const std::string view_token =
        QUrlQuery(QUrl(QString::fromStdString(address))).queryItemValue("viewToken").toStdString();
    EXPECT_THAT(seen, Not(HasSubstr(view_token)));
    EXPECT_THAT(seen, HasSubstr("url=" + (service_.https() + "/viewDoc?viewToken=").toStdString() +
                                view_token.substr(0, 4) + "\u2026" + kViewTail));
  }
}

TEST(DtsClientMd5Test, DigestOfWholeFileAcrossReadBoundaries) {
  EnsureQtApp();
  QTemporaryDir dir;
  // Default settings are enough here: hashing a file needs no service.
  DtsClientProxy client{DocumentServiceSettings()};
  // The sizes cover empty input, one byte, either side of 4096, and several 4096-byte blocks plus
  // 5. The varying byte pattern means a block that is dropped, repeated or misplaced changes the
  // digest.
  for (qint64 size : {0, 1, 4095, 4096, 4097, 3 * 4096 + 5}) {
    SCOPED_TRACE(size);
    QByteArray contents(size, '\0');
    for (qint64 i = 0; i < size; ++i) contents[i] = static_cast<char>(i * 31 + 7);
    const QString path = dir.path() + "/f" + QString::number(size);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    EXPECT_EQ(client.fileMd5(path.toStdString()),
              QCryptographicHash::hash(contents, QCryptographicHash::Md5));
  }
  // A file that cannot be opened gives an empty digest.
  EXPECT_TRUE(client.fileMd5((dir.path() + "/missing").toStdString()).isEmpty());
}

TEST(DtsClientMd5Test, DeviceThatEndsEarlyEndsTheHash) {
  EnsureQtApp();
  QByteArray contents(10000, 'z');
  QBuffer shrunk(&contents);
  ASSERT_TRUE(shrunk.open(QIODevice::ReadOnly));
  // Measured at 20000 bytes, it gives only 10000: the hash ends, and has no digest.
  EXPECT_TRUE(DtsClientProxy::Md5OfDevice(&shrunk, 20000).isEmpty());
}

}  // namespace
