# The version header: `lumacast_version.h` (LUMACAST_VERSION, "x.y.z" from project()), written
# into the build tree. Programs that print or show the version link the interface library
# `lumacast_version` and include "lumacast_version.h".
configure_file(${CMAKE_SOURCE_DIR}/cmake/lumacast_version.h.in
               ${CMAKE_BINARY_DIR}/generated/lumacast_version.h @ONLY)
add_library(lumacast_version INTERFACE)
target_include_directories(lumacast_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
