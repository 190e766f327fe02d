// SPDX-License-Identifier: MIT
#include "platform/linux/destination_rules.h"

namespace copylaunch::linux_platform {
namespace {

constexpr std::string_view Prefix = ".copylaunch-";
constexpr std::size_t SuffixDigits = 12;
constexpr char Digits[] = "0123456789abcdef";

}  // namespace

std::string HiddenName(std::uint64_t bits) {
  std::string name(Prefix);
  for (std::size_t i = 0; i < SuffixDigits; ++i) {
    name += Digits[(bits >> (4 * i)) & 0xF];
  }
  return name;
}

bool IsHiddenName(std::string_view name) {
  if (name.size() != Prefix.size() + SuffixDigits ||
      name.substr(0, Prefix.size()) != Prefix) {
    return false;
  }
  for (const char digit : name.substr(Prefix.size())) {
    if (!((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool KeepsFilesAcrossPowerCuts(FileSystemKind kind) {
  return kind != FileSystemKind::Memory;
}

}  // namespace copylaunch::linux_platform
