// SPDX-License-Identifier: MIT
#include "platform/linux/opener_rules.h"

namespace copylaunch::linux_platform {
namespace {

// Decides, from facts passed in, whether a folder protects its entry, how a file is started, and
// whether an opener took it. The folder check yields the folders_kept fact that the choice of
// launch rests on. An opener's end is then judged by its rule, with the environment consulted only
// for exit status 4, and a refusal's text is cut down to its message.
constexpr std::uint32_t RootUser = 0;
constexpr std::uint32_t StickyBit = 01000;
constexpr std::uint32_t GroupOrOthersWrite = 0020 | 0002;

bool Trusted(std::uint32_t owner, std::uint32_t caller) {
  return owner == RootUser || owner == caller;
}

}  // namespace

bool FolderKeepsEntry(const FolderFacts& facts, std::uint32_t caller) {
  // The owner of a folder may rename anything in it, sticky or not.
  if (!Trusted(facts.folder_owner, caller)) return false;
  if ((facts.folder_mode & GroupOrOthersWrite) == 0) return true;
  // With caller 1000 and a root-owned folder of mode 01777, an entry of user 1000 is kept and one
  // of user 1001 is not; mode 0777 keeps neither.
  return (facts.folder_mode & StickyBit) != 0 &&
         Trusted(facts.entry_owner, caller);
}

LaunchWay ChooseLaunch(const LaunchFacts& facts) {
  if (facts.folders_kept) {
    return facts.executable ? LaunchWay::ProgramByName : LaunchWay::Opener;
  }
  return facts.executable && facts.descriptor_held
             ? LaunchWay::ProgramByDescriptor
             : LaunchWay::Refused;
}

bool XdgOpenRunsTheHandler(const EnvironmentValue& value,
                           const std::function<bool()>& in_flatpak) {
  const std::string_view current = value("XDG_CURRENT_DESKTOP");
  if (current == "X-Generic") return true;
  for (const std::string_view desktop :
       {"Cinnamon", "X-Cinnamon", "ENLIGHTENMENT", "KDE", "DEEPIN", "Deepin",
        "deepin", "LXDE", "LXQt", "MATE", "XFCE"}) {
    if (current == desktop) return false;
  }
  // A prefix match, so GNOME-Classic counts too; an unset variable is an empty view, for which
  // substr(0, 5) is still valid.
  if (current.substr(0, 5) == "GNOME") return false;
  for (const char* name : {"KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                           "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG"}) {
    if (!value(name).empty()) return false;
  }
  if (value("DESKTOP").substr(0, 13) == "Enlightenment") return false;
  const std::string_view session = value("DESKTOP_SESSION");
  for (const std::string_view desktop :
       {"gnome", "LXDE", "Lubuntu", "MATE", "xfce", "xfce4", "Xfce Session"}) {
    if (session == desktop) return false;
  }
  return !in_flatpak();
}

bool OpenerAccepted(const OpenerRule& rule, OpenerEnd end, int exit_status,
                    const std::function<bool()>& runs_the_handler) {
  switch (end) {
    case OpenerEnd::StillRunning:
      return rule.running_means_accepted;
    case OpenerEnd::Signalled:
    case OpenerEnd::Lost:
      return false;
    case OpenerEnd::Exited:
      break;
  }
  // Status 4 from an opener without that rule is a refusal, and runs_the_handler is not called.
  return exit_status == 0 ||
         (exit_status == 4 && rule.answers_four_for_a_failed_handler &&
          runs_the_handler());
}

std::string OpenerMessage(std::string_view written) {
  std::string_view line;
  while (!written.empty()) {
    const std::size_t end = written.find('\n');
    std::string_view next = written.substr(0, end);
    // Without this case the last line would never be consumed: npos + 1 wraps to 0 and the loop
    // would not end.
    written = end == std::string_view::npos ? std::string_view()
                                            : written.substr(end + 1);
    while (!next.empty() &&
           (next.back() == '\r' || next.back() == ' ' || next.back() == '\t')) {
      next.remove_suffix(1);
    }
    // Blank lines leave the earlier line standing, so the last one with words wins.
    if (!next.empty()) line = next;
  }
  for (const std::string_view name : {"gio: ", "xdg-open: "}) {
    if (line.substr(0, name.size()) == name) line.remove_prefix(name.size());
  }
  if (line.substr(0, 7) == "file://") {
    const std::size_t words = line.find(": ");
    if (words != std::string_view::npos) line.remove_prefix(words + 2);
  }
  return std::string(line);
}

}  // namespace copylaunch::linux_platform
