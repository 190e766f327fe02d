// SPDX-License-Identifier: MIT
// The floors of a durable copy: what the disk itself asks for the bytes, run
// by the benchmark as commands beside the tool, each to the same source and a
// destination of its own.
//
// Usage: disk_floor rate [--source-direct] SOURCE DEST
//        disk_floor new [--source-direct] SOURCE DEST
//        disk_floor clone SOURCE DEST
//
// rate: the disk's own write rate. DEST's blocks are overwritten where they
//   are (the first run, outside the timing, writes them), by parallel writers
//   past the page cache, and flushed once all are written.
// new: the least a new durable file of these bytes costs. A hidden file in
//   DEST's folder, its length reserved, written by the same writers, flushed,
//   given DEST's name, and the folder flushed.
// clone: a clone of the source made durable the same way.
// --source-direct reads the source past the page cache too (the cold case);
// where its file system refuses that, or DEST's refuses direct writes, the
// bytes go through the page cache. Exit code 0, or 1 with the reason on
// standard error.

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// As the tool's direct writes: one writer a block, each with a write on its
// way, so the disk's queue is never empty.
constexpr int Writers = 8;
constexpr std::int64_t BlockBytes = 2 * 1024 * 1024;
// What O_DIRECT asks of lengths and addresses on every disk here.
constexpr std::int64_t Alignment = 4096;

[[noreturn]] void Fail(const std::string& what, int error) {
  std::fprintf(stderr, "disk_floor: %s: %s\n", what.c_str(),
               std::strerror(error));
  std::exit(1);
}

std::int64_t RoundUp(std::int64_t length) {
  return (length + Alignment - 1) / Alignment * Alignment;
}

// Past the page cache where the file system takes it, else through it.
int OpenDirectOrNot(const std::string& path, int flags, bool direct) {
  if (direct) {
    const int fd = open(path.c_str(), flags | O_DIRECT | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EINVAL) return fd;
  }
  return open(path.c_str(), flags | O_CLOEXEC, 0644);
}

bool IsDirect(int fd) { return (fcntl(fd, F_GETFL) & O_DIRECT) != 0; }

struct Copy {
  int source = -1;
  int destination = -1;
  std::int64_t length = 0;
};

struct Ends {
  bool source_direct = false;
  bool destination_direct = false;
};

// One block at a time from the shared counter: read it whole, write it whole
// at the same offset.
class Writing {
 public:
  explicit Writing(const Copy& copy)
      : copy_(copy), ends_{IsDirect(copy.source), IsDirect(copy.destination)} {}

  void Run() {
    const std::int64_t blocks = (copy_.length + BlockBytes - 1) / BlockBytes;
    const auto count = static_cast<int>(
        std::min<std::int64_t>(Writers, std::max<std::int64_t>(blocks, 1)));
    const auto buffer_bytes = static_cast<std::size_t>(
        std::min(BlockBytes, RoundUp(std::max<std::int64_t>(copy_.length, 1))));
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
      threads.emplace_back([this, buffer_bytes] { Write(buffer_bytes); });
    for (std::thread& thread : threads) thread.join();
    if (error_ != 0) Fail(failed_, error_);
  }

 private:
  void Write(std::size_t buffer_bytes) {
    // A whole block in one huge page, as the tool's buffers are, so its first
    // use faults once rather than 512 times.
    const bool huge = static_cast<std::int64_t>(buffer_bytes) == BlockBytes;
    void* memory = nullptr;
    if (posix_memalign(&memory, huge ? buffer_bytes : Alignment,
                       buffer_bytes) != 0)
      return Stop("no memory for a block", ENOMEM);
    if (huge) madvise(memory, buffer_bytes, MADV_HUGEPAGE);
    char* buffer = static_cast<char*>(memory);
    for (;;) {
      const std::int64_t offset = next_.fetch_add(BlockBytes);
      if (offset >= copy_.length || error_ != 0) break;
      const std::int64_t want = std::min(BlockBytes, copy_.length - offset);
      if (!ReadBlock(buffer, offset, want)) break;
      // A direct write takes whole pages; the file is cut back after.
      const std::int64_t out = ends_.destination_direct ? RoundUp(want) : want;
      std::memset(buffer + want, 0, static_cast<std::size_t>(out - want));
      if (pwrite(copy_.destination, buffer, static_cast<std::size_t>(out),
                 offset) != out) {
        Stop("write", errno != 0 ? errno : EIO);
        break;
      }
    }
    std::free(buffer);
  }

