// Text from outside the program (a box's fields, a typed link code, an update feed's texts) made
// safe to put into a log line: escaped, it can neither end the line and forge the next one nor
// send a terminal its control sequences.
#pragma once

#include <string>

// `text` with line feed, carriage return and tab as "\n", "\r", "\t", every other control byte
// (below 0x20, and 0x7F) as "\xNN" in upper-case hex, and "\" as "\\", so that an escape can be
// told from the same characters sent literally. Other bytes, UTF-8 above 0x7F included, are kept.
// Any thread.
std::string EscapeForLog(const std::string& text);
