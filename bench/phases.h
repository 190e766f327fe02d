// SPDX-License-Identifier: MIT
// The phases of a run that the timed build clocks, in the order the tool
// passes through them; the driver reads them back by these names.
#pragma once

namespace copylaunch {

enum Phase {
  Check,
  Delete,
  Open,
  Measure,
  Share,
  Allocate,
  Read,
  CloseSource,
  Create,
  Write,
  GiveBack,
  CloseDestination,
  Release,
  Launch,
  Whole,
  PhaseCount
};

inline const char* const PhaseNames[PhaseCount] = {
    "check",   "delete",   "open",      "measure",
    "share",   "allocate", "read",      "close-source",
    "create",  "write",    "give-back", "close-destination",
    "release", "launch",   "whole-run"};

}  // namespace copylaunch
