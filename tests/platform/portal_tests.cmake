# The stand-ins' own tests: the fixture's paths, PipeWire for the test consumer, sd-bus for the
# test's portal client.
pkg_check_modules(PORTAL_TEST_PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
pkg_check_modules(PORTAL_TEST_SDBUS REQUIRED IMPORTED_TARGET libsystemd)
target_link_libraries(portal_stand_in_test PRIVATE portal_session_fixture
                      PkgConfig::PORTAL_TEST_PIPEWIRE PkgConfig::PORTAL_TEST_SDBUS)
