/*
 * Checks EscapeForLog on each case: newline, carriage return and tab become backslash letters,
 * other control bytes and DEL become \x with two upper-case hex digits, a backslash is doubled,
 * and printable ASCII and multi-byte UTF-8 pass unchanged.
 */
#include "mmpcommon/log_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LogEscapeTest, ControlBytesAndBackslashAreEscapedOthersKept) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"192.168.1.100", "192.168.1.100"},
      {"1.0\n[forged line", "1.0\\n[forged line"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F"},
      {"back\\nslash", "back\\\\nslash"},
      {"caf\xc3\xa9 \xe2\x80\xa6", "caf\xc3\xa9 \xe2\x80\xa6"},
      {"", ""},
  };
  // The NUL case is built with an explicit length so the embedded zero byte reaches EscapeForLog.
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeForLog(c.text), c.escaped);
  }
}

}  // namespace
