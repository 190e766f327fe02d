// SPDX-License-Identifier: MIT
// Starting a program detached: fork, the child's handles and descriptors,
// exec, and the report pipe that tells whether exec succeeded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace copylaunch::linux_platform {

// Which standard handles a started process may share with the caller.
enum class Sharing {
  // A program: its output and errors stay on the caller's terminal, as a
  // background job's do.
  TerminalOutput,
  // An opener: it and the handler it runs may outlive the tool, so it gets
  // nothing of the caller's. A handler that needs a terminal then finds
  // none, and the tool's standard error stays its own reports alone.
  Nothing,
};

// Starts the program in a session of its own, with standard input from
// /dev/null and what it may not share of the other handles from /dev/null
// too. Returns 0 and the process id when exec succeeded, otherwise the errno
// of the fork, the exec, or the opening of /dev/null.
int StartDetached(const std::string& program,
                  const std::vector<std::string>& arguments, Sharing sharing,
                  pid_t& pid);
// As StartDetached with Sharing::Nothing, but with standard error on the
// given descriptor, where the opener says why it refused.
int StartOpener(const std::string& program,
                const std::vector<std::string>& arguments, int errors,
                pid_t& pid);

// As StartDetached, with the program the open descriptor's file (execveat
// with AT_EMPTY_PATH): what runs is that file, whatever its path names by
// then. The descriptor must be close-on-exec; a script then cannot be read
// by its interpreter, and the kernel refuses it with ENOENT.
int StartDetachedFrom(int program, const std::vector<std::string>& arguments,
                      Sharing sharing, pid_t& pid);

}  // namespace copylaunch::linux_platform
