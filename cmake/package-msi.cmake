# SPDX-License-Identifier: MIT
# The Windows Installer package, copylaunch-<version>-x64.msi, built by
# msitools' wixl from packaging/copylaunch.wxs:
#   cmake --build --preset windows --target msi
# Signed after it is built where cmake/package-signing.cmake signs.

set(copylaunch_msi ${CMAKE_BINARY_DIR}/copylaunch-${PROJECT_VERSION}-x64.msi)
set(copylaunch_msi_sign "")
if(copylaunch_sign_command)
  set(copylaunch_msi_sign COMMAND ${copylaunch_sign_command} ${copylaunch_msi}
      ${copylaunch_sign_arguments})
endif()
add_custom_command(
  OUTPUT ${copylaunch_msi}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/msi.py
          ${PROJECT_VERSION} $<TARGET_FILE:copylaunch> ${copylaunch_windows_manual}
          ${PROJECT_SOURCE_DIR}
          ${copylaunch_msi}
  ${copylaunch_msi_sign}
  DEPENDS copylaunch packaging/msi.py packaging/copylaunch.wxs ${copylaunch_windows_manual}
          LICENSE README.md CHANGELOG.md
  COMMENT "Building copylaunch-${PROJECT_VERSION}-x64.msi"
  VERBATIM)
add_custom_target(msi DEPENDS ${copylaunch_msi})
