// Names and console colours of the logger's levels (LOG_LEVEL_DEBUG ... LOG_LEVEL_FATAL).
#pragma once

// Written into every line.
constexpr const char* kLog4zLevelNames[] = {"LOG_DEBUG", "LOG_INFO",  "LOG_WARN",
                                            "LOG_ERROR", "LOG_ALARM", "LOG_FATAL"};
// Console colour (attribute bits: 1 blue, 2 green, 4 red); debug lines keep the current colour.
constexpr int kLog4zLevelColours[] = {0, 3, 6, 4, 2, 5};
