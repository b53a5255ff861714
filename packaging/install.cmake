# Installation and the Debian package: the program, its systemd unit, its manual
# page and its documentation. `cmake --install` puts them under the prefix; `cpack`
# turns the same installation into quilmo_<version>_<arch>.deb (see scripts/package).
#
#   bin/quilmo
#   lib/systemd/system/quilmo.service
#   share/man/man1/quilmo.1.gz
#   share/doc/quilmo/README.md, share/doc/quilmo/copyright, share/doc/quilmo/changelog.gz
#
# Everything here belongs to the install component "quilmo", the only one that goes
# into the package.

include(GNUInstallDirs)

set(QUILMO_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
# Debian wants the documentation under the package's name, not the project's.
set(QUILMO_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quilmo)
set(QUILMO_MAINTAINER "Brasolo maintainers <maintainers@brasolo.invalid>")

install(TARGETS quilmo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT quilmo)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${QUILMO_PACKAGING_DIR}/copyright
        DESTINATION ${QUILMO_DOCDIR} COMPONENT quilmo)

# The unit must name the program by its installed path, and the manual page and the
# changelog carry the version: they are made at install time, because only then is
# the final prefix known (cpack installs with its own prefix, whatever the build was
# configured with).
install(CODE "
  set(_quilmo_src \"${QUILMO_PACKAGING_DIR}\")
  set(_quilmo_stage \"${CMAKE_CURRENT_BINARY_DIR}/packaging-stage\")
  set(_quilmo_bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(_quilmo_mandir \"${CMAKE_INSTALL_MANDIR}\")
  set(_quilmo_version \"${PROJECT_VERSION}\")
  set(_quilmo_docdir \"${QUILMO_DOCDIR}\")
  set(_quilmo_maintainer \"${QUILMO_MAINTAINER}\")
" COMPONENT quilmo)
install(CODE [[
  # Compresses FILE into FILE.gz and installs that into DIR below the prefix.
  function(quilmo_install_gzipped file dir)
    # -n leaves name and time out of the archive, so equal sources give equal bytes.
    execute_process(COMMAND gzip -9 -n -f "${file}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip of ${file} failed: ${rc}")
    endif()
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${dir}"
         TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
         FILES "${file}.gz")
  endfunction()

  if(IS_ABSOLUTE "${_quilmo_bindir}")
    set(_quilmo_bin "${_quilmo_bindir}/quilmo")
  else()
    set(_quilmo_bin "${CMAKE_INSTALL_PREFIX}/${_quilmo_bindir}/quilmo")
  endif()
  file(MAKE_DIRECTORY "${_quilmo_stage}")

  file(READ "${_quilmo_src}/quilmo.service" _quilmo_unit)
  string(REPLACE "\nExecStart=/usr/bin/quilmo\n" "\nExecStart=${_quilmo_bin}\n"
         _quilmo_unit "${_quilmo_unit}")
  string(FIND "${_quilmo_unit}" "\nExecStart=${_quilmo_bin}\n" _quilmo_at)
  if(_quilmo_at EQUAL -1)
    message(FATAL_ERROR "quilmo.service: no line ExecStart=/usr/bin/quilmo to rewrite")
  endif()
  file(WRITE "${_quilmo_stage}/quilmo.service" "${_quilmo_unit}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system"
       TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${_quilmo_stage}/quilmo.service")

  # Debian wants a changelog in every package; ours has the one entry of the version
  # it holds (the history is in git), dated SOURCE_DATE_EPOCH when that is set.
  string(TIMESTAMP _quilmo_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE "${_quilmo_stage}/changelog"
       "quilmo (${_quilmo_version}) stable; urgency=medium\n\n"
       "  * Brasolo ${_quilmo_version}.\n\n"
       " -- ${_quilmo_maintainer}  ${_quilmo_date}\n")
  quilmo_install_gzipped("${_quilmo_stage}/changelog" "${_quilmo_docdir}")

  file(READ "${_quilmo_src}/quilmo.1" _quilmo_man)
  string(REGEX REPLACE "\"Brasolo [0-9.]+\"" "\"Brasolo ${_quilmo_version}\""
         _quilmo_man "${_quilmo_man}")
  file(WRITE "${_quilmo_stage}/quilmo.1" "${_quilmo_man}")
  quilmo_install_gzipped("${_quilmo_stage}/quilmo.1" "${_quilmo_mandir}/man1")
]] COMPONENT quilmo)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quilmo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Brasolo developers")
set(CPACK_PACKAGE_CONTACT ${QUILMO_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dashboard for the Quilmo home-heating hub")
set(CPACK_PACKAGE_DESCRIPTION "Brasolo finds the Quilmo hub on the local network, keeps a history of its
connectivity and serves a web app for the phones, tablets and computers of
the house, on port 8484 and on port 80. It runs as the system service
quilmo, with its data in /var/lib/quilmo.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The package's architecture is the one the compiler builds for: a cross build
# (cmake/toolchain-*.cmake) names its GNU triplet, which dpkg-architecture turns
# into the Debian name (aarch64-linux-gnu: arm64, arm-linux-gnueabihf: armhf).
if(CMAKE_CROSSCOMPILING)
  set(QUILMO_DEB_ARCH_COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE}
      -qDEB_HOST_ARCH)
else()
  set(QUILMO_DEB_ARCH_COMMAND dpkg --print-architecture)
endif()
execute_process(COMMAND ${QUILMO_DEB_ARCH_COMMAND}
                OUTPUT_VARIABLE QUILMO_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE QUILMO_DEB_ARCH_RC ERROR_QUIET)
if(CMAKE_CROSSCOMPILING AND NOT (QUILMO_DEB_ARCH_RC EQUAL 0 AND QUILMO_DEB_ARCH))
  message(FATAL_ERROR "no Debian architecture for ${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
if(QUILMO_DEB_ARCH_RC EQUAL 0 AND QUILMO_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUILMO_DEB_ARCH})
endif()
# The shared libraries' packages come from dpkg-shlibdeps; the maintainer scripts
# need adduser. avahi-daemon is only needed when mdnsName is set.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${QUILMO_PACKAGING_DIR}/postinst ${QUILMO_PACKAGING_DIR}/prerm
    ${QUILMO_PACKAGING_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)
# Only the component above: the simulator and anything else stays out.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};quilmo;/")
include(CPack)
