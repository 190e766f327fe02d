// SPDX-License-Identifier: MIT
#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace copylaunch::test_support {
namespace {

// Buffers above this size are handed out without memory behind them; only
// files with a virtual length may be read into them.
constexpr std::int64_t RealBufferLimit = std::int64_t{64} << 20;
// What the discarded pages of a buffer hold.
constexpr unsigned char DiscardedMark = 0xD7;

// Only the forward slash parts names: "dir/name" gives "dir". A path with no slash gives an empty
// string, which CanMakeFileAt takes to need no directory entry.
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A view, so that logging the call allocates nothing outside its hold.
template <typename File>
std::string_view PathOf(const File* file) {
  // A handle that Opened refused is still logged, with "?" in place of its path, so the call keeps
  // its position in the log.
  return file != nullptr ? std::string_view(file->path) : "?";
}

// A virtual length of 0 counts as set; only a negative one falls back to the bytes held.
std::int64_t LengthOf(const FakeEntry& entry) {
  return entry.virtual_length >= 0
             ? entry.virtual_length
             : static_cast<std::int64_t>(entry.bytes.size());
}

}  // namespace

// A count of zero is left out: a read of 4096 from "a" reads "ReadFilePart(a, 4096)", a read of 0
// "ReadFilePart(a)", and a pause of 50 "PauseMilliseconds(50)".
std::string FakeCall::Text() const {
  std::string text = name + "(" + argument;
  if (count != 0 || argument.empty()) {
    if (!argument.empty()) text += ", ";
    if (count != 0) text += std::to_string(count);
  }
  return text + ")";
}

FakePlatform::FakePlatform() { SetArguments({"copylaunch"}); }

void FakePlatform::SetCommandLine(std::string line) {
  command_line_ = CommandLineBytes{true, std::move(line), {}, true};
}

void FakePlatform::SetArguments(std::vector<std::string> arguments) {
  command_line_ = CommandLineBytes{false, {}, std::move(arguments)};
}

// Positions count from 0, as indexes into calls. This and FaultEvery both assign the one fault
// function, so the later of two settings replaces the earlier.
void FakePlatform::FaultAt(std::size_t position, Fault kind) {
  fault = [position, kind](const FakeCall&, std::size_t at) {
    return at == position ? kind : Fault::None;
  };
}

void FakePlatform::FaultEvery(std::string name, Fault kind) {
  fault = [name = std::move(name), kind](const FakeCall& call, std::size_t) {
    return call.name == name ? kind : Fault::None;
  };
}

std::vector<std::string> FakePlatform::CallTexts() const {
  std::vector<std::string> texts;
  for (const FakeCall& call : calls) texts.push_back(call.Text());
  return texts;
}

std::vector<std::string> FakePlatform::CallNames() const {
  std::vector<std::string> names;
  for (const FakeCall& call : calls) names.push_back(call.name);
  return names;
}

// Calls that took a fault are counted too, since Record logs a call before its fault is decided.
std::size_t FakePlatform::CountOf(const std::string& name) const {
  return static_cast<std::size_t>(std::count_if(
      calls.begin(), calls.end(),
      [&name](const FakeCall& call) { return call.name == name; }));
}

RecordedCall FakePlatform::Record(
    std::string_view name, std::initializer_list<std::string_view> argument,
    std::int64_t count) {
  const RecordingHold hold;
  if (ended) misuses.push_back(std::string(name) + " after EndProcess");
  FakeCall call{std::string(name), {}, count};
  for (const std::string_view part : argument) call.argument += part;
  calls.push_back(call);
  const std::size_t position = calls.size() - 1;
  if (before_call) before_call(call, position);
  const Fault taken = fault ? fault(call, position) : Fault::None;
  if (taken != Fault::None) {
    recorded_cause = {"cannot " + call.name, call.argument, "injected fault"};
  }
  return RecordedCall(taken);
}

// The table is consulted once: a value that is itself a key is not looked up again, so each
// spelling must name the stored path directly.
std::string FakePlatform::Spelled(const PathText& path) const {
  const auto spelling = spellings.find(path);
  return spelling == spellings.end() ? path : spelling->second;
}

