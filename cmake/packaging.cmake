# Debian package of the device software: `cpack -G DEB` in a build tree gives
# mxgateway_<version>_<arch>.deb, amd64 from a native build, armhf from a cross build
# (scripts/cross). It holds the two programs, every tool meant for the device (such a
# tool's tools/<name>/CMakeLists.txt says install(TARGETS <name> RUNTIME DESTINATION
# ${CMAKE_INSTALL_BINDIR}); the simulators the tests use do not install themselves), the
# example configuration, the systemd units and the maintainer script that creates the
# configuration directory.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mxgateway/examples)
file(GLOB _mx_units CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/systemd/*.service)
install(FILES ${_mx_units} DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif() # natively CPack asks dpkg for the build machine's architecture

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mxgateway)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Metering data gateway: Modbus field drivers and upstream reporting")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "The software of a metering data gateway: fielddriver polls the meters of one\n"
  "serial Modbus RTU line into the shared real-time memory, gateway reports their\n"
  "readings to the data centre over one TCP connection. With systemd units, an\n"
  "example configuration and the field tools.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "mxgateway maintainers <mxgateway@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
