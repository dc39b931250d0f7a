// The program's version, shown in the title bar after "V" and compared with the update feed. It
// comes from the build (project()'s VERSION in the top-level CMakeLists.txt).
#pragma once

#include "lumacast_version.h"

inline constexpr char kAppVersion[] = LUMACAST_VERSION;