const FakeEntry* FakePlatform::Reached(const PathText& path) const {
  std::string at = Spelled(path);
  // Eight lookups allow a chain of seven links and the file at its end; a loop of links uses them
  // up and reaches nothing. Link targets are looked up as stored, without going through spellings.
  for (int hops = 0; hops < 8; ++hops) {
    const auto found = files.find(at);
    if (found == files.end()) return nullptr;
    if (found->second.is_link) {
      at = found->second.link_target;
      continue;
    }
    if (found->second.hard_link_of.empty()) return &found->second;
    // A hard link is resolved in a single step, so hard_link_of must name the entry that holds the
    // bytes. Once that entry is gone, the second name reaches no file.
    const auto file = files.find(found->second.hard_link_of);
    return file == files.end() ? nullptr : &file->second;
  }
  return nullptr;
}

// Reached only looks entries up in files, which this non-const method may change, so the const can
// be cast away. Sharing the lookup keeps both resolving paths alike.
FakeEntry* FakePlatform::Reach(const PathText& path) {
  return const_cast<FakeEntry*>(Reached(path));
}

void FakePlatform::FetchStandardHandles() {
  const RecordedCall call = Record("FetchStandardHandles");
}

// The command line and the module name are built after the record's hold, so
// that memory can run out there as in a real platform handing them over.
CommandLineBytes FakePlatform::FetchCommandLine() {
  {
    const RecordedCall call = Record("FetchCommandLine");
    // A failing fetch stands for memory running out while the line is taken.
    if (call.fault() != Fault::None) throw std::bad_alloc();
  }
  return command_line_;
}

std::string FakePlatform::ModuleFileName() {
  {
    const RecordedCall call = Record("ModuleFileName");
    if (call.fault() != Fault::None) return std::string();
  }
  return "C:\\tools\\copylaunch.exe";
}

bool FakePlatform::WriteStandard(StandardStream stream, const char* bytes,
                                 std::size_t count) {
  // The log tells the streams apart by prefix: "OK." with its CR LF on standard output is logged
  // as out: and those bytes, with a count of 5.
  const bool to_output = stream == StandardStream::Output;
  const std::string_view text(bytes, count);
  const RecordedCall call =
      Record("WriteStandard", {to_output ? "out:" : "err:", text});
  std::string& sink = to_output ? output : error;
  switch (call.fault()) {
    case Fault::None:
      sink += text;
      return true;
    // A short write leaves part of the text behind and still answers false: "abc" puts "ab" in the
    // sink. The other faults leave the sink as it was.
    case Fault::ShortByOne:
      sink += text.substr(0, count > 0 ? count - 1 : 0);
      return false;
    default:
      return false;
  }
}

bool FakePlatform::ShowsNotesOnStandardError() {
  const RecordedCall call = Record("ShowsNotesOnStandardError");
  return notes_on_standard_error;
}

bool FakePlatform::StandardErrorIsTerminal() {
  const RecordedCall call = Record("StandardErrorIsTerminal");
  return standard_error_terminal;
}

std::uint64_t FakePlatform::MonotonicMilliseconds() {
  const RecordedCall call = Record("MonotonicMilliseconds");
  return clock_milliseconds;
}

FailureCause FakePlatform::TakeFailureCause(const PathText& /*source*/,
                                            const PathText& /*destination*/) {
  const RecordedCall call = Record("TakeFailureCause");
  return std::exchange(recorded_cause, FailureCause{});
}

bool FakePlatform::FileExistsAsFile(const PathText& path) {
  const RecordedCall call = Record("FileExistsAsFile", {path});
  if (call.fault() != Fault::None) return false;
  // stale_find is not looked at here, so such an entry still shows as a file while Identify and
  // RemoveFile act as if it were gone. A link that leads nowhere is no file.
  const FakeEntry* entry = Reach(path);
  return entry != nullptr && !entry->directory;
}

RemovalAnswer FakePlatform::RemoveFile(const PathText& path) {
  const RecordedCall call = Record("RemoveFile", {path});
  if (call.fault() != Fault::None) return RemovalAnswer::Refused;
  auto found = files.find(Spelled(path));
  // A deletion that finds no file has left none, as the seam's contract
  // has it; a stale find is one such.
  if (found == files.end()) return RemovalAnswer::Cleared;
  if (found->second.directory) return RemovalAnswer::Refused;
  if (found->second.stale_find) return RemovalAnswer::Cleared;
  int& refused = found->second.refused_deletions;
  if (refused != 0) {
    if (refused > 0) --refused;
    if (!refusal_cause.action.empty()) recorded_cause = refusal_cause;
    return RemovalAnswer::Refused;
  }
  if (found->second.refused_for_good) return RemovalAnswer::Final;
  const auto file = files.find(found->second.hard_link_of);
  if (file != files.end()) --file->second.link_count;
  files.erase(found);
  return RemovalAnswer::Cleared;
}

