// The update component against a real HTTPS server on 127.0.0.1.
#include <QSignalSpy>

#include "tests/ui/test_https_server.h"
#include "tests/ui/ui_test_env.h"
#include "ui/update_feed_checker.h"

namespace {

using namespace ui_test;

// Every server in these tests serves its feed at this one path, so request counts can be checked
// per path.
const char kFeedPath[] = "/plugin/win_lc_sparkle.xml";

// Builds an RSS feed with one item per version, each carrying its version in the enclosure's
// sparkle:version attribute; an empty list gives a channel with no items.
QByteArray Appcast(const QStringList& versions) {
  QByteArray items;
  for (const QString& version : versions) {
    items += "<item><title>Lumacast " + version.toUtf8() +
             "</title><enclosure url=\"https://127.0.0.1/lumacast-" + version.toUtf8() +
             ".tar\" sparkle:version=\"" + version.toUtf8() +
             "\" length=\"1\" type=\"application/octet-stream\"/></item>";
  }
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<rss version=\"2.0\" "
         "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
         "<channel><title>Lumacast</title>" +
         items + "</channel></rss>";
}

class UpdateFeedCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(certificates_.ok()); }

  // Runs one check of `feed_url` and returns what checked() reported.
  QList<QVariant> Check(const QString& feed_url, const QString& ca_file) {
    // The checker's own version is 1.3.2, so each case's expected "newer" flag is judged against
    // it.
    UpdateFeedChecker checker("1.3.2", ca_file);
    QSignalSpy checked(&checker, &UpdateFeedChecker::checked);
    checker.setAppcastUrl(feed_url.toUtf8());
    checker.checkUpdateWithoutUi();
    // The spy is checked first because checked() may already have been emitted during
    // checkUpdateWithoutUi(); on a 20 s timeout the empty list makes every caller's size assertion
    // fail.
    if (checked.isEmpty() && !checked.wait(20000)) return {};
    checker.cleanup();
    // The first emission carries two arguments: the newest version found and whether it is newer
    // than 1.3.2.
    return checked.takeFirst();
  }

  TestCertificates certificates_;
};

TEST_F(UpdateFeedCheckerTest, FindsTheNewestVersionOfTheFeed) {
  TestHttpServer server(certificates_.path("server.pem"), certificates_.path("server.key"));
  // An equal version is not newer, an older feed still reports its own newest version with false,
  // and a feed with no items reports an empty string.
  const struct {
    QStringList versions;
    const char* newest;
    bool newer;
  } cases[] = {
      {{"1.3.1", "1.4.0", "1.3.10"}, "1.4.0", true},
      {{"1.3.2"}, "1.3.2", false},
      {{"1.2.9", "1.3.1"}, "1.3.1", false},
      {{}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.versions.join(",").toStdString());
    // Each reply replaces the previous one for the same path, so every case is fetched from the
    // same server.
    server.setReply(kFeedPath, {200, "Content-Type: application/rss+xml\r\n", Appcast(c.versions)});
    const QList<QVariant> outcome = Check(server.url(kFeedPath), certificates_.path("ca.pem"));
    ASSERT_EQ(outcome.size(), 2);
    EXPECT_EQ(outcome[0].toString(), c.newest);
    EXPECT_EQ(outcome[1].toBool(), c.newer);
  }
  // Four cases give four requests: one fetch per check.
  EXPECT_EQ(server.requests(kFeedPath), 4);
  // Only the first case finds a version above 1.3.2, so only its line is expected in the UI log.
  EXPECT_TRUE(WaitForUiLog("update available: 1.4.0"));
}

