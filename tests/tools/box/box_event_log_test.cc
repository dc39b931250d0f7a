// The box's JSON lines stay valid whatever text comes from the network.
#include "tools/box/control/box_event_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(BoxEventLogTest, QuotesTextAsJson) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("nl\n tab\t nul\0 del\x7f", 18), "\"nl\\u000a tab\\u0009 nul\\u0000 del\\u007f\""},
      {"\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", "\"\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\""},
      {"bad \xFF byte", "\"bad \\ufffd byte\""},
      {"cut \xE4\xB8", "\"cut \\ufffd\\ufffd\""},
      {"overlong \xC0\xAF", "\"overlong \\ufffd\\ufffd\""},
      {"surrogate \xED\xA0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(JsonQuote(text), quoted) << text;
}

TEST(BoxEventLogTest, WritesOneEventPerLine) {
  // The log writes into this temporary file, and the test reads its lines back after rewinding it.
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  BoxEventLog log(file);
  log.Event("start_request", JsonFields().Add("mode", "desktop").Add("self_port", 11111).Add(
                                 "projecting", true));
  log.Event("listening");
  rewind(file);
  char line[256];
  ASSERT_NE(fgets(line, sizeof(line), file), nullptr);
  std::string first = line;
  // rfind at position 0 checks that the line begins with the "t" field.
  EXPECT_EQ(first.rfind("{\"t\":", 0), 0u);
  // Fields follow the event name in the order they were added, with numbers and booleans unquoted,
  // and the line ends with a newline.
  EXPECT_NE(first.find(",\"event\":\"start_request\",\"mode\":\"desktop\",\"self_port\":11111,"
                       "\"projecting\":true}\n"),
            std::string::npos)
      << first;
  ASSERT_NE(fgets(line, sizeof(line), file), nullptr);
  // An event without fields still closes its object on its own line.
  EXPECT_NE(std::string(line).find(",\"event\":\"listening\"}\n"), std::string::npos) << line;
  fclose(file);
}

}  // namespace