void FakePlatform::PauseMilliseconds(std::uint32_t milliseconds) {
  const RecordedCall call = Record("PauseMilliseconds", {}, milliseconds);
  clock_milliseconds += milliseconds;
}

IdentityAnswer FakePlatform::IdentifyFile(const PathText& path,
                                          FileIdentity& identity) {
  const RecordedCall call = Record("IdentifyFile", {path});
  // A fault answers that the identity is unknown, which stays distinct from the entry being
  // absent, and leaves identity unwritten.
  if (call.fault() != Fault::None) return IdentityAnswer::CannotTell;
  return Identify(path, true, identity);
}

IdentityAnswer FakePlatform::IdentifyEntry(const PathText& path,
                                           FileIdentity& identity) {
  const RecordedCall call = Record("IdentifyEntry", {path});
  if (call.fault() != Fault::None) return IdentityAnswer::CannotTell;
  return Identify(path, false, identity);
}

// For a link "a" to "b", following gives the entry name "b" and not following gives "a".
// IdentifyFile follows and IdentifyEntry does not.
IdentityAnswer FakePlatform::Identify(const PathText& path, bool follow_links,
                                      FileIdentity& identity) {
  // Each path in the fake is an entry of its own once spelled as stored;
  // links are followed to the entry that finally holds the file.
  std::string entry_path = Spelled(path);
  auto found = files.find(entry_path);
  for (int hops = 0; follow_links && found != files.end() &&
                     found->second.is_link && hops < 8;
       ++hops) {
    // The path moves along with the iterator, because it later becomes the entry name and the
    // source of the index.
    entry_path = found->second.link_target;
    found = files.find(entry_path);
  }
  if (found == files.end() || found->second.stale_find) {
    return IdentityAnswer::NoSuchEntry;
  }
  // A link that leads on after the last hop: a loop.
  if (follow_links && found->second.is_link) return IdentityAnswer::CannotTell;
  // A second name keeps its own entry name but takes the index and link count from the holder, so
  // two hard links show as one file under two entries.
  const std::string file_path = found->second.hard_link_of.empty()
                                    ? entry_path
                                    : found->second.hard_link_of;
  const auto file = files.find(file_path);
  if (file == files.end()) return IdentityAnswer::NoSuchEntry;
  // Every entry sits on the same volume and in the same directory, so the full stored path in
  // entry_name is what tells entries apart.
  identity.directory_volume = 1;
  identity.directory_index = 1;
  identity.entry_name = entry_path;
  identity.volume = 1;
  // An index set by a test wins. Otherwise it is derived from the holder's path, with the top bit
  // set so that it is never 0 and cannot equal a set index below 2^63.
  identity.index =
      file->second.index != 0
          ? file->second.index
          : std::hash<std::string>{}(file_path) | (std::uint64_t{1} << 63);
  identity.link_count = file->second.link_count;
  return IdentityAnswer::Known;
}

bool FakePlatform::OpenSourceFile(const PathText& path, SourceFile& source) {
  const RecordedCall call = Record("OpenSourceFile", {path});
  if (call.fault() != Fault::None) return false;
  const FakeEntry* entry = Reach(path);
  if (entry == nullptr || entry->directory || entry->refuse_open) return false;
  if (entry->no_handle_left) {
    source.no_handle_left = true;
    return false;
  }
  source.handle = next_handle_++;
  handles_[source.handle] = OpenFile{path, false, 0};
  source.permissions = entry->permissions;
  return true;
}

bool FakePlatform::MeasureFileLength(FileHandle handle, std::int64_t& length) {
  // Comes before Record because the logged argument is the path of the handle. A refused handle is
  // logged first and answered with a failure afterwards.
  const OpenFile* file = Opened("MeasureFileLength", handle, Use::Reading);
  const RecordedCall call = Record("MeasureFileLength", {PathOf(file)});
  if (call.fault() != Fault::None || file == nullptr) return false;
  const FakeEntry* entry = Reach(file->path);
  if (entry == nullptr || entry->unmeasurable) return false;
  length = LengthOf(*entry);
  return true;
}

