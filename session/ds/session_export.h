// Marks what the projection client's shared library exports. The library is built with hidden
// visibility, so only declarations carrying this macro are reachable from the program.
#pragma once

#define LUMACAST_SESSION_EXPORT __attribute__((visibility("default")))
