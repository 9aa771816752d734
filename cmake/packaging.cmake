# Installing and packaging: one layout, under /opt/zephon by default.
#
#   <prefix>/bin/               the programs; it is their program folder, so the web root lies here as
#                               webguiroot/; the installed programs only read it
#   <prefix>/lib/               the shared libraries (the programs find them through RUNPATH $ORIGIN/../lib)
#   <prefix>/samples/           the sample enclosure scripts (copy one to ZB_SETTINGS_DIR/bayctl.conf
#                               to use it)
#   /usr/bin/, /usr/sbin/       links to the programs, so that they are on PATH
#   <ZB_SYSTEMD_UNIT_DIR>/      the unit nvlzbsvc.service, its ExecStart in <prefix>/bin
#   /usr/share/man/             the manual pages, gzipped
#   /usr/share/applications/    the desktop entries (the desktop package)
#   /usr/share/doc/<package>/   copyright and changelog of each package
#   ZB_SETTINGS_DIR             where the installed programs keep DrvSvr.ini and its lock
#   ZB_LOG_DIR                  where the installed programs write nvl_error.log
# The programs of the build tree (and the tests) keep DrvSvr.ini and nvl_error.log in their own
# folder: only a program that runs from <prefix>/bin uses the two folders (platform/folders.h).
#
# The install rules lie next to their targets, each in one of two components: "server" (the
# package zephon: the programs but the desktop ones, the libraries, samples, unit and manual
# pages) and "desktop" (the package zephon-desktop: zbnotify, launchpage, their desktop entries
# and manual pages; it depends on zephon). "cpack" (or the target "package", never part of the
# default build) makes the two .deb files of the same tree; cmake/debian/ holds the maintainer
# scripts of zephon, its copyright and its changelog.

# Build folders configured before this layout existed carry CMake's own default (/usr/local).
if(NOT DEFINED CACHE{ZB_INSTALL_LAYOUT})
  if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
    set(CMAKE_INSTALL_PREFIX /opt/zephon CACHE PATH "Install prefix of the storage manager" FORCE)
  endif()
  set(ZB_INSTALL_LAYOUT 1 CACHE INTERNAL "The prefix default has been applied")
endif()
# The unit's ExecStart, the maintainer scripts and the configured header name the folders as they
# are: only plain paths.
if(NOT CMAKE_INSTALL_PREFIX MATCHES "^/[A-Za-z0-9/._+-]*$")
  message(FATAL_ERROR "CMAKE_INSTALL_PREFIX must be an absolute path of letters, digits and / . _ + -: "
                      "\"${CMAKE_INSTALL_PREFIX}\"")
endif()
set(ZB_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH "Where the systemd unit is installed")
set(ZB_SETTINGS_DIR /etc/opt/zephon CACHE PATH
    "Where the installed programs keep DrvSvr.ini (empty: in their program folder)")
set(ZB_LOG_DIR /var/log/zephon CACHE PATH
    "Where the installed programs write nvl_error.log (empty: in their program folder)")
# Purging the package removes these folders with everything in them: only a folder of our own.
foreach(_zb_dir ZB_SETTINGS_DIR ZB_LOG_DIR)
  if(NOT "${${_zb_dir}}" STREQUAL "" AND NOT "${${_zb_dir}}" MATCHES "^/[A-Za-z0-9/._+-]*/zephon$")
    message(FATAL_ERROR "${_zb_dir} must be empty or an absolute path of letters, digits and / . _ + - "
                        "ending in /zephon: \"${${_zb_dir}}\"")
  endif()
endforeach()
# Installing (and cpack, which installs first) takes what the build made and builds nothing: without
# this it would build every target, the tests too.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME server)

# zb_gzip_doc(<target> <source> <output> <destination> <component>): installs <source> gzipped
# (maximum compression, no name or time stamp, so the same text gives the same bytes) as
# <destination>/<output>.
function(zb_gzip_doc target source output destination component)
  set(_out ${CMAKE_BINARY_DIR}/packaging/${component}/${output})
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/${component}
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${source} ${_out}
    DEPENDS ${source} VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY SOURCES ${_out})
  install(FILES ${_out} DESTINATION ${destination} COMPONENT ${component})
endfunction()

