/*
 * Resource-tree paths of the compiled English and Chinese interface texts.
 */
#include "resources/interface_texts.h"

namespace lumacast {

const char kEnglishTextsPath[] = ":/value/en_US.qm";
const char kChineseTextsPath[] = ":/value/zh_CN.qm";

}  // namespace lumacast
