# lumacast_add_tests(<dir> LIBS <libs...> [LABELS <labels...>] [REALTIME <test names...>])
# Every *_test.cc in <dir> becomes one GoogleTest executable registered with CTest,
# so folders shared by several people need no edits to their CMakeLists.
# Executables named in REALTIME (file name without .cc) measure or depend on timing
# (encoding, pacing, loopback rates, fixed ports): they take the CTest resource lock
# "realtime", so on a two-core machine they never run beside each other.
# Every test also carries its folder under tests/ as a label ("mmpcommon", "tools/box", ...), so
# scripts can pick suites with `ctest -L`.
function(lumacast_add_tests dir)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;REALTIME" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cc)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/tests ${dir})
  if(folder STREQUAL "")
    set(folder "loopback")
  endif()
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    set(props TIMEOUT 300)
    if(name IN_LIST ARG_REALTIME)
      list(APPEND props RESOURCE_LOCK realtime)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
    # Labels are set by a file CTest reads after the discovered list: PROPERTIES above would
    # keep only the first of several labels.
    set(labels ${folder} ${ARG_LABELS})
    set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${label_file} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} "
                             "PROPERTIES LABELS \"${labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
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
# A test folder named in LUMACAST_SKIP_TEST_FOLDERS is left out (see lumacast_test_folder_skipped).
function(lumacast_add_subfolders dir)
  file(GLOB children RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      lumacast_test_folder_skipped(${dir}/${child} skipped)
      if(NOT skipped)
        add_subdirectory(${child})
      endif()
    endif()
  endforeach()
endfunction()

# Sets `out` true when `dir` is a test folder named (as its label, e.g. "tools/box/document") in
# LUMACAST_SKIP_TEST_FOLDERS: its test programs are neither built nor registered with CTest.
function(lumacast_test_folder_skipped dir out)
  set(${out} FALSE PARENT_SCOPE)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/tests ${dir})
  if(NOT folder MATCHES "^\\.\\." AND folder IN_LIST LUMACAST_SKIP_TEST_FOLDERS)
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# Qt, found here once so that every folder linking the interface library (`ui`: windows, web
# view, document service client) sees the same imported targets.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network WebEngineWidgets)
