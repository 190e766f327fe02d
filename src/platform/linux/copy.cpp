// SPDX-License-Identifier: MIT
#include "platform/linux/copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/linux/calls.h"
#include "platform/linux/copy_rules.h"
#include "platform/linux/memory.h"

namespace copylaunch::linux_platform {
namespace {

constexpr std::size_t ReaderStack = std::size_t{128} << 10;
// The most one copy_file_range call is asked to move.
constexpr std::int64_t LargestKernelCopy = std::int64_t{1} << 30;

bool OutOfSpace(int error) { return error == ENOSPC || error == EDQUOT; }

// The destination's ranges whose writeback is started as they are written.
constexpr std::int64_t WritebackPiece = std::int64_t{8} << 20;
constexpr std::size_t WritebackStack = std::size_t{64} << 10;

// Starts the writeback of the destination's ranges as the copy writes them,
// on a thread of its own, so that the copy never waits while the disk's
// queue takes a range and the flush before the name finds little still
// dirty. Where no thread starts, the writer starts each range itself.
class Writeback {
 public:
  // A copy within one piece leaves it all to the flush.
  Writeback(int fd, bool flushed, std::int64_t length)
      : fd_(fd), wanted_(flushed && length > WritebackPiece) {
    if (wanted_) {
      threaded_ = StartThread(thread_, WritebackStack, RunOnThread, this);
    }
  }
  ~Writeback() {
    if (!threaded_) return;
    {
      const std::lock_guard<std::mutex> held(lock_);
      done_ = true;
    }
    changed_.notify_one();
    pthread_join(thread_, nullptr);
  }
  Writeback(const Writeback&) = delete;
  Writeback& operator=(const Writeback&) = delete;

  // The destination holds its bytes up to `end`.
  void Written(std::int64_t end) {
    if (!wanted_) return;
    if (!threaded_) {
      StartUpTo(end);
      return;
    }
    {
      const std::lock_guard<std::mutex> held(lock_);
      written_ = end;
    }
    changed_.notify_one();
  }

 private:
  static void* RunOnThread(void* self) {
    static_cast<Writeback*>(self)->StartWhileWritten();
    return nullptr;
  }

  void StartWhileWritten() {
    for (;;) {
      std::int64_t end = 0;
      {
        std::unique_lock<std::mutex> held(lock_);
        changed_.wait(held, [&] {
          return done_ || written_ - started_ >= WritebackPiece;
        });
        if (done_) return;
        end = written_;
      }
      StartUpTo(end);
    }
  }

  // Only a start: a range that fails to go out is reported by the flush.
  void StartUpTo(std::int64_t end) {
    while (end - started_ >= WritebackPiece) {
      (void)sync_file_range(fd_, started_, WritebackPiece,
                            SYNC_FILE_RANGE_WRITE);
      started_ += WritebackPiece;
    }
  }

  const int fd_;
  const bool wanted_;
  bool threaded_ = false;
  pthread_t thread_{};
  std::int64_t started_ = 0;  // the thread's own, or the writer's
  std::mutex lock_;
  std::condition_variable changed_;
  std::int64_t written_ = 0;
  bool done_ = false;
};

// The two open files of a copy and the length that is to move.
struct CopyEnds {
  int source = -1;
  int destination = -1;
  std::int64_t length = 0;
};

int UsableCpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return std::max(1, CPU_COUNT(&allowed));
}

// How many of the file's pages the page cache holds (cachestat, Linux 6.5
// and later); -1 where the system cannot tell.
std::int64_t CachedPages(int fd) {
#if defined(__x86_64__) || defined(__aarch64__)
  constexpr long CachestatCall = 451;
  struct {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // 0: to the end of the file
  } range;
  struct {
    std::uint64_t cache, dirty, writeback, evicted, recently_evicted;
  } counts{};
  if (syscall(CachestatCall, fd, &range, &counts, 0) == 0) {
    return static_cast<std::int64_t>(counts.cache);
  }
#else
  (void)fd;
#endif
  return -1;
}

CopyFacts ReadFacts(const CopyEnds& ends) {
  CopyFacts facts;
  facts.length = ends.length;
  facts.source = KindOfFileSystemOf(ends.source);
  facts.destination = KindOfFileSystemOf(ends.destination);
  struct stat from;
  struct stat to;
  facts.same_file_system = fstat(ends.source, &from) == 0 &&
                           fstat(ends.destination, &to) == 0 &&
                           from.st_dev == to.st_dev;
  facts.cached_pages = CachedPages(ends.source);
  facts.cpus = UsableCpus();
  return facts;
}

enum class Moved { Whole, Refused, Failed };

// The kernel copies from page to page. A refusal before the first byte
// leaves the copy to the stream.
Moved CopyInKernel(Files& files, const CopyEnds& ends) {
  off_t from = 0;
  std::int64_t done = 0;
  Writeback writeback(ends.destination, files.WillFlush(), ends.length);
  // In pieces where the copy is flushed, so that its writeback starts behind.
  const std::int64_t largest =
      files.WillFlush() ? WritebackPiece : LargestKernelCopy;
  while (done < ends.length) {
    const auto ask =
        static_cast<std::size_t>(std::min(ends.length - done, largest));
    const ssize_t moved =
        copy_file_range(ends.source, &from, ends.destination, nullptr, ask, 0);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0 && OutOfSpace(errno) && files.WaitForFreeing()) continue;
    if (moved < 0 && done == 0 &&
        (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
         errno == ENOSYS)) {
      return Moved::Refused;
    }
    // Nothing moved: the source ended before its length.
    if (moved <= 0) return Moved::Failed;
    done += moved;
    writeback.Written(done);
  }
  return Moved::Whole;
}

