// SPDX-License-Identifier: MIT
// A TCP relay on the loopback that holds every chunk for a fixed delay in
// each direction, so that a share mounted through it answers like one across
// a network.
//
// Usage: relay LISTEN_PORT TARGET_PORT DELAY_US WATCH_PID
//
// It listens on 127.0.0.1:LISTEN_PORT and forwards each connection to
// 127.0.0.1:TARGET_PORT, nowhere else. A chunk read at time t is written at
// t + DELAY_US while the next chunks are read meanwhile, so the delay is
// added latency and no cap on throughput. At most QueuedChunks chunks wait in
// each direction, which bounds the memory. It ends when the process WATCH_PID
// is gone (the benchmark), on SIGTERM, or after MaxLifetime.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t ChunkBytes = 256 * 1024;
constexpr std::size_t QueuedChunks = 64;
constexpr auto MaxLifetime = std::chrono::hours(3);

struct Chunk {
  Clock::time_point due;
  std::vector<char> bytes;  // empty: the sender has finished
};

class Queue {
 public:
  void Put(Chunk chunk) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return chunks_.size() < QueuedChunks; });
    chunks_.push_back(std::move(chunk));
    ready_.notify_one();
  }
  Chunk Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !chunks_.empty(); });
    Chunk chunk = std::move(chunks_.front());
    chunks_.pop_front();
    room_.notify_one();
    return chunk;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Chunk> chunks_;
};

bool WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t done = write(fd, bytes, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<std::size_t>(done);
  }
  return true;
}

// One direction: this thread reads, a second one writes each chunk when due.
// A writer that fails keeps taking chunks, so the reader never blocks on it.
void Pump(int from, int to, Clock::duration delay) {
  Queue queue;
  std::thread writer([&queue, to] {
    bool open = true;
    for (;;) {
      Chunk chunk = queue.Take();
      if (chunk.bytes.empty()) break;
      std::this_thread::sleep_until(chunk.due);
      if (open) open = WriteAll(to, chunk.bytes.data(), chunk.bytes.size());
    }
    shutdown(to, SHUT_WR);
  });
  for (;;) {
    std::vector<char> bytes(ChunkBytes);
    const ssize_t got = read(from, bytes.data(), bytes.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.resize(static_cast<std::size_t>(got));
    queue.Put({Clock::now() + delay, std::move(bytes)});
  }
  queue.Put({Clock::now(), {}});
  writer.join();
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void NoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void Serve(int client, int target_port, Clock::duration delay) {
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = Loopback(target_port);
  if (server < 0 || connect(server, reinterpret_cast<const sockaddr*>(&address),
                            sizeof address) != 0) {
    if (server >= 0) close(server);
    close(client);
    return;
  }
  NoDelay(client);
  NoDelay(server);
  std::thread back([server, client, delay] { Pump(server, client, delay); });
  Pump(client, server, delay);
  back.join();
  close(server);
  close(client);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: relay LISTEN_PORT TARGET_PORT DELAY_US WATCH_PID\n");
    return 2;
  }
  const int listen_port = std::atoi(argv[1]);
  const int target_port = std::atoi(argv[2]);
  const auto delay = std::chrono::microseconds(std::atol(argv[3]));
  const pid_t watch = static_cast<pid_t>(std::atol(argv[4]));
  signal(SIGPIPE, SIG_IGN);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = Loopback(listen_port);
  if (listener < 0 ||
      bind(listener, reinterpret_cast<const sockaddr*>(&address),
           sizeof address) != 0 ||
      listen(listener, 16) != 0) {
    std::perror("relay: cannot listen");
    return 1;
  }
  const Clock::time_point started = Clock::now();
  while (kill(watch, 0) == 0 && Clock::now() - started < MaxLifetime) {
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, 500) <= 0) continue;
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    std::thread(Serve, client, target_port, delay).detach();
  }
  return 0;
}
