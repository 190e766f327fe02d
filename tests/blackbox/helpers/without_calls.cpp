// SPDX-License-Identifier: MIT
// Runs a program as an older kernel would: the system calls named answer
// the error given, through a seccomp filter that the program and everything
// it starts inherit.
//   without_calls NAME=ERROR... -- PROGRAM [ARGUMENT...]
// NAME is a system call, or one use of a call: tmpfile (open and openat
// with O_TMPFILE), ficlone (the FICLONE ioctl), hugepage (madvise with
// MADV_HUGEPAGE), seek_data (lseek with SEEK_DATA). ERROR is ENOSYS, EINVAL,
// EXDEV, EOPNOTSUPP, ENOTTY or EPERM. Exits 125 when the filter cannot be set
// up.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t Architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t Architecture = AUDIT_ARCH_AARCH64;
#else
#error "without_calls knows the seccomp architecture of x86-64 and AArch64 only"
#endif

// The calls added since 5.1 have one number on every architecture; older C
// libraries' headers do not name them all.
constexpr long PidfdOpenCall = 434;
constexpr long Clone3Call = 435;
constexpr long CloseRangeCall = 436;
constexpr long CachestatCall = 451;

// A call, and where it is only one use of it, the argument that tells
// (its low 32 bits) and the value or the bits that mark that use.
struct Call {
  const char* name;
  long number;
  int argument;  // -1: every use of the call
  std::uint32_t value;
  bool any_bit;  // the argument has one of value's bits, else equals it
};

const std::vector<Call>& KnownCalls() {
  static const std::vector<Call> calls = {
    {"close_range", CloseRangeCall, -1, 0, false},
    {"copy_file_range", SYS_copy_file_range, -1, 0, false},
    {"cachestat", CachestatCall, -1, 0, false},
    {"clone3", Clone3Call, -1, 0, false},
    {"pidfd_open", PidfdOpenCall, -1, 0, false},
    {"statx", SYS_statx, -1, 0, false},
    {"tmpfile", SYS_openat, 2, O_TMPFILE & ~O_DIRECTORY, true},
#if defined(SYS_open)
    {"tmpfile", SYS_open, 1, O_TMPFILE & ~O_DIRECTORY, true},
#endif
    {"ficlone", SYS_ioctl, 1, static_cast<std::uint32_t>(FICLONE), false},
    {"hugepage", SYS_madvise, 2, MADV_HUGEPAGE, false},
    // A file system that cannot tell a file's data from its holes.
    {"seek_data", SYS_lseek, 2, SEEK_DATA, false},
    // Naming an open file by its descriptor, which kernels before 6.10
    // refuse with ENOENT without CAP_DAC_READ_SEARCH.
    {"linkat_empty_path", SYS_linkat, 4, AT_EMPTY_PATH, true},
  };
  return calls;
}

bool ErrorNumber(const std::string& name, int& error) {
  static const struct {
    const char* name;
    int error;
  } errors[] = {{"ENOSYS", ENOSYS}, {"EINVAL", EINVAL},
                {"EXDEV", EXDEV},   {"EOPNOTSUPP", EOPNOTSUPP},
                {"ENOTTY", ENOTTY}, {"EPERM", EPERM},
                {"ENOENT", ENOENT}};
  for (const auto& known : errors) {
    if (name == known.name) {
      error = known.error;
      return true;
    }
  }
  return false;
}

std::uint32_t ArgumentOffset(int argument) {
  std::size_t offset =
      offsetof(seccomp_data, args) +
      sizeof(std::uint64_t) * static_cast<std::size_t>(argument);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  offset += sizeof(std::uint32_t);
#endif
  return static_cast<std::uint32_t>(offset);
}

sock_filter Statement(std::uint16_t code, std::uint32_t k) {
  return sock_filter{code, 0, 0, k};
}

sock_filter Jump(std::uint16_t code, std::uint32_t k, std::uint8_t if_true,
                 std::uint8_t if_false) {
  return sock_filter{code, if_true, if_false, k};
}

// Each rule is a block that falls through to the next one unless it matches.
void AddRule(std::vector<sock_filter>& program, const Call& call, int error) {
  const std::uint32_t answer =
      SECCOMP_RET_ERRNO |
      (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA);
  program.push_back(
      Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  if (call.argument < 0) {
    program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K,
                           static_cast<std::uint32_t>(call.number), 0, 1));
  } else {
    program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K,
                           static_cast<std::uint32_t>(call.number), 0, 3));
    program.push_back(
        Statement(BPF_LD | BPF_W | BPF_ABS, ArgumentOffset(call.argument)));
    program.push_back(Jump(
        static_cast<std::uint16_t>(BPF_JMP |
                                   (call.any_bit ? BPF_JSET : BPF_JEQ) | BPF_K),
        call.value, 0, 1));
  }
  program.push_back(Statement(BPF_RET | BPF_K, answer));
}

int Usage(const char* text) {
  (void)std::fprintf(stderr, "without_calls: %s\n", text);
  return 125;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<sock_filter> program;
  program.push_back(
      Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, Architecture, 1, 0));
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
    const std::string rule = argv[at];
    const std::size_t equals = rule.find('=');
    int error = 0;
    if (equals == std::string::npos ||
        !ErrorNumber(rule.substr(equals + 1), error)) {
      return Usage(
          "a rule is NAME=ERROR, ERROR one of ENOSYS EINVAL EXDEV "
          "EOPNOTSUPP ENOTTY EPERM ENOENT");
    }
    const std::string name = rule.substr(0, equals);
    bool known = false;
    for (const Call& call : KnownCalls()) {
      if (name == call.name) {
        AddRule(program, call, error);
        known = true;
      }
    }
    if (!known) return Usage("a call it does not know");
  }
  if (at + 1 >= argc) return Usage("no program after --");
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));

  const sock_fprog filter{static_cast<unsigned short>(program.size()),
                          program.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    std::perror("without_calls: the seccomp filter");
    return 125;
  }
  execvp(argv[at + 1], argv + at + 1);
  std::perror("without_calls: the program");
  return 125;
}