bool FakePlatform::ReadFilePart(FileHandle handle, char* into,
                                std::uint32_t count, std::uint32_t& done) {
  OpenFile* const opened = Opened("ReadFilePart", handle, Use::Reading);
  const RecordedCall call = Record("ReadFilePart", {PathOf(opened)}, count);
  const Fault kind = call.fault();
  // Set before the first return, so the caller has a count of 0 on every failing path.
  done = 0;
  if (kind == Fault::Fail || opened == nullptr) return false;
  OpenFile& file = *opened;
  // Success with no bytes is also what a read at the end of the file gives, unlike Fail, which
  // answers false.
  if (kind == Fault::Nothing) return true;
  const FakeEntry* entry = Reach(file.path);
  if (entry == nullptr) return false;
  const std::int64_t remaining = LengthOf(*entry) - file.position;
  // At position 8 of a 10-byte file, a request for 4 delivers 2 and the next one 0.
  std::int64_t delivered = std::min<std::int64_t>(count, remaining);
  // The position advances by the reduced number, so the next read starts at the byte held back and
  // none is lost.
  if (kind == Fault::ShortByOne && delivered > 0) --delivered;
  // For a virtual file the target is left untouched, since it may be an address with no memory
  // behind it.
  if (entry->virtual_length < 0 && delivered > 0) {
    std::memcpy(into, entry->bytes.data() + file.position,
                static_cast<std::size_t>(delivered));
  }
  file.position += delivered;
  done = static_cast<std::uint32_t>(delivered);
  return true;
}

FakeEntry* FakePlatform::EntryOf(FileHandle handle) {
  const auto file = handles_.find(handle);
  if (file == handles_.end()) return nullptr;
  // An unnamed destination is held under its handle and cannot be reached by path until it is
  // kept. The others are resolved by path on each call and give nullptr when the entry has
  // vanished.
  if (file->second.unnamed) return &unnamed_.at(handle);
  return Reach(file->second.path);
}

FakePlatform::OpenFile* FakePlatform::Opened(std::string_view call,
                                             FileHandle handle, Use use) {
  const auto file = handles_.find(handle);
  if (file == handles_.end()) {
    misuses.push_back(std::string(call) + " on a handle that is not open: " +
                      std::to_string(handle));
    return nullptr;
  }
  const bool wanted_writing = use == Use::Writing;
  // Either skips the comparison of directions, as CloseFile takes sources and destinations alike.
  // The pointer returned stays valid until that handle is erased.
  if (use != Use::Either && file->second.writing != wanted_writing) {
    misuses.push_back(std::string(call) + " on a handle opened for " +
                      (file->second.writing ? "writing: " : "reading: ") +
                      file->second.path);
    return nullptr;
  }
  return &file->second;
}

FakePlatform::~FakePlatform() {
  for (const std::string& misuse : misuses) {
    // ADD_FAILURE does not stop at the first one, so every misuse is listed.
    ADD_FAILURE() << "the fake platform was used wrongly: " << misuse;
  }
}

bool FakePlatform::CanMakeFileAt(const PathText& path) {
  if (path.empty()) return false;
  const std::string parent = ParentOf(Spelled(path));
  if (!parent.empty()) {
    // The parent goes through Reach, so a link to a directory will do: "dir/a" needs "dir" to
    // reach an entry marked as a directory.
    const FakeEntry* directory = Reach(parent);
    if (directory == nullptr || !directory->directory) return false;
  }
  const FakeEntry* entry = Reach(path);
  return entry == nullptr || !(entry->directory || entry->refuse_create);
}

bool FakePlatform::CreateDestinationFile(const PathText& path,
                                         FilePermissions permissions,
                                         FileHandle& handle) {
  const RecordedCall call =
      Record("CreateDestinationFile", {path}, permissions);
  if (call.fault() != Fault::None) return false;
  if (!CanMakeFileAt(path)) return false;
  if (destination_named_on_keeping) {
    // Nothing in files changes yet, so a file already at the path keeps its contents until
    // KeepDestinationFile replaces it.
    handle = next_handle_++;
    handles_[handle] = OpenFile{path, true, 0, true};
    unnamed_[handle].permissions = permissions;
    return true;
  }
  // Resolved through links, so an existing target is emptied in place. It keeps its own
  // permissions; those passed in apply only to an entry made here.
  FakeEntry* entry = Reach(path);
  if (entry == nullptr) {
    entry = &files[Spelled(path)];
    entry->permissions = permissions;
  }
  // A file made at the path is one the server has: no stale find is left.
  entry->stale_find = false;
  entry->bytes.clear();
  // Without this reset a file that had a virtual length would still report it after being emptied.
  entry->virtual_length = -1;
  handle = next_handle_++;
  handles_[handle] = OpenFile{path, true, 0};
  return true;
}

