# Installation (programs, manual pages, the example configuration, the log
# directory it names and a logrotate rule) and the Debian package built from
# it: `cmake --workflow --preset package`, or `cpack -G DEB` in a build.
#
# The package is meant to be built with -DCMAKE_INSTALL_PREFIX=/usr (the
# package preset does so): the programs then look for /etc/zandrel.cfg, as
# the manual pages say.

install(TARGETS zandrel vossek RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The programs' banners and Via lines carry the release letter.
set(ZANDREL_RELEASE ${PROJECT_VERSION}a)

# Where the example configuration sends the log: /var/log/fido for a /usr
# install. The directory is installed empty, owned by root; the guide says
# how to give it to the user the programs run as.
set(ZANDREL_LOG_DIR ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/log/fido)
set(ZANDREL_EXAMPLES_DIR ${CMAKE_INSTALL_FULL_DOCDIR}/examples)

# Man pages and changelogs are installed compressed with gzip -9n, as Debian
# wants them (-n keeps name and time out, so a rebuild gives the same
# bytes). gzip is part of every Debian system; without it they stay plain.
find_program(ZANDREL_GZIP gzip)

# Writes text to a file of the build, only when it changes, so that an
# unchanged file rebuilds nothing; then its .gz beside it when gzip is at
# hand. Sets <out_var> to the file to install.
function(zandrel_write_generated path text compress out_var)
  set(previous "")
  if(EXISTS ${path})
    file(READ ${path} previous)
  endif()
  if(NOT previous STREQUAL text)
    file(WRITE ${path} "${text}")
  endif()
  if(NOT compress OR NOT ZANDREL_GZIP)
    set(${out_var} ${path} PARENT_SCOPE)
    return()
  endif()
  if(NOT EXISTS ${path}.gz OR ${path} IS_NEWER_THAN ${path}.gz)
    execute_process(COMMAND ${ZANDREL_GZIP} -9n -c INPUT_FILE ${path} OUTPUT_FILE ${path}.gz
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      file(REMOVE ${path}.gz)
      message(FATAL_ERROR "gzip -9n ${path}: ${status}")
    endif()
  endif()
  set(${out_var} ${path}.gz PARENT_SCOPE)
endfunction()

# Reads a file of the source tree into <out_var>; a change to it configures
# the build again.
function(zandrel_read_source relative out_var)
  set(path ${PROJECT_SOURCE_DIR}/${relative})
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  file(READ ${path} text)
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Replaces the line of a generated text that starts with <pattern> by
# <replacement>; a source without that line is an error, not a silent miss.
function(zandrel_replace_line text_var what pattern replacement)
  if(NOT "${${text_var}}" MATCHES "\n${pattern}")
    message(FATAL_ERROR "${what}: no line '${pattern}' to set")
  endif()
  string(REGEX REPLACE "\n${pattern}[^\n]*" "\n${replacement}" text "${${text_var}}")
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

# The manual pages name the configuration and run-time directories that the
# build compiles in, and where the example configuration went. Their sources
# carry the values of a /usr install in three string definitions, so that they
# read well unbuilt (man -l man/zandrel.1); the copies installed get this
# build's.
function(zandrel_configure_manual page)
  zandrel_read_source(man/${page} text)
  zandrel_replace_line(text man/${page} "\\.ds Sc " ".ds Sc ${CMAKE_INSTALL_FULL_SYSCONFDIR}")
  zandrel_replace_line(text man/${page} "\\.ds Rd " ".ds Rd ${CMAKE_INSTALL_FULL_RUNSTATEDIR}")
  zandrel_replace_line(text man/${page} "\\.ds Dd " ".ds Dd ${ZANDREL_EXAMPLES_DIR}")
  zandrel_write_generated(${PROJECT_BINARY_DIR}/man/${page} "${text}" ON installed)
  install(FILES ${installed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

zandrel_configure_manual(zandrel.1)
zandrel_configure_manual(vossek.1)

# The example configuration, with its log in this build's log directory.
function(zandrel_configure_example)
  zandrel_read_source(doc/zandrel.cfg text)
  zandrel_replace_line(text doc/zandrel.cfg "log[ \t]" "log       ${ZANDREL_LOG_DIR}/zandrel.log")
  zandrel_write_generated(${PROJECT_BINARY_DIR}/examples/zandrel.cfg "${text}" OFF installed)
  install(FILES ${installed} DESTINATION ${ZANDREL_EXAMPLES_DIR})
endfunction()
zandrel_configure_example()

install(DIRECTORY DESTINATION ${ZANDREL_LOG_DIR})

configure_file(${PROJECT_SOURCE_DIR}/packaging/logrotate.in ${PROJECT_BINARY_DIR}/logrotate/zandrel @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/logrotate/zandrel DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d)

# The package is native (built from this tree, no Debian revision), so its
# changelog is changelog.gz, in Debian's format. Its newest entry must name
# the release being packaged.
function(zandrel_configure_changelog)
  zandrel_read_source(packaging/changelog text)
  if(NOT text MATCHES "^zandrel \\(([^)]*)\\)" OR NOT CMAKE_MATCH_1 STREQUAL ZANDREL_RELEASE)
    message(FATAL_ERROR "packaging/changelog: the newest entry is not for zandrel ${ZANDREL_RELEASE}")
  endif()
  zandrel_write_generated(${PROJECT_BINARY_DIR}/doc/changelog "${text}" ON installed)
  install(FILES ${installed} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endfunction()
zandrel_configure_changelog()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- The Debian package ----

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zandrel)
set(CPACK_PACKAGE_VERSION ${ZANDREL_RELEASE})
set(CPACK_PACKAGE_VENDOR "zandrel developers")
# The project's address for the package's Maintainer field; the changelog
# and the copyright file name the same.
set(CPACK_PACKAGE_CONTACT "zandrel developers <zandrel@example.org>")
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
# The logrotate rule is the sysop's to change: a conffile, kept on upgrade.
file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles "${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d/zandrel\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)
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
