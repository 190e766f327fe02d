# SPDX-License-Identifier: MIT
# The configuration of the package presets on the native build (CMakePresets.json).
set(copylaunch_cpack_preset native)
include(${CMAKE_CURRENT_LIST_DIR}/cpack-preset.cmake)
