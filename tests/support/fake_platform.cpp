// SPDX-License-Identifier: MIT
#include "support/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace copylaunch::testing {
namespace {

// Blocks above this size are handed out without memory behind them; only
// files with a virtual length may be read into them.
constexpr std::int64_t RealBlockLimit = std::int64_t{64} << 20;
// What a part of a block holds once given back.
constexpr unsigned char ReleasedMark = 0xD7;

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::int64_t LengthOf(const FakeEntry& entry) {
  return entry.virtual_length >= 0
             ? entry.virtual_length
             : static_cast<std::int64_t>(entry.bytes.size());
}

}  // namespace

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
  command_line_ = CommandLineBytes{true, std::move(line), {}};
}

void FakePlatform::SetArguments(std::vector<std::string> arguments) {
  command_line_ = CommandLineBytes{false, {}, std::move(arguments)};
}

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

std::size_t FakePlatform::CountOf(const std::string& name) const {
  return static_cast<std::size_t>(std::count_if(
      calls.begin(), calls.end(),
      [&name](const FakeCall& call) { return call.name == name; }));
}

RecordedCall FakePlatform::Record(
    std::string_view name, std::initializer_list<std::string_view> argument,
    std::int64_t count) {
  const RecordingHold hold;
  FakeCall call{std::string(name), {}, count};
  for (const std::string_view part : argument) call.argument += part;
  calls.push_back(call);
  const std::size_t position = calls.size() - 1;
  if (before_call) before_call(call, position);
  return RecordedCall(fault ? fault(call, position) : Fault::None);
}

std::string FakePlatform::Spelled(const PathText& path) const {
  const auto spelling = spellings.find(path);
  return spelling == spellings.end() ? path : spelling->second;
}

const FakeEntry* FakePlatform::Reached(const PathText& path) const {
  std::string at = Spelled(path);
  for (int hops = 0; hops < 8; ++hops) {
    const auto found = files.find(at);
    if (found == files.end()) return nullptr;
    if (found->second.is_link) {
      at = found->second.link_target;
      continue;
    }
    if (found->second.hard_link_of.empty()) return &found->second;
    const auto file = files.find(found->second.hard_link_of);
    return file == files.end() ? nullptr : &file->second;
  }
  return nullptr;
}

FakeEntry* FakePlatform::Reach(const PathText& path) {
  return const_cast<FakeEntry*>(Reached(path));
}

void FakePlatform::LatchAnsiCodePage() {
  const RecordedCall call = Record("LatchAnsiCodePage");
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
  const bool to_output = stream == StandardStream::Output;
  const std::string_view text(bytes, count);
  const RecordedCall call =
      Record("WriteStandard", {to_output ? "out:" : "err:", text});
  std::string& sink = to_output ? output : error;
  switch (call.fault()) {
    case Fault::None:
      sink += text;
      return true;
    case Fault::ShortByOne:
      sink += text.substr(0, count > 0 ? count - 1 : 0);
      return false;
    default:
      return false;
  }
}

bool FakePlatform::FileExistsAsFile(const PathText& path) {
  const RecordedCall call = Record("FileExistsAsFile", {path});
  if (call.fault() != Fault::None) return false;
  const FakeEntry* entry = Reach(path);
  return entry != nullptr && !entry->directory;
}

bool FakePlatform::RemoveFile(const PathText& path) {
  const RecordedCall call = Record("RemoveFile", {path});
  if (call.fault() != Fault::None) return false;
  auto found = files.find(Spelled(path));
  if (found == files.end() || found->second.directory) return false;
  int& refused = found->second.refused_deletions;
  if (refused != 0) {
    if (refused > 0) --refused;
    return false;
  }
  const auto file = files.find(found->second.hard_link_of);
  if (file != files.end()) --file->second.link_count;
  files.erase(found);
  return true;
}

void FakePlatform::PauseMilliseconds(std::uint32_t milliseconds) {
  const RecordedCall call = Record("PauseMilliseconds", {}, milliseconds);
}

bool FakePlatform::IdentifyFile(const PathText& path, FileIdentity& identity) {
  const RecordedCall call = Record("IdentifyFile", {path});
  if (call.fault() != Fault::None) return false;
  return Identify(path, true, identity);
}

bool FakePlatform::IdentifyEntry(const PathText& path, FileIdentity& identity) {
  const RecordedCall call = Record("IdentifyEntry", {path});
  if (call.fault() != Fault::None) return false;
  return Identify(path, false, identity);
}