TEST_F(UpdateFeedCheckerTest, RefusesUntrustedServersPlainHttpAndRedirectsToIt) {
  TestHttpServer trusted(certificates_.path("server.pem"), certificates_.path("server.key"));
  TestHttpServer stranger(certificates_.path("stranger.pem"), certificates_.path("stranger.key"));
  TestHttpServer plain;
  for (TestHttpServer* server : {&trusted, &stranger, &plain}) {
    // Every server would offer 9.0.0, far above 1.3.2, so any accepted fetch would show up as a
    // non-empty, newer result.
    server->setReply(kFeedPath, {200, {}, Appcast({"9.0.0"})});
  }
  // The trusted server redirects /moved.xml to the plain HTTP server's feed.
  trusted.setReply("/moved.xml", {302, "Location: " + plain.url(kFeedPath).toUtf8() + "\r\n", {}});
  const struct {
    const char* what;
    QString url;
    QString ca_file;
  } cases[] = {
      {"server certificate not signed by a known authority", stranger.url(kFeedPath),
       certificates_.path("ca.pem")},
      {"authority not configured", trusted.url(kFeedPath), QString()},
      {"redirect to plain http", trusted.url("/moved.xml"), certificates_.path("ca.pem")},
      {"plain http feed", plain.url(kFeedPath), certificates_.path("ca.pem")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QList<QVariant> outcome = Check(c.url, c.ca_file);
    ASSERT_EQ(outcome.size(), 2);
    EXPECT_EQ(outcome[0].toString(), "");
    EXPECT_FALSE(outcome[1].toBool());
  }
  // The plain server is never reached, not even through the redirect, and without a configured
  // authority no request reaches the trusted feed path; only the redirect source is fetched, once.
  EXPECT_EQ(plain.totalRequests(), 0);
  EXPECT_EQ(trusted.requests(kFeedPath), 0);
  EXPECT_EQ(trusted.requests("/moved.xml"), 1);
}

TEST_F(UpdateFeedCheckerTest, AFeedCannotForgeLogLines) {
  TestHttpServer server(certificates_.path("server.pem"), certificates_.path("server.key"));
  // The version is given as element text with a character reference for a newline, followed by
  // text that would look like a new log line.
  server.setReply(kFeedPath,
                  {200,
                   {},
                   "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
                   "<channel><item><sparkle:version>7.0&#10;[forged line</sparkle:version>"
                   "</item></channel></rss>"});
  const QList<QVariant> outcome = Check(server.url(kFeedPath), certificates_.path("ca.pem"));
  ASSERT_EQ(outcome.size(), 2);
  // The log line holds the newline escaped as a backslash and "n".
  EXPECT_TRUE(WaitForUiLog("update available: 7.0\\n[forged line"));
  EXPECT_FALSE(UiLogText().contains("\n[forged line"));
}

TEST_F(UpdateFeedCheckerTest, WithoutAFeedNothingIsAsked) {
  // An empty feed URL: no check is made, so no checked() signal arrives within 300 ms.
  UpdateFeedChecker checker("1.3.2", QString());
  QSignalSpy checked(&checker, &UpdateFeedChecker::checked);
  checker.setAppcastUrl(QByteArray());
  checker.checkUpdateWithoutUi();
  EXPECT_FALSE(checked.wait(300));
}

TEST_F(UpdateFeedCheckerTest, StopsReadingAnOversizedFeed) {
  TestHttpServer server(certificates_.path("server.pem"), certificates_.path("server.key"));
  QByteArray huge = Appcast({"9.0.0"});
  // 2 << 20 is 2 MiB of spaces inserted just after "<channel>" (9 characters long), so the feed
  // stays well-formed but oversized, and the checker must report no version.
  huge.insert(huge.indexOf("<channel>") + 9, QByteArray(2 << 20, ' '));
  server.setReply(kFeedPath, {200, {}, huge});
  const QList<QVariant> outcome = Check(server.url(kFeedPath), certificates_.path("ca.pem"));
  ASSERT_EQ(outcome.size(), 2);
  EXPECT_EQ(outcome[0].toString(), "");
}

// newestVersion() parses text directly, with no network: an element version counts and wins over a
// lower enclosure attribute, an unprefixed version attribute is ignored, and truncated or non-XML
// input gives an empty string.
TEST(UpdateFeedParseTest, ReadsVersionsFromEnclosuresOrElements) {
  const struct {
    const char* appcast;
    const char* newest;
  } cases[] = {
      {"<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
       "<item><sparkle:version>2.0.1</sparkle:version></item>"
       "<item><enclosure sparkle:version=\"2.0.0\"/></item></channel></rss>",
       "2.0.1"},
      {"<rss><channel><item><enclosure version=\"3.0\"/></item></channel></rss>", ""},
      {"<rss><channel><item>", ""},
      {"not xml", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpdateFeedChecker::newestVersion(c.appcast), c.newest) << c.appcast;
  }
}

}  // namespace

LUMACAST_UI_TEST_MAIN()
