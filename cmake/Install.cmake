# Installation: the programs, their manual pages, the example
# configuration and the tmpfiles.d entry of the lock directory. `cmake
# --install <build>` installs them under the prefix; the Debian package
# (debian/) installs the same and adds the user, the log directory,
# logrotate and systemd.
#
# Built with -DCMAKE_INSTALL_PREFIX=/usr (as the package is), the programs
# look for /etc/zandrel.cfg, as the manual pages say.

install(TARGETS zandrel vossek RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Where the example configuration sends the log: /var/log/zandrel for a
# /usr install, the directory the package makes for the user ftn.
set(ZANDREL_LOG_DIR ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/log/zandrel)
set(ZANDREL_EXAMPLES_DIR ${CMAKE_INSTALL_FULL_DOCDIR}/examples)

# Writes text to a file of the build, only when it changes, so that an
# unchanged file rebuilds nothing.
function(zandrel_write_generated path text)
  set(previous "")
  if(EXISTS ${path})
    file(READ ${path} previous)
  endif()
  if(NOT previous STREQUAL text)
    file(WRITE ${path} "${text}")
  endif()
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

# The manual pages name the configuration directory that the build compiles
# in, where the example configuration went, and the release. Their sources
# carry the values of a /usr install in three string definitions, so that
# they read well unbuilt (man -l man/zandrel.1); the copies installed get
# this build's, and the release of the programs' texts. (The package
# compresses them.)
function(zandrel_configure_manual page)
  zandrel_read_source(man/${page} text)
  zandrel_replace_line(text man/${page} "\\.ds Sc " ".ds Sc ${CMAKE_INSTALL_FULL_SYSCONFDIR}")
  zandrel_replace_line(text man/${page} "\\.ds Dd " ".ds Dd ${ZANDREL_EXAMPLES_DIR}")
  zandrel_replace_line(text man/${page} "\\.ds Vr " ".ds Vr ${ZANDREL_VERSION}")
  zandrel_write_generated(${PROJECT_BINARY_DIR}/man/${page} "${text}")
  install(FILES ${PROJECT_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

zandrel_configure_manual(zandrel.1)
zandrel_configure_manual(vossek.1)

# The example configuration, with its log in this build's log directory.
function(zandrel_configure_example)
  zandrel_read_source(doc/zandrel.cfg text)
  zandrel_replace_line(text doc/zandrel.cfg "log[ \t]" "log       ${ZANDREL_LOG_DIR}/zandrel.log")
  zandrel_write_generated(${PROJECT_BINARY_DIR}/examples/zandrel.cfg "${text}")
  install(FILES ${PROJECT_BINARY_DIR}/examples/zandrel.cfg DESTINATION ${ZANDREL_EXAMPLES_DIR})
endfunction()
zandrel_configure_example()

# The lock directory /run/zandrel, made at boot by systemd-tmpfiles: the
# programs look for it there whatever the prefix, so an install from source
# installs the package's entry (debian/ keeps no copy of its own).
# systemd-tmpfiles reads <prefix>/lib/tmpfiles.d for the prefixes /usr and
# /usr/local; for another, name a directory it reads, such as
# -DZANDREL_TMPFILESDIR=/etc/tmpfiles.d. Without it, the first run makes
# /run/lock/zandrel instead.
set(ZANDREL_TMPFILESDIR lib/tmpfiles.d CACHE STRING
    "Where the tmpfiles.d entry of the lock directory goes (relative to the prefix, or absolute)")
install(FILES ${PROJECT_SOURCE_DIR}/tmpfiles.d/zandrel.conf DESTINATION ${ZANDREL_TMPFILESDIR})