// The source read at given places, past the page cache while that is
// turned on; a file system that refuses such reads leaves them buffered.
// Threads share one, and the first refusal turns it off for all.
class SourceReader {
 public:
  explicit SourceReader(int fd) : fd_(fd) {}

  void TurnDirectOn() {
    const int flags = fcntl(fd_, F_GETFL);
    direct_ = flags >= 0 && fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
  }
  void TurnDirectOff() {
    const std::lock_guard<std::mutex> held(lock_);
    if (!direct_) return;
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) (void)fcntl(fd_, F_SETFL, flags & ~O_DIRECT);
    direct_ = false;
  }

  // Any read that fails, or ends before `wanted`, fails the copy: the source
  // is shorter than it was measured.
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): pread's order
  bool ReadAt(char* into, off_t offset, std::int64_t wanted) {
    std::int64_t got = 0;
    while (got < wanted) {
      const bool direct = direct_.load();
      // A read past the cache asks for whole pages; the file's end cuts the
      // last one short.
      const std::int64_t ask =
          (direct ? (wanted + 4095) / 4096 * 4096 : wanted) - got;
      const ssize_t part =
          pread(fd_, into + got, static_cast<std::size_t>(ask), offset + got);
      if (part < 0 && errno == EINTR) continue;
      if (part < 0 && errno == EINVAL && direct) {
        TurnDirectOff();
        continue;
      }
      if (part <= 0) return false;
      got += part;
    }
    return true;
  }

 private:
  const int fd_;
  std::mutex lock_;
  std::atomic<bool> direct_{false};
};

// Readers fill the buffers of a ring in the file's order while the calling
// thread writes them out, so reading and writing overlap and memory stays a
// few buffers whatever the file's size. Buffer n of the file goes to slot n
// modulo the count, once the writer has emptied it.
class Stream {
 public:
  Stream(Files& files, const CopyEnds& ends, const CopyPlan& plan, char* memory)
      : files_(files),
        source_(ends.source),
        destination_(ends.destination),
        length_(ends.length),
        size_(plan.buffer_size),
        count_(plan.buffer_count),
        total_((ends.length + plan.buffer_size - 1) / plan.buffer_size),
        memory_(memory),
        writeback_(ends.destination, files.WillFlush(), ends.length) {
    std::fill(std::begin(ready_), std::end(ready_), -1);
  }

  bool Run(const CopyPlan& plan) {
    if (plan.direct_reads) source_.TurnDirectOn();
    pthread_t readers[MostReaders];
    int started = 0;
    // A thread that cannot start leaves its share to the others, and with
    // none the writer reads as well.
    for (int i = 0; i < std::min(plan.readers, MostReaders); ++i) {
      if (StartThread(readers[started], ReaderStack, ReadOnThread, this)) {
        ++started;
      }
    }
    bool whole = true;
    for (std::int64_t index = 0; whole && index < total_; ++index) {
      whole = started > 0 ? AwaitRead(index) : ReadBuffer(index);
      whole = whole && WriteBuffer(index);
      if (whole) writeback_.Written(index * size_ + LengthOf(index));
      {
        const std::lock_guard<std::mutex> held(lock_);
        if (whole) {
          written_ = index + 1;
        } else {
          failed_ = true;
        }
      }
      changed_.notify_all();
    }
    for (int i = 0; i < started; ++i) pthread_join(readers[i], nullptr);
    if (plan.direct_reads) source_.TurnDirectOff();
    return whole;
  }

 private:
  static void* ReadOnThread(void* stream) {
    static_cast<Stream*>(stream)->ReadAhead();
    return nullptr;
  }

  void ReadAhead() {
    for (;;) {
      std::int64_t index = 0;
      {
        std::unique_lock<std::mutex> held(lock_);
        if (failed_ || next_ >= total_) return;
        index = next_++;
        changed_.wait(held,
                      [&] { return failed_ || index - written_ < count_; });
        if (failed_) return;
      }
      const bool whole = ReadBuffer(index);
      {
        const std::lock_guard<std::mutex> held(lock_);
        if (whole) {
          ready_[index % count_] = index;
        } else {
          failed_ = true;
        }
      }
      changed_.notify_all();
    }
  }

