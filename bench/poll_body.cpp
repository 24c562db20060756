// The memory that reading and parsing one large poll answer holds: peak RSS over the body's size, and what is
// still held once the answer was taken. The server is a child process, so its bytes are not counted.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "computer/executor/requests.h"

namespace {

using namespace dovrik;

std::size_t rss_now() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  int got = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return got == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

std::size_t rss_peak() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<std::size_t>(u.ru_maxrss) * 1024;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One poll answer holding one write of `text` bytes, made as it is sent.
[[noreturn]] void serve_once(int listener, std::size_t text) {
  int fd = ::accept(listener, nullptr, nullptr);
  char head[4096];
  std::string got;
  while (got.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::read(fd, head, sizeof head);
    if (n <= 0) ::_exit(1);
    got.append(head, static_cast<std::size_t>(n));
  }
  const std::string before =
      R"({"acts":[{"call_id":"w1","nonce":"n1","name":"ComputerWriteFile","arguments":{"path":"~/Docs/big.txt","text":")";
  const std::string after = R"("}}]})";
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(before.size() + text + after.size()) + "\r\n\r\n" + before;
  std::string chunk(1 << 20, 'x');
  bool ok = write_all(fd, reply.data(), reply.size());
  for (std::size_t left = text; ok && left > 0; left -= std::min(left, chunk.size()))
    ok = write_all(fd, chunk.data(), std::min(left, chunk.size()));
  ok = ok && write_all(fd, after.data(), after.size());
  ::close(fd);
  ::_exit(ok ? 0 : 1);
}

void BM_PollBodyMemory(benchmark::State& state) {
  const std::size_t text = static_cast<std::size_t>(state.range(0)) * 1'000'000;
  double peak_ratio = 0, held_ratio = 0, body = 0;
  for (auto _ : state) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    pid_t server = ::fork();
    if (server == 0) serve_once(listener, text);
    ::close(listener);

    computer::executor::Client client;
    computer::executor::ServerAccess access{"http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "tok"};
    computer::executor::ServerCall call;
    call.path = "/api/executor/acts";
    call.body_cap = computer::executor::kPollBodyCap;
    const std::size_t start = rss_now();
    std::size_t acts = 0;
    {
      auto result = computer::executor::send_call(client, access, call);
      if (!result) {
        state.SkipWithError("the poll failed");
        break;
      }
      body = static_cast<double>(result->body.size());
      auto answer = computer::executor::take_poll_body(*result);
      acts = answer.acts.size();
    }
    const std::size_t peak = rss_peak();
    const std::size_t held = rss_now();
    int status = 0;
    ::waitpid(server, &status, 0);
    if (acts != 1) state.SkipWithError("the act did not arrive");
    peak_ratio = (static_cast<double>(peak) - static_cast<double>(start)) / body;
    held_ratio = (static_cast<double>(held) - static_cast<double>(start)) / body;
  }
  state.counters["body_MB"] = body / 1e6;
  state.counters["peak_over_body"] = peak_ratio;
  state.counters["held_after_over_body"] = held_ratio;
}
BENCHMARK(BM_PollBodyMemory)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
