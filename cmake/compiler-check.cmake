# SPDX-License-Identifier: MIT
# The C++20 the code uses, tried before anything is built: a compiler
# without it ends the configuration with one sentence that names the oldest
# compilers known to build copylaunch, rather than with errors deep in a
# header. Tried on Debian 11: g++ 9 has no <span>, and clang 9 has no
# concepts, without which libstdc++ leaves std::span out; g++ 10 and
# clang 11 build it.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

cmake_push_check_state(RESET)
check_cxx_source_compiles([[
#include <span>
#include <string_view>
inline constexpr std::string_view Text = "ab";
int main() {
  const int values[] = {1, 2};
  const std::span<const int> view(values);
  return static_cast<int>(view.size() + Text.size()) - 4;
}]] COPYLAUNCH_HAVE_CXX20)
cmake_pop_check_state()
if(NOT COPYLAUNCH_HAVE_CXX20)
  message(FATAL_ERROR "copylaunch needs a C++20 compiler, g++ 10 or clang 11 or "
    "newer; this is ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
endif()
