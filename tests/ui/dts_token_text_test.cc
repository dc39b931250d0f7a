/*
 * Checks the shortening that keeps tokens out of printed text. ShortToken keeps the first four
 * characters and adds an ellipsis; WithShortTokens applies this to token strings inside raw JSON
 * bodies and leaves everything else as it was.
 */
#include "document_client/dts_token_text.h"

#include <gtest/gtest.h>

namespace {

TEST(DtsTokenTextTest, ShortTokenKeepsFourCharacters) {
  EXPECT_EQ(ShortToken("b0eeb5fd8a674a42"), QString("b0ee\u2026"));
  // A token of fewer than four characters still gets the ellipsis.
  EXPECT_EQ(ShortToken("ab"), QString("ab\u2026"));
}

TEST(DtsTokenTextTest, BodiesKeepEverythingButTheTokens) {
  // The escaped-quote case shows the cut counts raw body characters, backslash included. Numbers,
  // the id key, text that only looks like a token inside another value, and bodies cut short each
  // come out as listed.
  const struct {
    const char* body;
    const char* printed;
  } kCases[] = {
      {R"({"data":{"token":"b0eeb5fd8a67"}})", "{\"data\":{\"token\":\"b0ee\u2026\"}}"},
      {R"({ "data" : { "token" : "ab\"cdefg" } })", "{ \"data\" : { \"token\" : \"ab\\\"\u2026\" } }"},
      {R"({"value":{"viewTokens":["1234567", "abcdefg", 5]}})",
       "{\"value\":{\"viewTokens\":[\"1234\u2026\", \"abcd\u2026\", 5]}}"},
      {R"({"data":{"id":"6ab0eb489b6d5291"}})", R"({"data":{"id":"6ab0eb489b6d5291"}})"},
      {R"({"data":{"token":12345}})", R"({"data":{"token":12345}})"},
      // Cut short, as a broken service might send it.
      {R"({"data":{"token":"b0eeb5fd8a67)", "{\"data\":{\"token\":\"b0ee\u2026\""},
      {R"({"value":{"viewTokens":["1234567)", "{\"value\":{\"viewTokens\":[\"1234\u2026\""},
      {R"({"note":"\"token\": \"x\"","token":"secret99"})",
       "{\"note\":\"\\\"token\\\": \\\"x\\\"\",\"token\":\"secr\u2026\"}"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(WithShortTokens(QString::fromUtf8(c.body)), QString::fromUtf8(c.printed)) << c.body;
  }
}

}  // namespace
