// The compiled interface texts in the program's resource tree.
//
// Each window translates its STRING_ keys through its own class context (`tr`); start-up installs
// exactly one of these files. A key that the installed file does not hold shows itself.
#pragma once

namespace lumacast {

// English.
extern const char kEnglishTextsPath[];  // ":/value/en_US.qm"
// Chinese (Simplified).
extern const char kChineseTextsPath[];  // ":/value/zh_CN.qm"

}  // namespace lumacast
