// SPDX-License-Identifier: MIT
#include "sweeps/fake/sweep_invariants.h"

#include <map>
#include <set>

#include "run/copy.h"
#include "support/expected_texts.h"

namespace copylaunch::test_support {
namespace {

// One cause line after a failed step ("copylaunch: ...", CR LF), or what a
// write that failed or came up short left of it.
bool IsCauseLineOrPart(const std::string& error) {
  const std::string lead = "copylaunch: ";
  if (error.compare(0, std::min(error.size(), lead.size()), lead, 0,
                    std::min(error.size(), lead.size())) != 0) {
    return false;
  }
  const std::size_t end = error.find("\r\n");
  return end == std::string::npos || end + 2 == error.size();
}

// Progress lines in the order a run may write them.
const std::map<std::string, int> ProgressRanks = {
    {ExistsText, 1},
    {DeletedText, 2},
    {CopingText, 3},
    {StartingText, 4},
};

// What must be true around a final line: the exit status it belongs to, and the span of
// ProgressRanks the progress line before it may have. Rank 0 means no progress line came before.
struct FinalLine {
  std::uint32_t status;
  int lowest_rank_before;  // of the progress line right before it
  int highest_rank_before;
};

// NotDeletedText with {2, 0, 1} goes with exit status 2 and may come first or right after
// ExistsText, but not after DeletedText, whose rank is 2. CopyFailedText needs exactly rank 3, so
// CopingText must stand before it.
const std::map<std::string, FinalLine> FinalLines = {
    {NotFoundText, {1, 0, 0}},   {NotDeletedText, {2, 0, 1}},
    {CopyFailedText, {3, 3, 3}}, {StartFailedText, {4, 4, 4}},
    {OkText, {0, 4, 4}},
};

// Matches before, 16 upper-case hex digits and after, with nothing else. With "  $" and an empty
// after, that is a line of 3 + 16 = 19 characters. The length is tested first, so the later
// offsets stay inside the line.
bool IsAddressLine(const std::string& line, const std::string& before,
                   const std::string& after) {
  if (line.size() != before.size() + 16 + after.size()) return false;
  if (line.compare(0, before.size(), before) != 0) return false;
  if (line.compare(before.size() + 16, after.size(), after) != 0) return false;
  for (std::size_t i = before.size(); i < before.size() + 16; ++i) {
    const char digit = line[i];
    if (!((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F'))) {
      return false;
    }
  }
  return true;
}

// A report: its first line, the lines `second` allows (none when empty),
// between 1 and `most_traces` back-trace lines, an empty line, each ended by
// CR LF.
bool IsReport(const std::string& error, const std::string& first_before,
              const std::string& first_after,
              const std::vector<std::string>& second, std::size_t most_traces) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = error.find("\r\n", start);
    if (end == std::string::npos) break;
    lines.push_back(error.substr(start, end - start));
    start = end + 2;
  }
  if (start != error.size() || lines.empty()) return false;
  if (!IsAddressLine(lines[0], first_before, first_after)) return false;
  std::size_t at = 1;
  if (!second.empty()) {
    if (lines.size() < 2) return false;
    bool known = false;
    for (const std::string& allowed : second) known |= lines[1] == allowed;
    if (!known) return false;
    at = 2;
  }
  std::size_t traces = 0;
  while (at < lines.size() && IsAddressLine(lines[at], "  $", "")) {
    ++traces;
    ++at;
  }
  // at now stands on the first line that is no trace, which must be both empty and the last. With
  // a second line and three traces, at is 5 and there must be six lines. The count is compared
  // before lines[at] is read, as at may be past the end.
  return traces >= 1 && traces <= most_traces && at + 1 == lines.size() &&
         lines[at].empty();
}

// Long contents are cut, so a failure in a large run stays readable.
std::string Shown(const std::string& bytes) {
  constexpr std::size_t ShownLimit = 200;
  std::string shown;
  for (const char byte : bytes.substr(0, ShownLimit)) {
    if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\n') {
      shown += "\\n";
    } else {
      shown += byte;
    }
  }
  if (bytes.size() > ShownLimit) {
    shown += "... (" + std::to_string(bytes.size()) + " bytes)";
  }
  return "\"" + shown + "\"";
}

// Tells whether partial could be a status line torn while being written. The whole line, CR LF
// included, must be longer than partial, so text plus CR alone counts as torn and a complete line
// does not. An empty partial would match; the caller tests for that first.
bool IsProperPrefixOfALine(const std::string& partial) {
  auto prefix_of = [&partial](const std::string& text) {
    const std::string line = text + "\r\n";
    return partial.size() < line.size() &&
           line.compare(0, partial.size(), partial) == 0;
  };
  for (const auto& [text, rank] : ProgressRanks) {
    if (prefix_of(text)) return true;
  }
  for (const auto& [text, final_line] : FinalLines) {
    if (prefix_of(text)) return true;
  }
  return false;
}

}  // namespace