  bool AwaitRead(std::int64_t index) {
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait(held,
                  [&] { return failed_ || ready_[index % count_] == index; });
    return ready_[index % count_] == index;
  }

  char* BufferOf(std::int64_t index) const {
    return memory_ + (index % count_) * size_;
  }
  std::int64_t LengthOf(std::int64_t index) const {
    return std::min(size_, length_ - index * size_);
  }

  bool ReadBuffer(std::int64_t index) {
    return source_.ReadAt(BufferOf(index), static_cast<off_t>(index * size_),
                          LengthOf(index));
  }

  bool WriteBuffer(std::int64_t index) {
    const char* const from = BufferOf(index);
    const std::int64_t wanted = LengthOf(index);
    std::int64_t put = 0;
    while (put < wanted) {
      const ssize_t part = write(destination_, from + put,
                                 static_cast<std::size_t>(wanted - put));
      if (part < 0 && errno == EINTR) continue;
      // The old destination's blocks may still be on their way back.
      if (part < 0 && OutOfSpace(errno) && files_.WaitForFreeing()) continue;
      if (part <= 0) return false;
      put += part;
    }
    return true;
  }

  Files& files_;
  SourceReader source_;
  const int destination_;
  const std::int64_t length_;
  const std::int64_t size_;
  const std::int64_t count_;
  const std::int64_t total_;
  char* const memory_;
  Writeback writeback_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::int64_t next_ = 0;     // the next buffer of the file a reader takes
  std::int64_t written_ = 0;  // buffers of the file written so far
  std::int64_t ready_[MostBuffers];  // which buffer of the file each slot holds
  bool failed_ = false;
};

bool StreamCopy(Files& files, const CopyEnds& ends, const CopyPlan& plan) {
  const std::int64_t capacity = plan.buffer_size * plan.buffer_count;
  char* const memory = MapBuffer(capacity);
  if (memory == nullptr) return false;
  Stream stream(files, ends, plan, memory);
  const bool whole = stream.Run(plan);
  UnmapBuffer(memory, capacity);
  return whole;
}

// Threads that each take the file's next buffer, read it into a buffer of
// their own and write it past the page cache at its place, so that several
// writes are on their way to the disk at once. The room is reserved first
// (fallocate), which also sets the length: only the last buffer, written up
// to a whole page, lands past the end, which is cut back after.
class DirectWriter {
 public:
  DirectWriter(Files& files, const CopyEnds& ends, const CopyPlan& plan,
               char* memory)
      : files_(files),
        ends_(ends),
        source_(ends.source),
        size_(plan.buffer_size),
        total_((ends.length + plan.buffer_size - 1) / plan.buffer_size),
        memory_(memory) {}

  Moved Run(const CopyPlan& plan) {
    if (plan.direct_reads) source_.TurnDirectOn();
    pthread_t workers[MostBuffers];
    int started = 0;
    // Each thread that starts takes the next buffer of the memory.
    for (int i = 0; i < std::min(plan.readers, MostBuffers); ++i) {
      slots_[started] = {this, started};
      if (StartThread(workers[started], ReaderStack, CopyOnThread,
                      &slots_[started])) {
        ++started;
      }
    }
    if (started == 0) {
      slots_[0] = {this, 0};
      CopyOnThread(&slots_[0]);
    }
    for (int i = 0; i < started; ++i) pthread_join(workers[i], nullptr);
    source_.TurnDirectOff();
    if (failed_) return Moved::Failed;
    return refused_ && written_ == 0 ? Moved::Refused
           : refused_                ? Moved::Failed
                                     : Moved::Whole;
  }

 private:
  struct Slot {
    DirectWriter* writer;
    int index;
  };

  static void* CopyOnThread(void* slot) {
    const auto* own = static_cast<const Slot*>(slot);
    own->writer->CopyBuffers(own->index);
    return nullptr;
  }

  void CopyBuffers(int slot) {
    char* const buffer = memory_ + slot * size_;
    for (;;) {
      if (failed_ || refused_) return;
      const std::int64_t index = next_.fetch_add(1);
      if (index >= total_) return;
      const off_t offset = static_cast<off_t>(index * size_);
      const std::int64_t wanted = std::min(size_, ends_.length - index * size_);
      const std::int64_t whole_pages = (wanted + 4095) / 4096 * 4096;
      if (!source_.ReadAt(buffer, offset, wanted)) {
        failed_ = true;
        return;
      }
      std::fill(buffer + wanted, buffer + whole_pages, '\0');
      if (!Write(buffer, offset, whole_pages)) return;
      written_.fetch_add(1);
    }
  }

