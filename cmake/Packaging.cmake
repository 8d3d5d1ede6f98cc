# Installation (programs, manual pages, the example configuration) and the
# Debian package built from it with `cpack -G DEB`.
#
# The package is meant to be built with -DCMAKE_INSTALL_PREFIX=/usr: the
# programs then look for /etc/zandrel.cfg, as the manual pages say.

install(TARGETS zandrel vossek RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual pages name the configuration directory that the build compiles
# into the search, and where the example configuration went. Their sources
# carry the values of a /usr install in two string definitions, so that they
# read well unbuilt (man -l man/zandrel.1); the copies installed get this
# build's.
function(zandrel_configure_manual page)
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  set(built ${PROJECT_BINARY_DIR}/man/${page})
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  foreach(definition "Sc ${CMAKE_INSTALL_FULL_SYSCONFDIR}" "Dd ${CMAKE_INSTALL_FULL_DOCDIR}")
    string(REGEX MATCH "^[A-Za-z]+" name "${definition}")
    if(NOT text MATCHES "\n\\.ds ${name} ")
      message(FATAL_ERROR "man/${page}: no '.ds ${name}' line to set")
    endif()
    string(REGEX REPLACE "\n\\.ds ${name} [^\n]*" "\n.ds ${definition}" text "${text}")
  endforeach()
  # Written only when it changes, so that an unchanged page rebuilds nothing.
  set(previous "")
  if(EXISTS ${built})
    file(READ ${built} previous)
  endif()
  if(NOT previous STREQUAL text)
    file(WRITE ${built} "${text}")
  endif()
  install(FILES ${built} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

zandrel_configure_manual(zandrel.1)
zandrel_configure_manual(vossek.1)

install(FILES ${PROJECT_SOURCE_DIR}/doc/zandrel.cfg DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- The Debian package ----

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zandrel)
# The programs' banners and Via lines carry the release letter.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION}a)
set(CPACK_PACKAGE_VENDOR "zandrel developers")
set(CPACK_PACKAGE_CONTACT "zandrel developers <zandrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Internet header and newsgroup reply remappers for FidoNet gateways")
set(CPACK_PACKAGE_DESCRIPTION
    "Two programs for a FidoNet system that runs a gateway to Internet mail and
Usenet news over UUCP. zandrel rewrites the stored messages of the netmail
directory, so that mail from the gateway shows the sender's Internet address
and mail to Internet addresses reaches the gateway. vossek does the same for
the articles of a newsgroup area, so that replies find their way back.")
# Built in place of the default /usr, the package follows the prefix the
# build was configured with, so that the programs and their compiled-in
# configuration directory always agree.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps (from dpkg-dev) reads the libraries the programs need;
# without it the package names the C and C++ runtimes itself.
find_program(ZANDREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZANDREL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

# A package for a prefix other than /usr works, but does not read
# /etc/zandrel.cfg; say so when one is built.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/ZandrelCPackOptions.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT [[
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT "@CMAKE_INSTALL_PREFIX@" STREQUAL "/usr")
  message(WARNING "This package installs under @CMAKE_INSTALL_PREFIX@ and reads "
                  "@CMAKE_INSTALL_FULL_SYSCONFDIR@/zandrel.cfg; configure with "
                  "-DCMAKE_INSTALL_PREFIX=/usr for /usr and /etc.")
endif()
]] @ONLY)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build/")

include(CPack)
