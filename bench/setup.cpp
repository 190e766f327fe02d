// SPDX-License-Identifier: MIT
#include "setup.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "basics.h"
#include "commands.h"

namespace bench {

// The generator is seeded from the size, so the same size gives the same bytes on every call.
void MakeSource(const std::string& path, std::int64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Fail("cannot create " + path);
  // Words of 8 bytes, so MiB / 8 of them make a chunk of 1 MiB.
  std::vector<std::uint64_t> chunk(MiB / 8);
  std::uint64_t state =
      0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(size);
  for (std::int64_t done = 0; done < size;) {
    for (std::uint64_t& word : chunk) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    // The last part may be shorter than the chunk: 2.5 MiB goes out as 1, 1 and 0.5 MiB. A size of
    // 0 leaves an empty file.
    const std::int64_t part = std::min<std::int64_t>(size - done, MiB);
    // A short write counts as a failure too, so done never runs ahead of the file.
    if (write(fd, chunk.data(), static_cast<std::size_t>(part)) != part)
      Fail("cannot write " + path);
    done += part;
  }
  close(fd);
}

void CopyLocally(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) Fail("cannot copy " + from + " to " + to);
  std::vector<char> chunk(MiB);
  for (;;) {
    const ssize_t got = read(in, chunk.data(), chunk.size());
    if (got < 0) Fail("cannot read " + from);
    if (got == 0) break;
    // Writes just the bytes read, so a short read does no harm, while a short write stops the
    // benchmark.
    if (write(out, chunk.data(), static_cast<std::size_t>(got)) != got)
      Fail("cannot write " + to);
  }
  close(in);
  close(out);
}

// Opening for writing is the whole test. Nothing is written, so the caches stay as they are.
bool CanDropCaches(std::string& why) {
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
  if (fd < 0) {
    why = std::string("/proc/sys/vm/drop_caches: ") + std::strerror(errno);
    return false;
  }
  close(fd);
  return true;
}

// Written back first, as only clean pages are dropped.
void DropCaches() {
  sync();
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
  if (fd < 0 || write(fd, "3\n", 2) != 2) Fail("cannot drop the caches");
  close(fd);
}

// An immutable file, which not even root can delete; without that
// attribute, a folder without write permission, which holds for anyone but
// root.
bool MakeStuckDestination(const std::string& folder, std::string& destination,
                          bool& final) {
  // The result is ignored because the folder may already be there; if it is missing after all, the
  // open below fails and the answer is false.
  mkdir(folder.c_str(), 0755);
  destination = folder + "/stuck.bin";
  const int fd = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  close(fd);
  int status = 0;
  Run({"chattr", "+i", destination}, status);
  final = ExitCode(status) == 0;
  // Deleting a file needs write permission on its folder, not on the file. Root passes that check
  // regardless, so for root the folder is left alone.
  if (!final && getuid() != 0) chmod(folder.c_str(), 0555);
  // An attempt that succeeds shows the destination cannot be made to stay.
  if (unlink(destination.c_str()) == 0) return false;
  return true;
}

// Undoes both ways of making the file stay, without knowing which was used, so results are
// ignored. The order matters: the attribute and the folder's mode block the unlink, and rmdir
// needs an empty folder.
void ReleaseStuckDestination(const std::string& folder,
                             const std::string& destination) {
  int status = 0;
  Run({"chattr", "-i", destination}, status);
  chmod(folder.c_str(), 0755);
  unlink(destination.c_str());
  rmdir(folder.c_str());
}

}  // namespace bench
