# SPDX-License-Identifier: MIT
# The configuration of the package presets on the windows build (CMakePresets.json).
set(copylaunch_cpack_preset windows)
include(${CMAKE_CURRENT_LIST_DIR}/cpack-preset.cmake)
