// SPDX-License-Identifier: MIT
// The rules of the launch, table-tested on every host: which folders keep the
// file for the caller, how it is started then, and what the openers answer.
#include "platform/linux/opener_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace copylaunch::linux_platform {
namespace {

// These ids are plain numbers handed to the rule, so the table needs no real users and gives the
// same answers whoever runs it. Root has a name because the cases accept it as an owner beside the
// caller.
constexpr std::uint32_t Root = 0;
constexpr std::uint32_t Caller = 1000;
constexpr std::uint32_t Other = 1001;

// The facts are written in the order folder owner, mode bits, owner of the entry inside, so {Root,
// 01777, Other} is root's sticky folder holding another user's file.
struct FolderCase {
  const char* name;
  std::uint32_t caller;
  FolderFacts facts;
  bool keeps;
};

// The cases pin two conditions that must both hold. The folder's owner is root or the caller,
// since an owner can rename entries whatever the mode says. And if the group or others may write
// (mode & 022), the sticky bit must be set and the entry must belong to root or the caller. So
// 01777 with Other's entry fails, while 01755 with the same entry passes, because 01755 & 022 is 0
// and the entry's owner no longer matters.
TEST(LaunchRulesTest, OnlyAFolderNoOtherUserCanChangeKeepsTheEntry) {
  const FolderCase cases[] = {
      {"root's folder, others read", Caller, {Root, 0755, Caller}, true},
      {"the caller's own folder", Caller, {Caller, 0700, Caller}, true},
      {"set-group-id changes nothing", Caller, {Caller, 02755, Caller}, true},
      {"another user's folder: its owner renames",
       Caller,
       {Other, 0755, Caller},
       false},
      {"another user's folder, entry root's",
       Caller,
       {Other, 0755, Root},
       false},
      {"others may write", Caller, {Root, 0777, Caller}, false},
      {"others alone may write", Caller, {Root, 0757, Caller}, false},
      {"the group may write", Caller, {Root, 0775, Caller}, false},
      {"the caller's folder, the group may write",
       Caller,
       {Caller, 0770, Caller},
       false},
      {"sticky keeps the caller's entry", Caller, {Root, 01777, Caller}, true},
      {"sticky keeps root's entry", Caller, {Root, 01777, Root}, true},
      {"sticky keeps no other user's entry",
       Caller,
       {Root, 01777, Other},
       false},
      {"sticky, group-writable, the caller's entry",
       Caller,
       {Caller, 01770, Caller},
       true},
      {"sticky, but another user owns the folder",
       Caller,
       {Other, 01777, Caller},
       false},
      {"sticky and no one else may write", Caller, {Root, 01755, Other}, true},
      {"root calls: its own folder", Root, {Root, 0755, Other}, true},
      {"root calls: a user's folder", Root, {Caller, 0755, Root}, false},
      {"root calls: its sticky folder, its entry",
       Root,
       {Root, 01777, Root},
       true},
      {"root calls: its sticky folder, a user's entry",
       Root,
       {Root, 01777, Caller},
       false},
  };
  for (const FolderCase& c : cases) {
    EXPECT_EQ(FolderKeepsEntry(c.facts, c.caller), c.keeps) << c.name;
  }
}

// The three facts stand in the order the failure message prints them: folders kept, executable,
// descriptor held.
struct LaunchCase {
  LaunchFacts facts;
  LaunchWay way;
};

// All eight combinations are listed. With the folders kept, the executable bit alone chooses
// between name and opener, and the descriptor changes nothing. Without them a name could come to
// mean another file, so only an executable held by descriptor starts: {false, true, true} is the
// one row of those four that is not Refused.
TEST(LaunchRulesTest, WhereOthersCanChangeTheFoldersOnlyAProgramStarts) {
  const LaunchCase cases[] = {
      {{true, true, true}, LaunchWay::ProgramByName},
      {{true, true, false}, LaunchWay::ProgramByName},
      {{true, false, true}, LaunchWay::Opener},
      {{true, false, false}, LaunchWay::Opener},
      {{false, true, true}, LaunchWay::ProgramByDescriptor},
      {{false, true, false}, LaunchWay::Refused},
      {{false, false, true}, LaunchWay::Refused},
      {{false, false, false}, LaunchWay::Refused},
  };
  for (const LaunchCase& c : cases) {
    EXPECT_EQ(ChooseLaunch(c.facts), c.way)
        << "folders kept " << c.facts.folders_kept << ", executable "
        << c.facts.executable << ", descriptor held "
        << c.facts.descriptor_held;
  }
}

struct DesktopCase {
  const char* name;
  // Holds only the variables a case sets, and the test machine's own environment is never read, so
  // the desktop the tests run under cannot change a result.
  std::map<std::string, std::string> environment;
  bool in_flatpak;
  bool runs_the_handler;
};

TEST(OpenerAnswersTest, XdgOpenRunsTheHandlerOnlyInItsGenericMode) {
  const DesktopCase cases[] = {
      {"nothing set", {}, false, true},
      {"nothing set, in a flatpak", {}, true, false},
      {"X-Generic decides first",
       {{"XDG_CURRENT_DESKTOP", "X-Generic"}},
       true,
       true},
      {"KDE", {{"XDG_CURRENT_DESKTOP", "KDE"}}, false, false},
      {"XFCE", {{"XDG_CURRENT_DESKTOP", "XFCE"}}, false, false},
      {"a GNOME flavour",
       {{"XDG_CURRENT_DESKTOP", "GNOME-Classic"}},
       false,
       false},
      {"a desktop xdg-open does not know",
       {{"XDG_CURRENT_DESKTOP", "sway"}},
       false,
       true},
      {"KDE by its session variable",
       {{"KDE_FULL_SESSION", "true"}},
       false,
       false},
      {"an empty session variable counts as unset",
       {{"KDE_FULL_SESSION", ""}},
       false,
       true},
      {"MATE by its session id",
       {{"MATE_DESKTOP_SESSION_ID", "this"}},
       false,
       false},
      {"Enlightenment by DESKTOP",
       {{"DESKTOP", "Enlightenment-0.25"}},
       false,
       false},
      {"xfce by DESKTOP_SESSION", {{"DESKTOP_SESSION", "xfce"}}, false, false},
      {"an unknown DESKTOP_SESSION", {{"DESKTOP_SESSION", "i3"}}, false, true},
  };
  for (const DesktopCase& c : cases) {
    int flatpak_asked = 0;
    // Both sources of knowledge are passed in as callables, which lets the test supply the
    // environment and count how often the sandbox is asked about.
    const bool runs = XdgOpenRunsTheHandler(
        [&c](const char* name) -> std::string_view {
          // The explicit return type is needed because the empty braces below give nothing to
          // deduce from. The view points into the case's own map, which outlives the call. An
          // unset variable comes back as an empty view, just like one set to "".
          const auto found = c.environment.find(name);
          if (found == c.environment.end()) return {};
          return found->second;
        },
        [&] {
          ++flatpak_asked;
          return c.in_flatpak;
        });
    EXPECT_EQ(runs, c.runs_the_handler) << c.name;
    // The sandbox is looked for only when nothing else decided.
    EXPECT_LE(flatpak_asked, 1) << c.name;
    // A "no" outside a flatpak can only have come from the environment, so KDE must give a count
    // of 0. The flatpak row is left out because there the question itself decides, and rows
    // answering "yes" may have needed to ask.
    if (!c.runs_the_handler && !c.in_flatpak) {
      EXPECT_EQ(flatpak_asked, 0) << c.name;
    }
  }
}

// The exit status means something only when the end is Exited; the other rows carry 0 as a filler,
// and "killed by a signal" shows that this 0 is not taken for success.
struct AnswerCase {
  const char* name;
  OpenerRule rule;
  OpenerEnd end;
  int exit_status;
  bool runs_the_handler;
  bool accepted;
};

// The two rules differ in the table at two points: a still running opener and an exit status of 4
// are refusals for Gio, while for XdgOpen the first is accepted and the second depends on whether
// the handler ran.
constexpr OpenerRule Gio{false, false};
constexpr OpenerRule XdgOpen{true, true};

TEST(OpenerAnswersTest, AcceptedOnlyWhenTheOpenerSaysSo) {
  const AnswerCase cases[] = {
      {"gio opened it", Gio, OpenerEnd::Exited, 0, false, true},
      {"gio refused", Gio, OpenerEnd::Exited, 2, false, false},
      {"gio's 4 is a refusal", Gio, OpenerEnd::Exited, 4, true, false},
      {"gio stuck", Gio, OpenerEnd::StillRunning, 0, false, false},
      {"xdg-open opened it", XdgOpen, OpenerEnd::Exited, 0, false, true},
      {"xdg-open: no method", XdgOpen, OpenerEnd::Exited, 3, true, false},
      {"xdg-open's handler failed in generic mode", XdgOpen, OpenerEnd::Exited,
       4, true, true},
      {"a desktop's own opener refused", XdgOpen, OpenerEnd::Exited, 4, false,
       false},
      {"xdg-open's handler still running", XdgOpen, OpenerEnd::StillRunning, 0,
       false, true},
      {"killed by a signal", XdgOpen, OpenerEnd::Signalled, 0, true, false},
      {"cannot be waited for", XdgOpen, OpenerEnd::Lost, 0, true, false},
  };
  for (const AnswerCase& c : cases) {
    int asked = 0;
    // The handler question is a callable so that it is put only when needed. For XdgOpen ending
    // with 4 it is asked once and its answer becomes the result; with 3 the row's true is never
    // consulted and the answer stays a refusal.
    EXPECT_EQ(OpenerAccepted(c.rule, c.end, c.exit_status,
                             [&] {
                               ++asked;
                               return c.runs_the_handler;
                             }),
              c.accepted)
        << c.name;
    // Whether the handler ran is asked only where a 4 may be accepted.
    const bool may_ask = c.end == OpenerEnd::Exited && c.exit_status == 4 &&
                         c.rule.answers_four_for_a_failed_handler;
    EXPECT_EQ(asked, may_ask ? 1 : 0) << c.name;
  }
}

}  // namespace
}  // namespace copylaunch::linux_platform
