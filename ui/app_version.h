// The program's version, shown in the title bar after "V" and compared with the update feed.
#pragma once

inline constexpr char kAppVersion[] = "1.3.2";
