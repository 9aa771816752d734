# Installing and packaging: one layout, under /opt/zephon by default.
#
#   <prefix>/bin/               the programs; it is their program folder, so the web root lies here as
#                               webguiroot/, and DrvSvr.ini and nvl_error.log are written here
#   <prefix>/lib/               the shared libraries (the programs find them through RUNPATH $ORIGIN/../lib)
#   <prefix>/samples/           the sample enclosure scripts (copy one to bin/bayctl.conf to use it)
#   <ZB_SYSTEMD_UNIT_DIR>/      the unit nvlzbsvc.service, its ExecStart in <prefix>/bin
#
# The install rules lie next to their targets. "cpack" (or the target "package", never part of
# the default build) makes a .deb of the same tree; the package has no maintainer scripts, so
# installing it neither starts nor enables the service.

# Build folders configured before this layout existed carry CMake's own default (/usr/local).
if(NOT DEFINED CACHE{ZB_INSTALL_LAYOUT})
  if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
    set(CMAKE_INSTALL_PREFIX /opt/zephon CACHE PATH "Install prefix of the storage manager" FORCE)
  endif()
  set(ZB_INSTALL_LAYOUT 1 CACHE INTERNAL "The prefix default has been applied")
endif()
# The unit's ExecStart names the prefix as it is: only plain paths.
if(NOT CMAKE_INSTALL_PREFIX MATCHES "^/[A-Za-z0-9/._+-]*$")
  message(FATAL_ERROR "CMAKE_INSTALL_PREFIX must be an absolute path of letters, digits and / . _ + -: "
                      "\"${CMAKE_INSTALL_PREFIX}\"")
endif()
set(ZB_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH "Where the systemd unit is installed")
# Installing (and cpack, which installs first) takes what the build made and builds nothing: without
# this it would build every target, the tests too.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zephon)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_VENDOR "Zephon")
set(CPACK_PACKAGE_CONTACT "Zephon storage manager developers <zephon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zephon storage manager for ZephonRAID host adapters and ZephonBay enclosures")
set(CPACK_PACKAGE_DESCRIPTION "The management server zbnode (web GUI, command interpreter, event log, mail \
alerts), the service host nvlzbsvc and its systemd unit, the console client nvlshell, the desktop programs \
and the libraries. Installing the package neither starts nor enables the service.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The unit's folder is absolute: install with DESTDIR into the package's tree.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
# Dependencies from the programs' shared libraries; our own libraries are found in the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
include(CPack)
