// SPDX-License-Identifier: MIT
// The same job written the way a typical program would: standard streams, a
// vector for the bytes, and the system's opener started through the shell.
// The benchmark's baseline.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Deletes an existing destination, copies the source through one buffer as large as the file, and
// has the shell open the result. Each stage runs only if the one before it succeeded, and the exit
// code tells where the run stopped: 1 for the arguments or source, 2 for the deletion, 3 for the
// copy, 4 for the opener.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  const std::string source = argv[1];
  const std::string destination = argv[2];
  std::error_code error;
  if (!std::filesystem::is_regular_file(source, error)) {
    std::cout << "The specified source file is not found.\r\n" << std::flush;
    return 1;
  }
  if (std::filesystem::exists(destination, error)) {
    std::cout << "The dest file exists, try to delete it.\r\n" << std::flush;
  }
  int attempts = 0;
  while (std::filesystem::exists(destination, error) &&
         !std::filesystem::remove(destination, error)) {
    // The hundredth failed attempt gives up without sleeping again, so the waits add up to 99
    // times 100 ms, about 9.9 s.
    if (++attempts == 100) {
      std::cout << "Failed to delete existing dest file.\r\n" << std::flush;
      return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::cout << "The dest file has been deleted.\r\n" << std::flush;

  std::cout << "Coping source file to dest.\r\n" << std::flush;
  {
    // The streams and the buffer live only in this block, so the memory is released and the source
    // closed before the opener starts.
    std::ifstream in(source, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamsize length = in.tellg();
    in.seekg(0, std::ios::beg);
    std::vector<char> bytes(static_cast<std::size_t>(length));
    in.read(bytes.data(), length);
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), length);
    // Closed before the check, because closing flushes what is still buffered and a failure there
    // shows only in the stream's state. A short read likewise marks the input stream as failed.
    out.close();
    if (!in || !out) {
      std::cout << "Failed to copy source file to the dest.\r\n" << std::flush;
      return 3;
    }
  }

  std::cout << "Starting the dest.\r\n" << std::flush;
  if (std::system(("xdg-open " + ShellQuoted(destination)).c_str()) != 0) {
    std::cout << "Failed to start the dest.\r\n" << std::flush;
    return 4;
  }
  std::cout << "OK.\r\n" << std::flush;
  return 0;
}
