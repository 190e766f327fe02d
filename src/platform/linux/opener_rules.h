// SPDX-License-Identifier: MIT
// Pure rules of the launch on Linux: whether the folders that lead to the
// file let another user put something else in its place, how the file is
// started then, and whether a desktop opener accepted it, from how the
// opener ended and what the environment says. The real waits, the
// environment and what stat answers are passed in, so every host builds and
// tests them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace copylaunch::linux_platform {

// One folder a path is looked up through, and the entry found in it, as
// stat gives them.
struct FolderFacts {
  std::uint32_t folder_owner = 0;
  // The folder's permission bits, the sticky bit among them.
  std::uint32_t folder_mode = 0;
  std::uint32_t entry_owner = 0;
};

// True when no user but the caller and root can rename, remove or replace
// the entry in the folder: the folder is the caller's or root's, and neither
// its group nor others may write in it, unless it is sticky and the entry is
// the caller's or root's.
bool FolderKeepsEntry(const FolderFacts& facts, std::uint32_t caller);

// How the launch goes.
enum class LaunchWay {
  ProgramByName,        // started by its path, as argv[0] names it
  ProgramByDescriptor,  // started through the descriptor of the written file
  Opener,               // handed by its path to the desktop's opener
  Refused,              // not started: something else may stand at the path
};

// What the launch knows of the file when it chooses.
struct LaunchFacts {
  // Every folder that leads to the file keeps it (FolderKeepsEntry).
  bool folders_kept = false;
  // A regular file with an execute bit.
  bool executable = false;
  // A descriptor of the file this run wrote is held.
  bool descriptor_held = false;
};

// Where the folders keep the file, it is started or opened by its path: a
// program's name and a script's $0 stay the path. Elsewhere only a program
// can be started as the very file written, through its descriptor; the
// opener and a script's interpreter would open the path, which another user
// may have taken meanwhile.
LaunchWay ChooseLaunch(const LaunchFacts& facts);

// How the opener's run ended, as far as the tool waited for it.
enum class OpenerEnd {
  Exited,        // it ended by itself with an exit status
  Signalled,     // a signal ended it
  StillRunning,  // it had not ended when the wait was over
  Lost,          // it could not be waited for
};

// What an opener's answers mean: whether one still running when the wait is
// over has accepted, and whether it answers 4 when a handler it ran in the
// foreground failed.
struct OpenerRule {
  bool running_means_accepted = false;
  bool answers_four_for_a_failed_handler = false;
};

// What an opener that refused said of why, from what it wrote on its
// standard error: its last line that says something, without the opener's
// own name and the file's URI before the words ("gio: file:///x.pdf: ").
// Empty when it said nothing.
std::string OpenerMessage(std::string_view written);

// The value of an environment variable; empty when it is not set.
using EnvironmentValue = std::function<std::string_view(const char* name)>;

// xdg-open hands the file to a desktop's own opener when the environment
// names a desktop it knows, and that opener's 4 is its refusal. True only in
// its generic mode, where xdg-open runs the handler itself. in_flatpak
// answers whether the sandbox's flatpak-info file is there; it is asked only
// when nothing in the environment decides.
bool XdgOpenRunsTheHandler(const EnvironmentValue& value,
                           const std::function<bool()>& in_flatpak);

// True when the launch counts as accepted. runs_the_handler answers
// whether the opener ran the handler itself (XdgOpenRunsTheHandler for
// xdg-open); it is asked only when the answer depends on it.
bool OpenerAccepted(const OpenerRule& rule, OpenerEnd end, int exit_status,
                    const std::function<bool()>& runs_the_handler);

}  // namespace copylaunch::linux_platform