void PrepareScenario(const SweepScenario& scenario, FakePlatform& platform) {
  platform.files["/home"] = Directory();
  platform.files["/home/user"] = Directory();
  platform.files["/home/user/my tools"] = Directory();
  if (!scenario.destination_directory_missing) {
    platform.files["/home/user/desktop"] = Directory();
  }
  if (scenario.source_exists) {
    FakeEntry source = FileHolding(scenario.source_bytes);
    source.permissions = scenario.source_permissions;
    platform.files[SweepSource] = source;
  }
  switch (scenario.destination_is_source) {
    case SameFile::Spelling:
      platform.spellings[SweepDestination] = SweepSource;
      break;
    case SameFile::HardLink: {
      FakeEntry link;
      link.hard_link_of = SweepSource;
      link.refused_deletions = scenario.refused_deletions;
      platform.files[SweepDestination] = link;
      platform.files[SweepSource].link_count = 2;
      break;
    }
    case SameFile::None:
      if (scenario.destination_exists) {
        FakeEntry destination = FileHolding(OldDestinationBytes);
        destination.refused_deletions = scenario.refused_deletions;
        destination.refused_for_good = scenario.refused_for_good;
        platform.files[SweepDestination] = destination;
      }
      break;
  }
  if (scenario.whole_command_line) {
    platform.SetCommandLine("copylaunch.exe \"" + SweepSource + "\" \"" +
                            SweepDestination + "\"");
  } else {
    platform.SetArguments({"copylaunch", SweepSource, SweepDestination});
  }
  if (scenario.output_fails) {
    platform.fault = [](const FakeCall& call, std::size_t) {
      return call.name == "WriteStandard" && call.argument.rfind("out:", 0) == 0
                 ? Fault::Fail
                 : Fault::None;
    };
  }
  platform.largest_transfer = scenario.largest_transfer;
  platform.open_accepted = scenario.open_accepted;
  platform.destination_named_on_keeping = scenario.destination_named_on_keeping;
  platform.own_copy = scenario.own_copy;
}

std::uint32_t StatusOfRoad(const SweepScenario& scenario) {
  if (scenario.output_fails) return 217;
  if (!scenario.source_exists) return 1;
  if (scenario.refused_deletions < 0 || scenario.refused_for_good) return 2;
  if (scenario.destination_is_source == SameFile::Spelling) return 2;
  if (scenario.destination_directory_missing) return 3;
  if (!scenario.open_accepted) return 4;
  return 0;
}

// Installs a hook that looks at the platform before a call, for states that may be gone again by
// the end of the run. It holds references to both arguments, so they must outlive the run, and it
// has to be set before RunProcess. What it finds goes into BrokenInvariants as seen_during_run.
void WatchCalls(FakePlatform& platform, std::vector<std::string>& broken) {
  platform.before_call = [&platform, &broken](const FakeCall& call,
                                              std::size_t position) {
    const std::string at =
        " (call " + std::to_string(position) + ", " + call.Text() + ")";
    if (platform.ended) broken.push_back("a call came after EndProcess" + at);
    // At most one file may be open at a time, so the source has to be closed before the
    // destination is created.
    if ((call.name == "CreateDestinationFile" ||
         call.name == "OpenSourceFile") &&
        platform.OpenFileCount() != 0) {
      broken.push_back("a file was opened while another one was open" + at);
    }
    if (call.name == "LaunchFile" &&
        (!platform.mapped_buffers.empty() || platform.OpenFileCount() != 0)) {
      broken.push_back("the launch came while the block or a file was held" +
                       at);
    }
  };
}

