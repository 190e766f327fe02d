// SPDX-License-Identifier: MIT
#include "platform/platform.h"
#include "run/run_sequence.h"

// Runs the sequence on the system's platform and returns its result as the exit code.
int main(int argc, char** argv) {
  return static_cast<int>(
      copylaunch::RunProcess(copylaunch::SystemPlatform(argc, argv)));
}