set(ZB_DEB_DIR ${CMAKE_SOURCE_DIR}/cmake/debian)
add_custom_target(zb_packaging_files ALL)
foreach(_zb_pkg zephon:server zephon-desktop:desktop)
  string(REPLACE ":" ";" _zb_pair ${_zb_pkg})
  list(GET _zb_pair 0 _zb_name)
  list(GET _zb_pair 1 _zb_comp)
  install(FILES ${ZB_DEB_DIR}/copyright DESTINATION /usr/share/doc/${_zb_name} COMPONENT ${_zb_comp})
  # The version has no Debian revision: a native package, whose changelog is changelog.gz.
  zb_gzip_doc(zb_packaging_files ${ZB_DEB_DIR}/changelog changelog.gz /usr/share/doc/${_zb_name} ${_zb_comp})
  # The programs lie under /opt (the add-on software folder of the FHS), where Debian's own
  # packages never install: lintian's error for that is overridden (README, "Installing").
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/${_zb_comp}/${_zb_name}
       "# An add-on package: its programs live in /opt/zephon, the add-on software folder of the FHS,\n"
       "# which only Debian's own packages must leave alone.\n"
       "${_zb_name}: dir-or-file-in-opt\n")
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${_zb_comp}/${_zb_name} DESTINATION /usr/share/lintian/overrides
          COMPONENT ${_zb_comp})
endforeach()

# The programs on PATH: links in /usr/bin (the clients and tools) and /usr/sbin (the server and the
# service host, as their manual section 8 says), made in the build tree and installed as links.
foreach(_zb_link nvlshell:bin:server nvlsim:bin:server bayctl-check:bin:server zbnode:sbin:server
                 nvlzbsvc:sbin:server launchpage:bin:desktop zbnotify:bin:desktop)
  string(REPLACE ":" ";" _zb_triple ${_zb_link})
  list(GET _zb_triple 0 _zb_prog)
  list(GET _zb_triple 1 _zb_dir)
  list(GET _zb_triple 2 _zb_comp)
  set(_zb_path ${CMAKE_BINARY_DIR}/packaging/links/${_zb_dir}/${_zb_prog})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/links/${_zb_dir})
  file(CREATE_LINK ${CMAKE_INSTALL_PREFIX}/bin/${_zb_prog} ${_zb_path} SYMBOLIC)
  # zbnotify is built only where its toolkit is installed: its link follows it (desktop/).
  if(NOT _zb_prog STREQUAL "zbnotify")
    install(FILES ${_zb_path} DESTINATION /usr/${_zb_dir} COMPONENT ${_zb_comp})
  endif()
endforeach()

# The maintainer scripts of zephon, with the folders filled in, executable.
foreach(_zb_script postinst prerm postrm)
  configure_file(${ZB_DEB_DIR}/${_zb_script}.in ${CMAKE_BINARY_DIR}/packaging/scripts/${_zb_script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zephon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zephon")
set(CPACK_PACKAGE_CONTACT "Zephon storage manager developers <zephon-dev@zephon.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The unit's and the documents' folders are absolute: install with DESTDIR into the package's tree.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server desktop)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Dependencies from the programs' shared libraries; our own libraries are found in the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME zephon)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "storage manager for ZephonRAID adapters and ZephonBay enclosures
The management server zbnode (web GUI, command interpreter, event log,
mail alerts, scheduled tasks, disk health), the service host nvlzbsvc
and its systemd unit, the console client nvlshell, the libraries, the
simulated driver with nvlsim, and the enclosure script checker.

Installing the package registers the unit but neither enables nor
starts the service; purging it removes the settings, data and logs.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/packaging/scripts/postinst ${CMAKE_BINARY_DIR}/packaging/scripts/prerm
    ${CMAKE_BINARY_DIR}/packaging/scripts/postrm)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME zephon-desktop)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "zephon (= ${PROJECT_VERSION}), xdg-utils")
# Up to 1.0.0 one package zephon held the desktop programs too. Replaces alone lets dpkg take them
# over in either order of "dpkg -i"; the exact Depends above already keeps an old zephon from
# staying beside zephon-desktop. (A Breaks would make dpkg refuse to unpack zephon-desktop first.)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_REPLACES "zephon (<< 1.0.1)")
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION "desktop programs of the Zephon storage manager
The tray notifier zbnotify, which shows the local management server's
events in the notification area, and launchpage, which opens its web
GUI in the desktop user's browser, with their desktop entries.")
include(CPack)