bool FakePlatform::WriteFilePart(FileHandle handle, const char* from,
                                 std::uint32_t count, std::uint32_t& done) {
  OpenFile* const opened = Opened("WriteFilePart", handle, Use::Writing);
  const RecordedCall call = Record("WriteFilePart", {PathOf(opened)}, count);
  const Fault kind = call.fault();
  done = 0;
  if (kind == Fault::Fail || opened == nullptr) return false;
  OpenFile& file = *opened;
  if (kind == Fault::Nothing) return true;
  FakeEntry* entry = EntryOf(handle);
  if (entry == nullptr) return false;
  std::int64_t taken = count;
  if (kind == Fault::ShortByOne) --taken;
  // Bytes are copied only from a pointer inside a mapped buffer of at most RealBufferLimit. For
  // any other pointer only the count moves, and the memory is not read.
  bool virtual_buffer = true;
  for (const auto& [buffer, capacity] : mapped_buffers) {
    if (from >= buffer && from < buffer + capacity) {
      virtual_buffer = capacity > RealBufferLimit;
    }
  }
  if (virtual_buffer) {
    // An unset length of -1 is raised to 0 first, so two writes of 100 give 100 and then 200.
    entry->virtual_length =
        std::max<std::int64_t>(entry->virtual_length, 0) + taken;
  } else {
    entry->bytes.append(from, static_cast<std::size_t>(taken));
  }
  file.position += taken;
  done = static_cast<std::uint32_t>(taken);
  return true;
}

bool FakePlatform::KeepDestinationFile(FileHandle handle,
                                       const PathText& path) {
  const OpenFile* file = Opened("KeepDestinationFile", handle, Use::Writing);
  const RecordedCall call = Record("KeepDestinationFile", {PathOf(file)});
  if (file == nullptr) return false;
  // Taken out before the erasures below, which end both the open file and its unnamed entry.
  const bool unnamed = file->unnamed;
  FakeEntry written = unnamed ? unnamed_.at(handle) : FakeEntry();
  // The handle is gone whatever the answer, so closing it after a failed keep is a misuse. A
  // failed keep of an unnamed destination leaves nothing new at the path.
  handles_.erase(handle);
  unnamed_.erase(handle);
  if (call.fault() != Fault::None) return false;
  if (!unnamed) return true;
  // Checked again because the directory or the path may have changed since the file was created.
  if (!CanMakeFileAt(path)) return false;
  // Replaces the entry stored at the path itself, so a link there gives way to the file and its
  // target is not written.
  files[Spelled(path)] = written;
  return true;
}

CopyAnswer FakePlatform::CopyWholeFile(FileHandle source, std::int64_t length,
                                       const PathText& path,
                                       FilePermissions permissions,
                                       CopyProgress* progress) {
  const RecordedCall call = Record("CopyWholeFile", {path}, permissions);
  if (Opened("CopyWholeFile", source, Use::Reading) == nullptr ||
      call.fault() != Fault::None) {
    return CopyAnswer::Failed;
  }
  if (!own_copy) return CopyAnswer::NotOffered;
  const FakeEntry* from = EntryOf(source);
  if (from == nullptr) return CopyAnswer::NotOffered;
  // The measured length is copied; a source that has since shrunk fails it.
  const bool held = from->virtual_length < 0;
  if (held && static_cast<std::int64_t>(from->bytes.size()) < length) {
    return CopyAnswer::Failed;
  }
  if (progress != nullptr) {
    for (const auto& [at, done] : copy_reports) {
      clock_milliseconds = at;
      progress->Copied(done);
    }
  }
  if (!CanMakeFileAt(path)) return CopyAnswer::Failed;
  FakeEntry shared =
      FileHolding(held ? from->bytes.substr(0, static_cast<std::size_t>(length))
                       : from->bytes);
  shared.virtual_length = from->virtual_length;
  shared.permissions = permissions;
  files[Spelled(path)] = shared;
  return CopyAnswer::Kept;
}

