// SPDX-License-Identifier: MIT
// A sparse source copied by the tool and by cp.
#include "sparse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "commands.h"
#include "goals.h"

namespace bench {
namespace {

constexpr std::int64_t GiB = 1024 * MiB;
// The copy may take this much more storage than its source: a few blocks of
// a file system's own.
constexpr std::int64_t StorageMargin = MiB;
// At most this much slower than the flushed peer job, which is durable too.
constexpr double SparseLimit = 1.10;

using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

// A few blocks of pseudo-random bytes at the start, a third and two thirds
// in, and near the end, with a hole after the last.
Ranges BlocksOf(std::int64_t size) {
  // Dividing and multiplying by 64 KiB rounds the offset down to a multiple of it: for 1 GiB a
  // third is 357913941, which becomes 5461 * 65536 = 357892096. The last block ends 4 MiB - 4 KiB
  // before the end, which leaves the final hole. The size must be well above 4 MiB, or the blocks
  // would overlap or start below zero.
  return {{0, 64 * KiB},
          {size / 3 / (64 * KiB) * (64 * KiB), MiB},
          {size * 2 / 3 / (64 * KiB) * (64 * KiB), MiB},
          {size - 4 * MiB, 4 * KiB}};
}

// Writes the blocks alone and leaves the gaps between them unwritten, which is what makes the
// holes. Block lengths must be multiples of 8, as the bytes are made in whole words.
void MakeSparseSource(const std::string& path, std::int64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Fail("cannot create " + path);
  // The state runs on from block to block, so the blocks differ from one another and a copy that
  // mixed them up would not compare equal.
  std::uint64_t state =
      0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(size);
  for (const auto& [offset, length] : BlocksOf(size)) {
    std::vector<std::uint64_t> words(static_cast<std::size_t>(length / 8));
    for (std::uint64_t& word : words) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    if (pwrite(fd, words.data(), static_cast<std::size_t>(length), offset) !=
        length)
      Fail("cannot write " + path);
  }
  // The last block stops short of the size, so ftruncate adds the hole at the end. The fsync has
  // the blocks allocated before StorageOf counts them, as a file system may put allocation off
  // until write-back.
  if (ftruncate(fd, size) != 0 || fsync(fd) != 0) Fail("cannot size " + path);
  close(fd);
}

// The file's data as its file system tells it.
Ranges DataOf(int fd, std::int64_t size) {
  Ranges ranges;
  // Hops from data to hole and on: the first block of the source gives {0, 65536}, then the search
  // goes on from 65536. The pairs hold start and end, unlike those of BlocksOf, which hold offset
  // and length.
  for (off_t at = 0; at < size;) {
    // Fails when no data follows, which is the normal way out for a file that ends in a hole.
    const off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    // The end of a file counts as a hole, so data reaching up to it still gets an end. A file
    // system that does not track holes may report the whole file as one range, which makes the
    // comparison slower but no less complete.
    at = lseek(fd, data, SEEK_HOLE);
    if (at < 0) Fail("SEEK_HOLE failed");
    ranges.emplace_back(data, at);
  }
  return ranges;
}

// Stops the benchmark unless the copy holds the source's bytes: only where
// either holds data are they read, since both read as zeros elsewhere.
void CheckSameSparse(const std::string& source, const std::string& copy) {
  const int one = open(source.c_str(), O_RDONLY);
  const int other = open(copy.c_str(), O_RDONLY);
  struct stat a {};
  struct stat b {};
  // Equal lengths are settled first, so that every range found in one file also lies within the
  // other.
  if (one < 0 || other < 0 || fstat(one, &a) != 0 || fstat(other, &b) != 0 ||
      a.st_size != b.st_size)
    Fail("copy differs from its source in length: " + copy);
  Ranges ranges = DataOf(one, a.st_size);
  const Ranges copied = DataOf(other, b.st_size);
  // The copy's ranges are needed as well: bytes it wrongly holds where the source has a hole would
  // go unseen with the source's alone. Data both files hold is simply compared twice.
  ranges.insert(ranges.end(), copied.begin(), copied.end());
  std::vector<char> left(MiB);
  std::vector<char> right(MiB);
  for (const auto& [start, end] : ranges) {
    for (std::int64_t at = start; at < end; at += MiB) {
      // The last step of a range takes what is left: a range of 64 KiB is read in one step of 64
      // KiB.
      const auto length = static_cast<std::size_t>(std::min(MiB, end - at));
      if (pread(one, left.data(), length, at) != static_cast<ssize_t>(length) ||
          pread(other, right.data(), length, at) !=
              static_cast<ssize_t>(length) ||
          !std::equal(left.begin(), left.begin() + length, right.begin()))
        Fail("copy differs from its source: " + copy);
    }
  }
  close(one);
  close(other);
}

// The storage allocated to the file, not its length: st_blocks counts units of 512 bytes, whatever
// the block size of the file system.
std::int64_t StorageOf(const std::string& path) {
  struct stat entry {};
  if (stat(path.c_str(), &entry) != 0) Fail("cannot stat " + path);
  return static_cast<std::int64_t>(entry.st_blocks) * 512;
}

// One command's part in the rounds of one size. It is built anew for each size.
struct Timed {
  Command command;
  // A name with a leading slash, to be put after place.seen for the command and after place.local
  // for the driver.
  std::string destination;
  std::vector<Sample> samples;
  // Overwritten by every run, so the table and the storage goal show the last copy made.
  std::int64_t storage = 0;
};

}  // namespace

void MeasureSparse(const std::string& case_name, const std::string& label,
                   const Place& place, int rounds, const std::string& out) {
  // The goals below pick their figures by position: 0 is the tool, 1 the peer job, 2 the flushed
  // one. Today's tool is optional and so goes last, where it shifts none of them.
  std::vector<Command> sparse_commands = {
      {Role::Tool, "copylaunch", "tool"},
      {Role::Peer, "peer job", "peer"},
      {Role::FlushedPeer, "flushed peer job", "flushed"}};
  if (!today_path.empty())
    sparse_commands.push_back({Role::Today, "today's tool", "today"});
  std::printf("\ncase %s: %s\n", case_name.c_str(), label.c_str());
  for (const std::int64_t size : {GiB, 8 * GiB}) {
    const std::string name = "/sparse-" + std::to_string(size) + ".bin";
    MakeSparseSource(place.local + name, size);
    const std::int64_t source_storage = StorageOf(place.local + name);
    std::int64_t data = 0;
    // The second member is the length: 64 KiB + 1 MiB + 1 MiB + 4 KiB, 2116 KiB for either size.
    for (const auto& block : BlocksOf(size)) data += block.second;
    std::vector<Timed> timed;
    for (const Command& command : sparse_commands) {
      timed.push_back({command,
                       "/sparse-dest-" + command.destination_tag + "-" +
                           std::to_string(size) + ".bin",
                       {},
                       0});
    }
    // Runs one command and checks its copy; a failing command or a differing copy ends the
    // benchmark. The caller decides whether the sample counts.
    auto run = [&](Timed& one) {
      int status = 0;
      const Sample sample = Run(Arguments(one.command.role, place.seen + name,
                                          place.seen + one.destination),
                                status);
      if (ExitCode(status) != 0)
        Fail(one.command.name + " failed on the sparse " + SizeText(size));
      // Comes after Run has returned, so it is not in the sample. It leaves no dirty pages of this
      // copy to slow the next command, and settles the block count read below.
      sync();
      CheckSameSparse(place.local + name, place.local + one.destination);
      one.storage = StorageOf(place.local + one.destination);
      return sample;
    };
    // One unmeasured run each makes the destinations the rounds replace.
    for (Timed& one : timed) (void)run(one);
    const std::size_t n = timed.size();
    for (int round = 0; round < rounds; ++round) {
      const auto r = static_cast<std::size_t>(round);
      // With four commands, rounds 0 to 3 go forwards and 4 to 7 backwards. Round 1 takes 1, 2, 3,
      // 0 and round 5 takes 2, 1, 0, 3, so each command gets every place in turn and does not
      // always follow the same one.
      const bool backwards = (r / n) % 2 == 1;
      for (std::size_t turn = 0; turn < n; ++turn) {
        const std::size_t forward = (turn + r) % n;
        Timed& one = timed[backwards ? n - 1 - forward : forward];
        one.samples.push_back(run(one));
      }
    }

    // The 4 is written into the text and has to change along with BlocksOf.
    std::printf("\n  %s sparse source, %s of data in 4 blocks, %s of storage\n",
                SizeText(size).c_str(), SizeText(data).c_str(),
                SizeText(source_storage).c_str());
    std::printf("  %-20s %5s %10s %10s %10s %12s\n", "command", "runs",
                "median s", "fastest s", "slowest s", "storage KiB");
    std::vector<Summary> summaries;
    for (const Timed& one : timed) {
      summaries.push_back(Summarise(one.samples));
      const Summary& s = summaries.back();
      std::printf("  %-20s %5d %10.4f %10.4f %10.4f %12lld\n",
                  one.command.name.c_str(), s.runs, s.median, s.fastest,
                  s.slowest, static_cast<long long>(one.storage / KiB));
    }
    std::printf("\ngoals of the case, %s (medians of alternating runs)\n",
                SizeText(size).c_str());
    char detail[96];
    // The buffer is reused for three goal lines. That works because AppendGoalLine takes a string,
    // made from the buffer at each call.
    std::snprintf(detail, sizeof detail, "%lld KiB against %lld KiB",
                  static_cast<long long>(timed[0].storage / KiB),
                  static_cast<long long>(source_storage / KiB));
    // Compared in bytes, while the detail shows whole KiB rounded down.
    AppendGoalLine(
        out, case_name, SizeText(size),
        "copylaunch storage <= source's + 1 MiB",
        timed[0].storage <= source_storage + StorageMargin ? "met" : "MISS",
        detail);
    const double flushed = Ratio(summaries[0].median, summaries[2].median);
    std::snprintf(detail, sizeof detail, "%.2f", flushed);
    // The verdict uses the unrounded ratio, so 1.104 is printed as 1.10 and is still a MISS.
    AppendGoalLine(out, case_name, SizeText(size),
                   "copylaunch / flushed peer job <= 1.10",
                   flushed <= SparseLimit ? "met" : "MISS", detail);
    std::snprintf(detail, sizeof detail, "%.2f, not a goal: cp does not flush",
                  Ratio(summaries[0].median, summaries[1].median));
    // The dash stands in place of a verdict, as this ratio is shown for information.
    AppendGoalLine(out, case_name, SizeText(size), "copylaunch / peer job", "-",
                   detail);
    // Removed before the next size begins, through the local path, so the files of both sizes
    // never take up storage together.
    for (const Timed& one : timed)
      unlink((place.local + one.destination).c_str());
    unlink((place.local + name).c_str());
    std::fprintf(stderr, "bench: %s %s done\n", case_name.c_str(),
                 SizeText(size).c_str());
  }
}

}  // namespace bench
