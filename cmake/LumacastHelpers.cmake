# lumacast_add_tests(<dir> LIBS <libs...> [LABELS <labels...>] [REALTIME <test names...>])
# Every *_test.cc in <dir> becomes one GoogleTest executable registered with CTest,
# so folders shared by several people need no edits to their CMakeLists.
# Executables named in REALTIME (file name without .cc) measure or depend on timing
# (encoding, pacing, loopback rates, fixed ports): they take the CTest resource lock
# "realtime", so on a two-core machine they never run beside each other.
function(lumacast_add_tests dir)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;REALTIME" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cc)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    set(props TIMEOUT 300)
    if(ARG_LABELS)
      list(APPEND props LABELS "${ARG_LABELS}")
    endif()
    if(name IN_LIST ARG_REALTIME)
      list(APPEND props RESOURCE_LOCK realtime)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endforeach()
endfunction()

# System libraries found once, used by several folders.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)
pkg_check_modules(ZLIB_PC REQUIRED IMPORTED_TARGET zlib)
find_library(LIBYUV_LIBRARY NAMES yuv REQUIRED)
add_library(lumacast_libyuv INTERFACE)
target_link_libraries(lumacast_libyuv INTERFACE ${LIBYUV_LIBRARY})

# Adds every subfolder of `dir` that has a CMakeLists.txt.
function(lumacast_add_subfolders dir)
  file(GLOB children RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Qt, found here once so that every folder linking the interface library (`ui`: windows, web
# view, document service client) sees the same imported targets.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network WebEngineWidgets)