bool FakePlatform::Identify(const PathText& path, bool follow_links,
                            FileIdentity& identity) {
  // Each path in the fake is an entry of its own once spelled as stored;
  // links are followed to the entry that finally holds the file.
  std::string entry_path = Spelled(path);
  auto found = files.find(entry_path);
  for (int hops = 0; follow_links && found != files.end() &&
                     found->second.is_link && hops < 8;
       ++hops) {
    entry_path = found->second.link_target;
    found = files.find(entry_path);
  }
  if (found == files.end() || (follow_links && found->second.is_link)) {
    return false;
  }
  const std::string file_path = found->second.hard_link_of.empty()
                                    ? entry_path
                                    : found->second.hard_link_of;
  const auto file = files.find(file_path);
  if (file == files.end()) return false;
  identity.folder_volume = 1;
  identity.folder_index = 1;
  identity.entry_name = entry_path;
  identity.volume = 1;
  identity.index =
      file->second.index != 0
          ? file->second.index
          : std::hash<std::string>{}(file_path) | (std::uint64_t{1} << 63);
  identity.link_count = file->second.link_count;
  return true;
}

bool FakePlatform::OpenSourceFile(const PathText& path, FileHandle& handle,
                                  FilePermissions& permissions) {
  const RecordedCall call = Record("OpenSourceFile", {path});
  if (call.fault() != Fault::None) return false;
  const FakeEntry* entry = Reach(path);
  if (entry == nullptr || entry->directory || entry->refuse_open) return false;
  handle = next_handle_++;
  handles_[handle] = OpenFile{path, false, 0};
  permissions = entry->permissions;
  return true;
}

bool FakePlatform::MeasureFileLength(FileHandle handle, std::int64_t& length) {
  const OpenFile& file = handles_.at(handle);
  const RecordedCall call = Record("MeasureFileLength", {file.path});
  if (call.fault() != Fault::None) return false;
  const FakeEntry* entry = Reach(file.path);
  if (entry == nullptr || entry->unmeasurable) return false;
  length = LengthOf(*entry);
  return true;
}

bool FakePlatform::ReadFilePart(FileHandle handle, char* into,
                                std::uint32_t count, std::uint32_t& done) {
  OpenFile& file = handles_.at(handle);
  const RecordedCall call = Record("ReadFilePart", {file.path}, count);
  const Fault kind = call.fault();
  done = 0;
  if (kind == Fault::Fail) return false;
  if (kind == Fault::Nothing) return true;
  const FakeEntry* entry = Reach(file.path);
  if (entry == nullptr) return false;
  const std::int64_t remaining = LengthOf(*entry) - file.position;
  std::int64_t delivered = std::min<std::int64_t>(count, remaining);
  if (kind == Fault::ShortByOne && delivered > 0) --delivered;
  if (entry->virtual_length < 0 && delivered > 0) {
    std::memcpy(into, entry->bytes.data() + file.position,
                static_cast<std::size_t>(delivered));
  }
  file.position += delivered;
  done = static_cast<std::uint32_t>(delivered);
  return true;
}

FakeEntry* FakePlatform::EntryOf(FileHandle handle) {
  const OpenFile& file = handles_.at(handle);
  if (file.unnamed) return &unnamed_.at(handle);
  return Reach(file.path);
}