std::vector<std::string> BrokenInvariants(
    const SweepScenario& scenario, const FakePlatform& platform,
    std::uint32_t status, const InjectedFault& fault,
    const std::vector<std::string>& seen_during_run) {
  std::vector<std::string> broken = seen_during_run;
  auto fail = [&broken](std::string what) {
    broken.push_back(std::move(what));
  };

  // The end of the process.
  if (!platform.ended) fail("the process was never ended");
  if (platform.ended && platform.end_status != status) {
    fail("EndProcess got " + std::to_string(platform.end_status) +
         " but the run returned " + std::to_string(status));
  }
  if (platform.CountOf("EndProcess") != 1) fail("EndProcess not made once");
  if (platform.calls.empty() || platform.calls.back().name != "EndProcess") {
    fail("EndProcess was not the last call");
  }

  // The lines on standard output.
  std::vector<std::string> lines;
  std::string partial;
  for (std::size_t start = 0;;) {
    const std::size_t end = platform.output.find("\r\n", start);
    if (end == std::string::npos) {
      partial = platform.output.substr(start);
      break;
    }
    lines.push_back(platform.output.substr(start, end - start));
    start = end + 2;
  }
  int rank = 0;
  int finals = 0;
  std::uint32_t final_status = 0xFFFFFFFF;
  for (const std::string& line : lines) {
    const auto progress = ProgressRanks.find(line);
    const auto final_line = FinalLines.find(line);
    if (finals > 0) fail("a line came after the final line: " + Shown(line));
    if (progress != ProgressRanks.end()) {
      if (progress->second <= rank) fail("line out of order: " + Shown(line));
      rank = progress->second;
    } else if (final_line != FinalLines.end()) {
      ++finals;
      final_status = final_line->second.status;
      if (rank < final_line->second.lowest_rank_before ||
          rank > final_line->second.highest_rank_before) {
        fail("final line after the wrong step: " + Shown(line));
      }
    } else {
      fail("a line the tool never writes: " + Shown(line));
    }
  }

  if (status <= 4) {
    if (finals != 1) {
      fail("exit status " + std::to_string(status) + " with " +
           std::to_string(finals) + " final lines in " +
           Shown(platform.output));
    } else if (final_status != status) {
      fail("exit status " + std::to_string(status) +
           " does not belong to the final line (it asks for " +
           std::to_string(final_status) + ")");
    }
    if (!partial.empty()) fail("an unfinished line: " + Shown(partial));
    if (!platform.error.empty() &&
        (status == 0 || !IsCauseLineOrPart(platform.error))) {
      fail("standard error not one failure's cause: " + Shown(platform.error));
    }
    // After the final line only its cause and the process end.
    std::size_t last_line = platform.calls.size();
    for (std::size_t i = 0; i < platform.calls.size(); ++i) {
      const FakeCall& call = platform.calls[i];
      if (call.name == "WriteStandard" && call.argument.rfind("out:", 0) == 0) {
        last_line = i;
      }
    }
    const std::set<std::string> after_final = {
        "ShowsNotesOnStandardError", "TakeFailureCause", "EndProcess"};
    for (std::size_t i = last_line + 1; i < platform.calls.size(); ++i) {
      const FakeCall& call = platform.calls[i];
      const bool cause_written =
          call.name == "WriteStandard" && call.argument.rfind("err:", 0) == 0;
      if (after_final.count(call.name) == 0 && !cause_written) {
        fail("a call after the final line: " + platform.calls[i].Text());
      }
    }
  } else if (status == 217) {
    if (finals != 0) fail("exit status 217 after a complete final line");
    if (!partial.empty() && !IsProperPrefixOfALine(partial)) {
      fail("a torn line that the tool never writes: " + Shown(partial));
    }
    const bool report_failed =
        fault.standard_write && fault.argument.rfind("err:", 0) == 0;
    if (report_failed) {
      if (platform.error.size() >= fault.whole_report.size() ||
          fault.whole_report.compare(0, platform.error.size(),
                                     platform.error) != 0) {
        fail("a report that failed is not the start of the report: " +
             Shown(platform.error));
      }
      for (std::size_t i = fault.position + 1; i < platform.calls.size(); ++i) {
        if (platform.calls[i].name != "EndProcess") {
          fail("a call after the report failed: " + platform.calls[i].Text());
        }
      }
    } else {
      const bool disk_full =
          fault.standard_write ||
          (scenario.output_fails && fault.expected_status == 0xFFFFFFFF);
      const std::vector<std::string> second =
          disk_full ? std::vector<std::string>{DiskFullFailurePrinted}
                    : std::vector<std::string>{DiskFullFailurePrinted,
                                               OutOfMemoryFailurePrinted};
      if (!IsReport(platform.error, UnhandledHeadingPrinted, ":", second, 17)) {
        fail("not the unhandled-failure report: " + Shown(platform.error));
      }
    }
    if (!fault.standard_write && !scenario.output_fails &&
        fault.expected_status == 0xFFFFFFFF) {
      fail("exit status 217 though no status line failed");
    }
  } else if (status == 203) {
    if (!platform.output.empty()) {
      fail("status lines before a start-up failure: " + Shown(platform.output));
    }
    if (!IsReport(platform.error, StartupHeadingPrinted, "", {}, 10)) {
      fail("not the start-up report: " + Shown(platform.error));
    }
    if (fault.expected_status == 0xFFFFFFFF) {
      fail("exit status 203 though memory never ran out");
    }
  } else {
    fail("exit status " + std::to_string(status) + " is none of the tool's");
  }
  if (fault.expected_status != 0xFFFFFFFF && status != fault.expected_status) {
    fail("memory ran out where exit status " +
         std::to_string(fault.expected_status) + " belongs, but it was " +
         std::to_string(status));
  }

  // A status line that could not be written ends the run: only the report
  // follows.
  if (fault.standard_write && fault.argument.rfind("out:", 0) == 0) {
    for (std::size_t i = fault.position + 1; i < platform.calls.size(); ++i) {
      const FakeCall& call = platform.calls[i];
      const bool report =
          call.name == "WriteStandard" && call.argument.rfind("err:", 0) == 0;
      if (!report && call.name != "EndProcess") {
        fail("a step ran after a status line failed: " + call.Text());
      }
    }
  }

  // The source.
  if (scenario.source_exists) {
    const auto source = platform.files.find(SweepSource);
    if (source == platform.files.end()) {
      fail("the source is gone");
    } else if (source->second.bytes != scenario.source_bytes ||
               source->second.virtual_length >= 0 || source->second.directory) {
      fail("the source was changed: " + Shown(source->second.bytes));
    } else if (source->second.permissions != scenario.source_permissions) {
      fail("the source's permissions were changed");
    }
  }
  // Another spelling of the source is the source.
  const bool destination_spells_source =
      scenario.destination_is_source == SameFile::Spelling;
  for (const FakeCall& call : platform.calls) {
    if ((call.name == "RemoveFile" || call.name == "CreateDestinationFile" ||
         call.name == "WriteFilePart" || call.name == "KeepDestinationFile" ||
         call.name == "CopyWholeFile") &&
        (call.argument == SweepSource ||
         (destination_spells_source && call.argument == SweepDestination))) {
      fail("the source was touched: " + call.Text());
    }
  }

  // A source check that fails ends the run before the destination is looked
  // at.
  if (status == 1) {
    for (const FakeCall& call : platform.calls) {
      if (call.argument == SweepDestination) {
        fail("the destination was reached after the source check failed: " +
             call.Text());
      }
    }
  }

  // The destination: the old file, gone, a part of the copy, or the copy.
  // One that reaches the source's file held the source's bytes before.
  const std::string& old_bytes =
      scenario.destination_is_source == SameFile::None ? OldDestinationBytes
                                                       : scenario.source_bytes;
  const FakeEntry* destination = platform.Reached(SweepDestination);
  const bool copied =
      destination != nullptr && destination->bytes == scenario.source_bytes;
  if (status == 0 || status == 4) {
    if (!copied) fail("the run succeeded without a whole copy");
  } else if ((status == 1 || status == 2) && scenario.destination_exists) {
    if (destination == nullptr || destination->bytes != old_bytes) {
      fail("a destination not cleared was changed");
    }
  } else if (destination != nullptr) {
    const std::string& bytes = destination->bytes;
    const bool old = scenario.destination_exists && bytes == old_bytes;
    if (!old && scenario.source_bytes.compare(0, bytes.size(), bytes) != 0) {
      fail("the destination holds bytes of neither file: " + Shown(bytes));
    }
    const bool named_whole_only =
        scenario.destination_named_on_keeping || scenario.own_copy;
    if (!old && !copied && named_whole_only) {
      fail("a part of the copy stands under the destination's name: " +
           Shown(bytes));
    }
  }

  // What the run held.
  if (platform.OpenFileCount() != 0) {
    fail(std::to_string(platform.OpenFileCount()) + " file handles left open");
  }
  if (!platform.mapped_buffers.empty()) fail("the block was never released");
  for (const std::string& misuse : platform.misuses) fail(misuse);
  return broken;
}

}  // namespace copylaunch::test_support