  bool ReadBlock(char* buffer, std::int64_t offset, std::int64_t want) {
    const std::int64_t asked = ends_.source_direct ? RoundUp(want) : want;
    std::int64_t got = 0;
    while (got < want) {
      const ssize_t part =
          pread(copy_.source, buffer + got,
                static_cast<std::size_t>(asked - got), offset + got);
      if (part <= 0) {
        Stop("read", part == 0 ? EIO : errno);
        return false;
      }
      got += part;
    }
    return true;
  }

  void Stop(const char* what, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_ == 0) {
      failed_ = what;
      error_ = error;
    }
  }

  const Copy& copy_;
  const Ends ends_;
  std::atomic<std::int64_t> next_{0};
  std::mutex mutex_;
  std::string failed_;
  std::atomic<int> error_{0};
};

void Flush(int fd, const std::string& what) {
  if (fdatasync(fd) != 0) Fail("fdatasync " + what, errno);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string HiddenBeside(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  return (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "." +
         name + ".floor";
}

// The written file takes DEST's name, and the folder's entry is flushed.
void Name(int fd, const std::string& hidden, const std::string& destination) {
  if (close(fd) != 0) Fail("close " + hidden, errno);
  if (rename(hidden.c_str(), destination.c_str()) != 0)
    Fail("rename to " + destination, errno);
  const std::string folder = FolderOf(destination);
  const int directory =
      open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) Fail("open " + folder, errno);
  if (fsync(directory) != 0) Fail("fsync " + folder, errno);
  close(directory);
}

int OpenHidden(const std::string& hidden, bool direct) {
  unlink(hidden.c_str());
  const int fd = OpenDirectOrNot(hidden, O_WRONLY | O_CREAT | O_EXCL, direct);
  if (fd < 0) Fail("create " + hidden, errno);
  return fd;
}

void CutTo(int fd, std::int64_t length) {
  struct stat facts;
  if (fstat(fd, &facts) != 0) Fail("fstat", errno);
  if (facts.st_size != length && ftruncate(fd, length) != 0)
    Fail("ftruncate", errno);
}

int Usage() {
  std::fprintf(stderr,
               "usage: disk_floor rate|new|clone [--source-direct] SOURCE "
               "DEST\n");
  return 2;
}

int Main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string mode = argv[1];
  const bool source_direct = std::strcmp(argv[2], "--source-direct") == 0;
  const int first = source_direct ? 3 : 2;
  if (argc != first + 2 || (mode != "rate" && mode != "new" && mode != "clone"))
    return Usage();
  const std::string source = argv[first];
  const std::string destination = argv[first + 1];

  Copy copy;
  copy.source = OpenDirectOrNot(source, O_RDONLY, source_direct);
  if (copy.source < 0) Fail("open " + source, errno);
  struct stat facts;
  if (fstat(copy.source, &facts) != 0) Fail("fstat " + source, errno);
  copy.length = facts.st_size;

  if (mode == "rate") {
    copy.destination = OpenDirectOrNot(destination, O_WRONLY | O_CREAT, true);
    if (copy.destination < 0) Fail("open " + destination, errno);
    Writing(copy).Run();
    CutTo(copy.destination, copy.length);
    Flush(copy.destination, destination);
    close(copy.destination);
    return 0;
  }
  const std::string hidden = HiddenBeside(destination);
  if (mode == "clone") {
    copy.destination = OpenHidden(hidden, false);
    if (ioctl(copy.destination, FICLONE, copy.source) != 0)
      Fail("FICLONE to " + hidden, errno);
  } else {
    copy.destination = OpenHidden(hidden, true);
    // A file system without reservations writes the file all the same.
    if (copy.length > 0 &&
        fallocate(copy.destination, 0, 0, copy.length) != 0 &&
        errno != EOPNOTSUPP)
      Fail("fallocate " + hidden, errno);
    Writing(copy).Run();
    CutTo(copy.destination, copy.length);
  }
  Flush(copy.destination, hidden);
  Name(copy.destination, hidden, destination);
  close(copy.source);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
