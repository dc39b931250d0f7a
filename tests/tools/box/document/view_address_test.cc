// Which view addresses the box loads, and which addresses share the view's origin (the only
// one the view may reach).
#include <gtest/gtest.h>

#include "tools/box/document/view_address.h"

namespace {

// Only http and https addresses with a non-empty host load, with the scheme and host matched
// regardless of case. Relative, hostless and other-scheme addresses are refused.
TEST(ViewAddressTest, LoadsOnlyWebAddressesWithAHost) {
  const struct {
    const char* address;
    bool loadable;
  } kCases[] = {
      {"http://127.0.0.1:8080/viewDoc?viewToken=abcd", true},
      {"https://preview.example/viewDoc?viewToken=abcd", true},
      {"HTTPS://Preview.Example/viewDoc", true},
      {"file:///etc/hostname", false},
      {"javascript:dts_showOrHideNotes()", false},
      {"data:text/html,<p>x</p>", false},
      {"ftp://127.0.0.1/viewDoc", false},
      {"about:blank", false},
      {"viewDoc?viewToken=abcd", false},
      {"http:///viewDoc", false},
      {"http://", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.address);
    // `why` starts empty on each turn, so a refusal must fill it and an accepted address must
    // leave it empty.
    QString why;
    EXPECT_EQ(IsLoadableViewAddress(QUrl(QString::fromUtf8(c.address)), &why), c.loadable);
    EXPECT_EQ(why.isEmpty(), c.loadable);
  }
}

// The default port counts as given: no port equals 80 for http and 443 for https. Host case is
// ignored. Port 443 on http still differs from https because the schemes differ.
TEST(ViewAddressTest, SameOriginMeansSchemeHostAndPort) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } kCases[] = {
      {"http://127.0.0.1:8080/viewDoc?viewToken=a", "http://127.0.0.1:8080/viewDoc/state", true},
      {"http://Host.Example/a", "http://host.example:80/b", true},
      {"https://host.example/a", "https://host.example:443/b", true},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a", false},
      {"http://host.example/a", "https://host.example/a", false},
      {"http://127.0.0.1/a", "http://127.0.0.2/a", false},
      {"http://host.example/a", "http://host.example.other/a", false},
      {"http://host.example:443/a", "https://host.example/a", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(SameOrigin(QUrl(c.a), QUrl(c.b)), c.same);
    // Both argument orders are checked, so the relation must be symmetric.
    EXPECT_EQ(SameOrigin(QUrl(c.b), QUrl(c.a)), c.same);
  }
}

}  // namespace