  // A file system that takes the flag but not such a write refuses it
  // (EINVAL): before any buffer is written, the copy is left to the others.
  bool Write(const char* from, off_t offset, std::int64_t count) {
    std::int64_t put = 0;
    bool waited = false;
    while (put < count) {
      const ssize_t part =
          pwrite(ends_.destination, from + put,
                 static_cast<std::size_t>(count - put), offset + put);
      if (part < 0 && errno == EINTR) continue;
      if (part < 0 && OutOfSpace(errno) && AfterFreeing(waited)) continue;
      if (part < 0 && errno == EINVAL) {
        refused_ = true;
        return false;
      }
      if (part <= 0) {
        failed_ = true;
        return false;
      }
      put += part;
    }
    return true;
  }

  // Whether to write again once the old destination's storage is freed:
  // one thread waits for it, and each write that met a full disk tries once
  // more after any thread did.
  bool AfterFreeing(bool& waited) {
    const std::lock_guard<std::mutex> held(freeing_lock_);
    if (files_.WaitForFreeing()) freed_ = true;
    if (!freed_ || waited) return false;
    waited = true;
    return true;
  }

  Files& files_;
  const CopyEnds ends_;
  SourceReader source_;
  const std::int64_t size_;
  const std::int64_t total_;
  char* const memory_;
  Slot slots_[MostBuffers] = {};
  std::atomic<std::int64_t> next_{0};
  std::atomic<std::int64_t> written_{0};
  std::atomic<bool> failed_{false};
  std::atomic<bool> refused_{false};
  std::mutex freeing_lock_;
  bool freed_ = false;
};

// Refused, with nothing written, where the destination takes no writes past
// the page cache; the copy then goes the way it would unflushed.
Moved WriteDirect(Files& files, const CopyEnds& ends, const CopyPlan& plan) {
  const int flags = fcntl(ends.destination, F_GETFL);
  if (flags < 0 || fcntl(ends.destination, F_SETFL, flags | O_DIRECT) != 0) {
    return Moved::Refused;
  }
  // Without the reservation the writes still land, one at a time where they
  // pass the end.
  while (RetryWhileInterrupted([&] {
           return fallocate(ends.destination, 0, 0, ends.length);
         }) != 0) {
    if (OutOfSpace(errno) && files.WaitForFreeing()) continue;
    if (OutOfSpace(errno)) return Moved::Failed;
    break;
  }
  const std::int64_t capacity = plan.buffer_size * plan.buffer_count;
  char* const memory = MapBuffer(capacity);
  if (memory == nullptr) return Moved::Failed;
  DirectWriter writer(files, ends, plan, memory);
  Moved moved = writer.Run(plan);
  UnmapBuffer(memory, capacity);
  if (fcntl(ends.destination, F_SETFL, flags) != 0) moved = Moved::Failed;
  if (moved == Moved::Whole && RetryWhileInterrupted([&] {
                                 return ftruncate(ends.destination,
                                                  ends.length);
                               }) != 0) {
    moved = Moved::Failed;
  }
  return moved;
}

}  // namespace

CopyAnswer CopyWholeFile(Files& files, int source, std::int64_t length,
                         const PathText& path, FilePermissions permissions) {
  FileHandle handle = 0;
  if (!files.CreateDestinationFile(path, permissions, handle)) {
    return CopyAnswer::Failed;
  }
  const int destination = static_cast<int>(handle);
  // Where the file system shares data between files (btrfs, XFS, bcachefs
  // and others), the destination takes the source's extents: nothing is
  // read or written. Any refusal leaves the copy to the bytes.
  bool whole = ioctl(destination, FICLONE, source) == 0;
  if (!whole) {
    const CopyEnds ends{source, destination, length};
    CopyFacts facts = ReadFacts(ends);
    facts.flushed = files.WillFlush();
    CopyPlan plan = PlanCopy(facts);
    Moved moved = Moved::Refused;
    if (plan.way == CopyWay::DirectWrites) {
      moved = WriteDirect(files, ends, plan);
      if (moved == Moved::Refused) {
        facts.flushed = false;
        plan = PlanCopy(facts);
      }
    }
    if (moved == Moved::Refused && plan.way == CopyWay::InKernel) {
      moved = CopyInKernel(files, ends);
    }
    if (moved == Moved::Refused) {
      moved = StreamCopy(files, ends, plan) ? Moved::Whole : Moved::Failed;
    }
    whole = moved == Moved::Whole;
  }
  if (!whole) {
    files.CloseFile(handle);
    return CopyAnswer::Failed;
  }
  return files.KeepDestinationFile(handle, path) ? CopyAnswer::Kept
                                                 : CopyAnswer::Failed;
}

}  // namespace copylaunch::linux_platform