bool FakePlatform::CloseFile(FileHandle handle) {
  const OpenFile* file = Opened("CloseFile", handle, Use::Either);
  const RecordedCall call = Record("CloseFile", {PathOf(file)});
  if (file == nullptr) return false;
  // Released even when a fault makes the answer false, so a failed close must not be repeated. An
  // unnamed destination closed without being kept is dropped.
  handles_.erase(handle);
  unnamed_.erase(handle);
  return call.fault() == Fault::None;
}

// Not recorded, so it takes no position in the log and cannot be given a fault.
std::uint32_t FakePlatform::LargestTransferCount() { return largest_transfer; }

char* FakePlatform::MapBuffer(std::int64_t capacity) {
  const RecordedCall call = Record("MapBuffer", {}, capacity);
  if (call.fault() != Fault::None) return nullptr;
  if (capacity > memory_limit) return nullptr;
  char* buffer;
  if (capacity > RealBufferLimit) {
    // An address that nothing reads or writes: reads into it move counts only.
    static std::uintptr_t next_virtual = std::uintptr_t{1} << 46;
    buffer = reinterpret_cast<char*>(next_virtual);
    // Leaves a gap after each range, so virtual buffers never overlap and WriteFilePart can find
    // the buffer from an address inside it.
    next_virtual += static_cast<std::uintptr_t>(capacity) + 4096;
  } else {
    // The block lives as long as the fake, and its address holds when storage_ grows, because the
    // inner vectors are moved and not copied.
    storage_.emplace_back(static_cast<std::size_t>(capacity));
    buffer = storage_.back().data();
  }
  mapped_buffers[buffer] = capacity;
  return buffer;
}

bool FakePlatform::DiscardBufferPages(char* buffer, std::int64_t offset,
                                      std::int64_t count) {
  const RecordedCall call =
      Record("DiscardBufferPages", {std::to_string(offset)}, count);
  if (call.fault() != Fault::None) return false;
  const auto found = mapped_buffers.find(buffer);
  // The buffer must be the start of a mapping. Subtracting the count avoids an overflow in offset
  // plus count: in a buffer of 8192, offset 4096 with count 4096 passes, while count 4097 fails as
  // 4096 exceeds 4095.
  if (found == mapped_buffers.end() || offset < 0 || count <= 0 ||
      offset % 4096 != 0 || offset > found->second - count) {
    misuses.push_back(
        "pages discarded outside a mapped buffer or off a page: " +
        std::to_string(offset) + ", " + std::to_string(count));
    return false;
  }
  discarded_pages.emplace_back(offset, count);
  // A larger buffer has no memory to overwrite, so its discards are only listed.
  if (found->second <= RealBufferLimit) {
    std::memset(buffer + offset, DiscardedMark,
                static_cast<std::size_t>(count));
  }
  return true;
}

void FakePlatform::UnmapBuffer(char* buffer, std::int64_t capacity) {
  const RecordedCall call = Record("UnmapBuffer", {}, capacity);
  // Only the entry in the map goes, so a buffer never unmapped can be seen there. The capacity is
  // logged but not compared with the mapped one.
  mapped_buffers.erase(buffer);
}

bool FakePlatform::LaunchFile(const PathText& path) {
  const RecordedCall call = Record("LaunchFile", {path});
  if (call.fault() != Fault::None) return false;
  // The path is not looked up in files: the answer is the test's setting, whether or not a file
  // stands there.
  return open_accepted;
}

int FakePlatform::CaptureReturnAddresses(std::uintptr_t* into, int most) {
  const int count = std::min(most, captured_addresses);
  for (int i = 0; i < count; ++i) {
    // Three addresses come out as 0x401000, 0x401010 and 0x401020, the same on each run, so text
    // built from them can be compared exactly.
    into[i] = 0x401000 + static_cast<std::uintptr_t>(i) * 0x10;
  }
  return count;
}

void FakePlatform::EndProcess(std::uint32_t status) {
  const RecordedCall call = Record("EndProcess", {}, status);
  // Control returns to the caller here, so the flag is what lets Record report calls made
  // afterwards.
  ended = true;
  end_status = status;
}

}  // namespace copylaunch::test_support
