# SPDX-License-Identifier: MIT
# Packs the tool with its manual page and Debian documents as
# copylaunch_<version>_amd64.deb: `cpack --preset deb`. The tool is the
# component "tool", which every Linux package carries; the packed manual
# page, the Debian documents and the lintian override are the component
# "deb", which only this package installs (cmake/package-generators.cmake).

set(copylaunch_maintainer "The copylaunch authors <maintainers@copylaunch.org>")
set(copylaunch_debian_files ${CMAKE_CURRENT_BINARY_DIR}/debian)
add_custom_command(
  OUTPUT ${copylaunch_debian_files}/copylaunch.1.gz
         ${copylaunch_debian_files}/changelog.gz
         ${copylaunch_debian_files}/copyright
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian_files.py
          ${CMAKE_CURRENT_SOURCE_DIR} ${copylaunch_debian_files} ${PROJECT_VERSION}
          "${copylaunch_maintainer}" ${copylaunch_manual}
  DEPENDS packaging/debian_files.py CHANGELOG.md LICENSE ${copylaunch_manual}
  COMMENT "Making the manual page and the Debian changelog and copyright"
  VERBATIM)
add_custom_target(debian_files ALL DEPENDS
  ${copylaunch_debian_files}/copylaunch.1.gz
  ${copylaunch_debian_files}/changelog.gz
  ${copylaunch_debian_files}/copyright)

# The RPM carries the same packed page (cmake/package-rpm.cmake).
install(FILES ${copylaunch_debian_files}/copylaunch.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${copylaunch_debian_files}/copyright ${copylaunch_debian_files}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME copylaunch
  COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME copylaunch)
set(CPACK_PACKAGE_VENDOR copylaunch)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The tool as the native build made it, without its symbols.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${copylaunch_maintainer})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Linked statically: nothing to depend on, so CPackDeb's status line says
# that CPACK_DEBIAN_PACKAGE_DEPENDS is not set. gio (libglib2.0-bin), the first
# opener asked, and xdg-open (xdg-utils) open documents.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libglib2.0-bin, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "put a fresh copy of a file in place and open it")
# The summary is the first line of the control file's description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "copylaunch SOURCE DEST checks that SOURCE exists, deletes a file standing at
DEST (trying again every 100 ms while the deletion fails), copies SOURCE to
DEST byte for byte and opens DEST: a program is started, a document goes to
the desktop's opener. Fixed status lines and exit codes make it fit for
scripts and shortcuts that deploy and start the newest copy of a program.")
