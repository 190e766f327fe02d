# SPDX-License-Identifier: MIT
# The flags distributions build their programs with: bounds-checked libc
# calls, stack canaries, control-flow markers, a read-only relocation table,
# a non-executable stack, and a position-independent image the loader can
# place anywhere.
#
# Defines:
#   copylaunch_hardening      interface library for the tool's own code
#   copylaunch_tool_link      how the tool itself links on Linux: -static-pie
#                             where that links and runs, else -static; -pie
#                             when COPYLAUNCH_STATIC is off
#   copylaunch_link_mode      static-pie, static, pie or plain: what the
#                             executable checks expect of the Linux binary
include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)
include(CMakePushCheckState)

add_library(copylaunch_hardening INTERFACE)

# A static program whose threads wait on a condition variable, as the
# stream's do.
set(copylaunch_threads_probe [[
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
static std::mutex lock;
static std::condition_variable changed;
static int counted = 0;
int main() {
  std::thread worker([] {
    const std::lock_guard<std::mutex> held(lock);
    counted += 1;
    changed.notify_one();
  });
  {
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [] { return counted == 1; });
  }
  worker.join();
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) return 1;
  std::fprintf(sink, "%d", counted);
  std::fclose(sink);
  return counted == 1 ? 0 : 1;
}]])

# Before glibc 2.34 the thread calls are in a libpthread.a of their own, and
# libstdc++ names them weakly: a static link that takes only the members the
# tool names leaves std::condition_variable calling address 0. All of the
# archive is linked there.
#   copylaunch_static_threads  what a static link with threads adds
set(copylaunch_static_threads)
if(COPYLAUNCH_STATIC AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_FLAGS "-pthread")
  set(CMAKE_REQUIRED_LINK_OPTIONS -static -pthread)
  check_cxx_source_runs("${copylaunch_threads_probe}" COPYLAUNCH_STATIC_THREADS_RUN)
  if(NOT COPYLAUNCH_STATIC_THREADS_RUN)
    set(copylaunch_static_threads -Wl,--whole-archive -lpthread -Wl,--no-whole-archive)
    list(APPEND CMAKE_REQUIRED_LINK_OPTIONS ${copylaunch_static_threads})
    check_cxx_source_runs("${copylaunch_threads_probe}" COPYLAUNCH_WHOLE_LIBPTHREAD_RUNS)
    if(NOT COPYLAUNCH_WHOLE_LIBPTHREAD_RUNS)
      message(FATAL_ERROR "copylaunch: a static program with threads does not run "
        "here; configure with -DCOPYLAUNCH_STATIC=OFF")
    endif()
  endif()
  cmake_pop_check_state()
endif()

if(COPYLAUNCH_STATIC)
  set(copylaunch_tool_link -static ${copylaunch_static_threads})
  set(copylaunch_link_mode static)
else()
  set(copylaunch_tool_link)
  set(copylaunch_link_mode plain)
endif()

if(NOT COPYLAUNCH_HARDEN)
  return()
endif()

# glibc and mingw-w64 refuse _FORTIFY_SOURCE without optimisation, and a
# toolchain may define its own level first.
set(copylaunch_optimised
  "$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>")
macro(copylaunch_fortify level)
  target_compile_options(copylaunch_hardening INTERFACE
    $<${copylaunch_optimised}:-U_FORTIFY_SOURCE>
    $<${copylaunch_optimised}:-D_FORTIFY_SOURCE=${level}>)
endmacro()

if(MINGW)
  # The mingw-w64 headers know _FORTIFY_SOURCE levels 1 and 2. The canary's
  # guard and the failure path come from src/platform/windows_stack_guard.cpp
  # rather than libssp's ssp.o, which on some toolchains seeds the guard
  # through ADVAPI32, a fourth DLL. -fstack-protector stays off the link
  # line, where it would name libssp ahead of the tool's archive; libssp is
  # named after it instead, so the static link takes only the checked copies
  # (__memcpy_chk and the like), each a file of its own that calls __chk_fail.
  # Newer mingw-w64 runtimes carry those copies themselves, and their gcc may
  # come without libssp.
  copylaunch_fortify(2)
  target_compile_options(copylaunch_hardening INTERFACE -fstack-protector-strong)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libssp.a
    OUTPUT_VARIABLE copylaunch_libssp OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${copylaunch_libssp}")
    target_link_libraries(copylaunch_hardening INTERFACE ssp)
  endif()
  return()
endif()

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_FLAGS "-O2")
check_cxx_source_compiles([[
#if !defined(__has_builtin) || !__has_builtin(__builtin_dynamic_object_size)
#error no dynamic object sizes
#endif
int main() {}]] COPYLAUNCH_HAVE_FORTIFY_3)
cmake_pop_check_state()
if(COPYLAUNCH_HAVE_FORTIFY_3)
  copylaunch_fortify(3)
else()
  copylaunch_fortify(2)
endif()

target_compile_options(copylaunch_hardening INTERFACE -fstack-protector-strong)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  target_compile_options(copylaunch_hardening INTERFACE -fcf-protection)
endif()
set(copylaunch_hardening_link -Wl,-z,relro,-z,now,-z,noexecstack)
target_link_options(copylaunch_hardening INTERFACE ${copylaunch_hardening_link})

# A real link and run, threads included: a toolchain can accept -static-pie
# and still lack the self-relocating start files or a static libpthread.
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_FLAGS "-fPIE -pthread")
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -pthread ${copylaunch_static_threads}
  ${copylaunch_hardening_link})
check_cxx_source_runs("${copylaunch_threads_probe}" COPYLAUNCH_HAVE_STATIC_PIE)
cmake_pop_check_state()

if(COPYLAUNCH_STATIC)
  if(COPYLAUNCH_HAVE_STATIC_PIE)
    set(copylaunch_tool_link -static-pie ${copylaunch_static_threads})
    set(copylaunch_link_mode static-pie)
  else()
    message(STATUS "copylaunch: -static-pie does not link and run here; falling back to -static (no address randomisation)")
  endif()
else()
  set(copylaunch_tool_link -pie)
  set(copylaunch_link_mode pie)
endif()