namespace copylaunch::test_support {

// The vector is built once, on the first call, and returned by reference, so callers copy it
// before adding scenarios of their own.
const std::vector<SweepScenario>& CompleteRuns() {
  static const std::vector<SweepScenario> runs = [] {
    SweepScenario program;
    program.name = "program over an existing destination";
    program.source_permissions = 0755;

    SweepScenario document;
    document.name = "document read and written in parts";
    // A small limit splits reads and writes into more calls, and each of them is one more position
    // for the fault sweep.
    document.largest_transfer = 16;

    SweepScenario windows;
    windows.name = "whole command line, destination released on the third try";
    windows.whole_command_line = true;
    windows.refused_deletions = 2;
    windows.source_permissions = 0755;
    // Long enough to be written in steps, each given back once written.
    SweepScenario large;
    large.name = "large program written in steps";
    large.source_permissions = 0755;
    // Two whole steps and 5 bytes, so the last part is shorter than a step.
    large.source_bytes.resize(static_cast<std::size_t>(2 * DiscardStep + 5));
    for (std::size_t i = 0; i < large.source_bytes.size(); ++i) {
      // The values lie between 0 and 250: i = 0, 1, 2 give 0, 131, 11. The product alone would
      // repeat every 251 bytes; adding i / 4093 shifts the pattern every 4093 bytes, so a part
      // written in the wrong place is more likely to show.
      large.source_bytes[i] = static_cast<char>((i * 131 + i / 4093) % 251);
    }
    SweepScenario placed = large;
    placed.name = "large program written unnamed, then named";
    placed.destination_named_on_keeping = true;
    SweepScenario shared = program;
    shared.name = "program the platform copies itself";
    shared.destination_named_on_keeping = true;
    shared.own_copy = true;
    return std::vector<SweepScenario>{program, document, windows,
                                      large,   placed,   shared};
  }();
  return runs;
}

// Roads on which both paths reach one file. By StatusOfRoad the other spelling must end with 2,
// since deleting it would delete the source, while the hard link can be removed and the copy made,
// ending with 0. Both sweeps take begin and end from separate calls, which works because the same
// static vector is returned.
const std::vector<SweepScenario>& SameFileRuns() {
  static const std::vector<SweepScenario> runs = [] {
    SweepScenario spelling;
    spelling.name = "destination the source spelled another way";
    spelling.destination_is_source = SameFile::Spelling;
    SweepScenario hard_link;
    hard_link.name = "destination a second hard link of the source";
    hard_link.destination_is_source = SameFile::HardLink;
    hard_link.source_permissions = 0755;
    return std::vector<SweepScenario>{spelling, hard_link};
  }();
  return runs;
}

}  // namespace copylaunch::test_support
