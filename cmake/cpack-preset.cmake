# SPDX-License-Identifier: MIT
# What a package preset of CMakePresets.json reads in place of
# CPackConfig.cmake, through cmake/cpack-<configure preset>.cmake, which sets
# copylaunch_cpack_preset: the build's own CPack configuration, or, where
# that build was never made (after ./run.sh alone, which builds build/tool),
# one line that says what to run first instead of cpack's "CPack project
# name not specified", which cpack still writes after it.

# cpack works in the preset's build folder when there is one, else in the
# sources.
file(REAL_PATH . copylaunch_cpack_folder)
if(EXISTS ${copylaunch_cpack_folder}/CPackConfig.cmake)
  include(${copylaunch_cpack_folder}/CPackConfig.cmake)
else()
  message(NOTICE "copylaunch: build/${copylaunch_cpack_preset} holds no build to pack; "
    "run first: cmake --preset ${copylaunch_cpack_preset} && "
    "cmake --build --preset ${copylaunch_cpack_preset}")
endif()
