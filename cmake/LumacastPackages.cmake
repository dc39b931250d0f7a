# The Debian packages, made by CPack from the install components (scripts/package.sh):
#   lumacast      component `lumacast`: the application, lumacast-cli, lumacast-code and the
#                 session's private library
#   lumacast-box  component `box`: the receiver
# Their dependencies come from the libraries the programs link (dpkg-shlibdeps).
set(LUMACAST_MAINTAINER "Lumacast maintainers <maintainers@lumacast.example.org>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumacast)
set(CPACK_PACKAGE_VENDOR "Lumacast developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${LUMACAST_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX packages)
# The build's symbols stay in the build folder; the packages get stripped programs.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_COMPONENTS_ALL lumacast box)
set(CPACK_DEB_COMPONENT_INSTALL ON)

# The packages' version is the program's with the revision of its Debian packaging: a new
# packaging of the same program counts up the revision, a new version starts again at 1.
set(LUMACAST_DEBIAN_REVISION 1)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LUMACAST_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the private session library (a dependency of lumacast and lumacast-cli)
# in the staged tree of the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/lumacast-${PROJECT_VERSION}-Linux/lumacast/usr/${LUMACAST_PRIVATE_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_LUMACAST_PACKAGE_NAME lumacast)
# Documents are turned into pictures by LibreOffice Impress; its variant without a graphical
# interface does as well. On a Wayland desktop the windows use Qt's own Wayland platform
# (without it they run through XWayland), and the screen is shared through the desktop's
# ScreenCast portal, which such a desktop brings with it.
set(CPACK_DEBIAN_LUMACAST_PACKAGE_RECOMMENDS
    "libreoffice-impress | libreoffice-impress-nogui, poppler-utils, qt6-wayland")
set(CPACK_DEBIAN_LUMACAST_PACKAGE_SUGGESTS "xdg-desktop-portal")
set(CPACK_DEBIAN_LUMACAST_DESCRIPTION "show this PC's screen or a presentation on a TV box
Lumacast shows what is on this PC's screen on one or two TV boxes of the same
network, or pages a PowerPoint presentation on every box and on the PC
together. A box shows a five-character link code; Lumacast turns it into the
box's address and projects to it.
.
This package has the application, the command-line client lumacast-cli and
the link-code tool lumacast-code. Document projection needs LibreOffice
Impress.")

set(CPACK_DEBIAN_BOX_PACKAGE_NAME lumacast-box)
set(CPACK_DEBIAN_BOX_DESCRIPTION "receiver of Lumacast's projections
Lumacast Box makes this computer a TV box for Lumacast: it shows its link
code, accepts a PC's projection and shows the PC's desktop, or the
presentation the PC pages, in its window.
.
An autostart entry that starts it with the desktop session is included but
not enabled; see lumacast-box(1).")

include(CPack)
