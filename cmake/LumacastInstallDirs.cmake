# Where the install rules put things. The session's shared library is private to Lumacast's
# programs (no stable interface for other software), so it goes into a folder of its own under
# the library folder, as Debian wants of private libraries, and the programs that load it find it
# relative to themselves.
include(GNUInstallDirs)
set(LUMACAST_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/lumacast)
file(RELATIVE_PATH _lumacast_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${LUMACAST_PRIVATE_LIBDIR})
set(LUMACAST_PRIVATE_RPATH "$ORIGIN/${_lumacast_bin_to_lib}")
# `cmake --install` and CPack build only what is installed (see scripts/package.sh), not the
# whole tree with its tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
