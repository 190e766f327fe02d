# SPDX-License-Identifier: MIT
# The RPM package, copylaunch-<version>-1.x86_64.rpm, for Fedora, RHEL and
# SUSE: `cpack --preset rpm`. It carries the component "tool" (the tool, see
# cmake/package-deb.cmake) and the component "rpm", which only this package
# installs: the packed manual page, the license where %license puts it and
# CHANGELOG.md as the documentation.

set(copylaunch_rpm_files ${CMAKE_CURRENT_BINARY_DIR}/rpm)
add_custom_command(
  OUTPUT ${copylaunch_rpm_files}/changelog
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/rpm_changelog.py
          ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md ${copylaunch_rpm_files}/changelog
          "${copylaunch_maintainer}"
  DEPENDS packaging/rpm_changelog.py packaging/debian_files.py CHANGELOG.md
  COMMENT "Making the RPM changelog"
  VERBATIM)
add_custom_target(rpm_files ALL DEPENDS ${copylaunch_rpm_files}/changelog)

install(FILES ${copylaunch_debian_files}/copylaunch.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT rpm EXCLUDE_FROM_ALL)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/copylaunch
  COMPONENT rpm EXCLUDE_FROM_ALL)
install(FILES CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT rpm
  EXCLUDE_FROM_ALL)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_ARCHITECTURE x86_64)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_SUMMARY "Put a fresh copy of a file in place and open it")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
# Linked statically: nothing to require.
set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
# This CMake's RPM generator has no variable of its own for Recommends or the
# packager, so they go into rpmbuild's package header here. glib2 brings gio,
# the first opener asked; xdg-utils brings xdg-open. Build-id links would
# only point at the package's one program. CPack has stripped the tool and
# packed the manual page already: rpmbuild's own pass after the install would
# strip the tool's notes too, and the RPM would carry another tool than the
# .deb.
set(CPACK_RPM_SPEC_MORE_DEFINE "Packager: ${copylaunch_maintainer}
Recommends: glib2
Recommends: xdg-utils
%define _build_id_links none
%define __spec_install_post %{nil}")
set(CPACK_RPM_CHANGELOG_FILE ${copylaunch_rpm_files}/changelog)
# Installed under /usr as any system package is, not relocatable: CPack
# makes a package relocatable unless told, and then warns of every file
# outside the prefix it would move.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_NO_INSTALL_PREFIX_RELOCATION ON)
# Folders that every system owns already are not the package's.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/man /usr/share/man/man1 /usr/share/licenses)
set(CPACK_RPM_USER_FILELIST
  "%license /usr/share/licenses/copylaunch/LICENSE"
  "%doc /usr/share/doc/copylaunch/CHANGELOG.md")
