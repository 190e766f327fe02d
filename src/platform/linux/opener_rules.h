// SPDX-License-Identifier: MIT
// Pure rules that read a desktop opener's answers on Linux: whether
// a launch was accepted, from how the opener ended and what the
// environment says. The real waits and the environment are passed in, so
// every host builds and tests them.
#pragma once

#include <functional>
#include <string_view>

namespace copylaunch::linux_platform {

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
