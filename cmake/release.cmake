# SPDX-License-Identifier: MIT
# What every build takes from the one version number, and the files a
# release keeps beside its packages.
#
# Defines:
#   copylaunch_manual          the manual page, which names the version
#   copylaunch_windows_manual  (Windows, with COPYLAUNCH_PACKAGES) that page
#                              as Windows users read it, rendered as HTML by
#                              mandoc with a table of contents, for the ZIP
#                              and the MSI
#   copylaunch_windows_map     (Windows) the linker's map of copylaunch.exe
#   copylaunch_symbols         (Linux, with COPYLAUNCH_PACKAGES) the tool's
#                              symbols and debug information, apart from it
# The last two resolve the addresses of a failure report; packaging/release.py
# lists them in SHA256SUMS with the packages.

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/docs/copylaunch.1)

# The newest released section of CHANGELOG.md is this version's: a package
# never ships a changelog that disagrees with its name.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md copylaunch_releases
  REGEX "^## \\[[^]]+\\] - [0-9]")
list(GET copylaunch_releases 0 copylaunch_newest_release)
if(NOT copylaunch_newest_release MATCHES "^## \\[${PROJECT_VERSION}\\] - ")
  message(FATAL_ERROR "CHANGELOG.md: the newest release is not ${PROJECT_VERSION}, "
    "which CMakeLists.txt names: ${copylaunch_newest_release}")
endif()

# The manual page names this version itself, in the head and the foot of
# every page, so that it reads the same from the sources (`man -l
# docs/copylaunch.1`) as installed.
file(STRINGS ${PROJECT_SOURCE_DIR}/docs/copylaunch.1 copylaunch_page_versions
  REGEX "^\\.(Os|ds doc-volume)( |$)")
set(copylaunch_page_wanted
  ".ds doc-volume copylaunch ${PROJECT_VERSION}" ".Os copylaunch ${PROJECT_VERSION}")
if(NOT copylaunch_page_versions STREQUAL copylaunch_page_wanted)
  list(JOIN copylaunch_page_wanted " and " copylaunch_page_lines)
  message(FATAL_ERROR "docs/copylaunch.1 does not name ${PROJECT_VERSION}, which "
    "CMakeLists.txt names, on the lines it wants: ${copylaunch_page_lines}")
endif()
set(copylaunch_manual ${CMAKE_BINARY_DIR}/copylaunch.1)
configure_file(${PROJECT_SOURCE_DIR}/docs/copylaunch.1 ${copylaunch_manual} COPYONLY)

if(WIN32)
  set(copylaunch_windows_map ${CMAKE_BINARY_DIR}/copylaunch-${PROJECT_VERSION}-win64.map)
  if(COPYLAUNCH_PACKAGES)
    find_program(COPYLAUNCH_MANDOC mandoc REQUIRED)
    # The Windows sections first, and nothing cited that the ZIP lacks
    # (packaging/windows_manual.py); mandoc adds the table of contents.
    set(copylaunch_windows_page ${CMAKE_BINARY_DIR}/copylaunch-windows.1)
    set(copylaunch_windows_manual ${CMAKE_BINARY_DIR}/copylaunch.html)
    add_custom_command(OUTPUT ${copylaunch_windows_page}
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/windows_manual.py
              ${copylaunch_manual} ${copylaunch_windows_page}
      DEPENDS ${copylaunch_manual} ${PROJECT_SOURCE_DIR}/packaging/windows_manual.py
      COMMENT "Writing the manual page as Windows users read it"
      VERBATIM)
    add_custom_command(OUTPUT ${copylaunch_windows_manual}
      COMMAND sh -c "\"$0\" -T html -O toc \"$1\" > \"$2\"" ${COPYLAUNCH_MANDOC}
              ${copylaunch_windows_page} ${copylaunch_windows_manual}
      DEPENDS ${copylaunch_windows_page}
      COMMENT "Rendering the manual page as copylaunch.html"
      VERBATIM)
    add_custom_target(windows_manual ALL DEPENDS ${copylaunch_windows_manual})
  endif()
elseif(COPYLAUNCH_PACKAGES)
  set(copylaunch_symbols
    ${CMAKE_BINARY_DIR}/copylaunch-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}.debug)
  add_custom_command(OUTPUT ${copylaunch_symbols}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:copylaunch> ${copylaunch_symbols}
    DEPENDS copylaunch
    COMMENT "Keeping the tool's symbols in ${copylaunch_symbols}"
    VERBATIM)
  add_custom_target(symbols ALL DEPENDS ${copylaunch_symbols})
endif()