bool FakePlatform::CanMakeFileAt(const PathText& path) {
  if (path.empty()) return false;
  const std::string parent = ParentOf(Spelled(path));
  if (!parent.empty()) {
    const FakeEntry* folder = Reach(parent);
    if (folder == nullptr || !folder->directory) return false;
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
  if (destination_named_on_placing) {
    handle = next_handle_++;
    handles_[handle] = OpenFile{path, true, 0, true};
    unnamed_[handle].permissions = permissions;
    return true;
  }
  FakeEntry* entry = Reach(path);
  if (entry == nullptr) {
    entry = &files[Spelled(path)];
    entry->permissions = permissions;
  }
  entry->bytes.clear();
  entry->virtual_length = -1;
  handle = next_handle_++;
  handles_[handle] = OpenFile{path, true, 0};
  return true;
}

bool FakePlatform::WriteFilePart(FileHandle handle, const char* from,
                                 std::uint32_t count, std::uint32_t& done) {
  OpenFile& file = handles_.at(handle);
  const RecordedCall call = Record("WriteFilePart", {file.path}, count);
  const Fault kind = call.fault();
  done = 0;
  if (kind == Fault::Fail) return false;
  if (kind == Fault::Nothing) return true;
  FakeEntry* entry = EntryOf(handle);
  if (entry == nullptr) return false;
  std::int64_t taken = count;
  if (kind == Fault::ShortByOne) --taken;
  bool virtual_block = true;
  for (const auto& [block, capacity] : live_blocks) {
    if (from >= block && from < block + capacity) {
      virtual_block = capacity > RealBlockLimit;
    }
  }
  if (virtual_block) {
    entry->virtual_length =
        std::max<std::int64_t>(entry->virtual_length, 0) + taken;
  } else {
    entry->bytes.append(from, static_cast<std::size_t>(taken));
  }
  file.position += taken;
  done = static_cast<std::uint32_t>(taken);
  return true;
}

bool FakePlatform::PlaceDestinationFile(FileHandle handle,
                                        const PathText& path) {
  const RecordedCall call =
      Record("PlaceDestinationFile", {handles_.at(handle).path});
  const bool unnamed = handles_.at(handle).unnamed;
  FakeEntry written = unnamed ? unnamed_.at(handle) : FakeEntry();
  handles_.erase(handle);
  unnamed_.erase(handle);
  if (call.fault() != Fault::None) return false;
  if (!unnamed) return true;
  if (!CanMakeFileAt(path)) return false;
  files[Spelled(path)] = written;
  return true;
}

CopyAnswer FakePlatform::CopyWholeFile(FileHandle source, std::int64_t length,
                                       const PathText& path,
                                       FilePermissions permissions) {
  const RecordedCall call = Record("CopyWholeFile", {path}, permissions);
  if (call.fault() != Fault::None) return CopyAnswer::Failed;
  if (!own_copy) return CopyAnswer::NotOffered;
  const FakeEntry* from = EntryOf(source);
  if (from == nullptr) return CopyAnswer::NotOffered;
  // The measured length is copied; a source that has since shrunk fails it.
  const bool held = from->virtual_length < 0;
  if (held && static_cast<std::int64_t>(from->bytes.size()) < length) {
    return CopyAnswer::Failed;
  }
  if (!CanMakeFileAt(path)) return CopyAnswer::Failed;
  FakeEntry shared =
      FileHolding(held ? from->bytes.substr(0, static_cast<std::size_t>(length))
                       : from->bytes);
  shared.virtual_length = from->virtual_length;
  shared.permissions = permissions;
  files[Spelled(path)] = shared;
  return CopyAnswer::Placed;
}

bool FakePlatform::CloseFile(FileHandle handle) {
  const RecordedCall call = Record("CloseFile", {handles_.at(handle).path});
  handles_.erase(handle);
  unnamed_.erase(handle);
  return call.fault() == Fault::None;
}

std::uint32_t FakePlatform::LargestTransferCount() { return largest_transfer; }

char* FakePlatform::AllocateBlock(std::int64_t capacity) {
  const RecordedCall call = Record("AllocateBlock", {}, capacity);
  if (call.fault() != Fault::None) return nullptr;
  if (capacity > memory_limit) return nullptr;
  char* block;
  if (capacity > RealBlockLimit) {
    // An address that nothing reads or writes: reads into it move counts only.
    static std::uintptr_t next_virtual = std::uintptr_t{1} << 46;
    block = reinterpret_cast<char*>(next_virtual);
    next_virtual += static_cast<std::uintptr_t>(capacity) + 4096;
  } else {
    storage_.emplace_back(static_cast<std::size_t>(capacity));
    block = storage_.back().data();
  }
  live_blocks[block] = capacity;
  return block;
}

bool FakePlatform::ReleaseBlockPart(char* block, std::int64_t offset,
                                    std::int64_t count) {
  const RecordedCall call =
      Record("ReleaseBlockPart", {std::to_string(offset)}, count);
  if (call.fault() != Fault::None) return false;
  const auto found = live_blocks.find(block);
  if (found == live_blocks.end() || offset < 0 || count <= 0 ||
      offset % 4096 != 0 || offset > found->second - count) {
    misuses.push_back("a part given back outside a live block or off a page: " +
                      std::to_string(offset) + ", " + std::to_string(count));
    return false;
  }
  released_parts.emplace_back(offset, count);
  if (found->second <= RealBlockLimit) {
    std::memset(block + offset, ReleasedMark, static_cast<std::size_t>(count));
  }
  return true;
}

void FakePlatform::ReleaseBlock(char* block, std::int64_t capacity) {
  const RecordedCall call = Record("ReleaseBlock", {}, capacity);
  live_blocks.erase(block);
}

bool FakePlatform::RequestOpen(const PathText& path) {
  const RecordedCall call = Record("RequestOpen", {path});
  if (call.fault() != Fault::None) return false;
  return open_accepted;
}

int FakePlatform::CaptureReturnAddresses(std::uintptr_t* into, int most) {
  const int count = std::min(most, captured_addresses);
  for (int i = 0; i < count; ++i) {
    into[i] = 0x401000 + static_cast<std::uintptr_t>(i) * 0x10;
  }
  return count;
}

void FakePlatform::EndProcess(std::uint32_t status) {
  const RecordedCall call = Record("EndProcess", {}, status);
  ended = true;
  end_status = status;
}

}  // namespace copylaunch::testing
