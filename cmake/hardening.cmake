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
if(COPYLAUNCH_STATIC)
  set(copylaunch_tool_link -static)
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
set(copylaunch_optimised_configs Release,RelWithDebInfo,MinSizeRel)
macro(copylaunch_fortify level)
  target_compile_options(copylaunch_hardening INTERFACE
    $<$<CONFIG:${copylaunch_optimised_configs}>:-U_FORTIFY_SOURCE>
    $<$<CONFIG:${copylaunch_optimised_configs}>:-D_FORTIFY_SOURCE=${level}>)
endmacro()

if(MINGW)
  # The mingw-w64 headers know _FORTIFY_SOURCE levels 1 and 2; their checks
  # and the stack canary live in libssp, which the static link takes whole.
  # Some libssp builds seed the canary through ADVAPI32, a fourth DLL, so a
  # probe is linked and its imports read before the flags are taken.
  if(NOT DEFINED COPYLAUNCH_HAVE_MINGW_SSP)
    set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/copylaunch-ssp-probe)
    file(WRITE ${probe_dir}/probe.cpp [[
#include <cstring>
int main(int argc, char** argv) {
  char name[16];
  std::strcpy(name, argv[argc - 1]);
  return name[0];
}
]])
    try_compile(probe_linked ${probe_dir}/build SOURCES ${probe_dir}/probe.cpp
      COMPILE_DEFINITIONS -O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong
      LINK_OPTIONS -static -static-libgcc -static-libstdc++ -fstack-protector-strong
      COPY_FILE ${probe_dir}/probe.exe)
    set(probe_dlls)
    if(probe_linked)
      execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${probe_dir}/probe.exe
        OUTPUT_VARIABLE probe_headers RESULT_VARIABLE probe_read)
      string(REGEX MATCHALL "DLL Name: [^\n]+" probe_dlls "${probe_headers}")
      string(REPLACE "DLL Name: " "" probe_dlls "${probe_dlls}")
      string(TOLOWER "${probe_dlls}" probe_dlls)
      list(REMOVE_ITEM probe_dlls kernel32.dll msvcrt.dll)
    endif()
    if(probe_linked AND probe_read EQUAL 0 AND probe_dlls STREQUAL "")
      set(COPYLAUNCH_HAVE_MINGW_SSP ON CACHE INTERNAL "libssp links statically with no further DLL")
    else()
      set(COPYLAUNCH_HAVE_MINGW_SSP OFF CACHE INTERNAL "libssp links statically with no further DLL")
      if(NOT probe_linked)
        set(probe_dlls "a static link that fails")
      endif()
      message(STATUS "copylaunch: libssp here needs ${probe_dlls}; the .exe is built without stack canaries and _FORTIFY_SOURCE, so that it imports only KERNEL32, msvcrt and SHELL32")
    endif()
  endif()
  if(COPYLAUNCH_HAVE_MINGW_SSP)
    copylaunch_fortify(2)
    target_compile_options(copylaunch_hardening INTERFACE -fstack-protector-strong)
    target_link_options(copylaunch_hardening INTERFACE -fstack-protector-strong)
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
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -pthread ${copylaunch_hardening_link})
check_cxx_source_runs([[
#include <atomic>
#include <cstdio>
#include <thread>
static std::atomic<int> counted{0};
int main() {
  std::thread worker([] { counted += 1; });
  worker.join();
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) return 1;
  std::fprintf(sink, "%d", counted.load());
  std::fclose(sink);
  return counted.load() == 1 ? 0 : 1;
}]] COPYLAUNCH_HAVE_STATIC_PIE)
cmake_pop_check_state()

if(COPYLAUNCH_STATIC)
  if(COPYLAUNCH_HAVE_STATIC_PIE)
    set(copylaunch_tool_link -static-pie)
    set(copylaunch_link_mode static-pie)
  else()
    message(STATUS "copylaunch: -static-pie does not link and run here; falling back to -static (no address randomisation)")
  endif()
else()
  set(copylaunch_tool_link -pie)
  set(copylaunch_link_mode pie)
endif()
