# SPDX-License-Identifier: MIT
# Read by cpack before each generator runs (CPACK_PROJECT_CONFIG_FILE): every
# Linux package holds the install component "tool" and the one of its own
# kind, "deb" or "rpm".
if(CPACK_GENERATOR STREQUAL "DEB")
  set(copylaunch_own_component deb)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(copylaunch_own_component rpm)
endif()
if(DEFINED copylaunch_own_component)
  # The build folder and the project, as CPack's own entry names them.
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 copylaunch_build_dir)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 copylaunch_project)
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${copylaunch_build_dir};${copylaunch_project};tool;/"
    "${copylaunch_build_dir};${copylaunch_project};${copylaunch_own_component};/")
endif()
