// The memory a large poll answer takes, from the first byte read to the act's answer posted: the peak RSS over
// the body's size, and what is still held once the answer is gone. Each case runs in a process of its own, so
// no case inherits another's peak; the server is another process, so its bytes are not counted.
// Cases: the text in a field the executor does not read, the text of a write in an act's arguments, and an
// argument that a coding act does not read.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "computer/code/coding.h"
#include "computer/computer.h"
#include "computer/executor/act_performer.h"
#include "computer/server/requests.h"
#include "computer/settings_changes.h"
#include "computer/works/works.h"
#include "support/test_app.h"
#include "computer/services.h"
#include "startup/services.h"

namespace {

using namespace dovrik;

enum Where : int { unread_field = 0, act_arguments = 1, coding_arguments = 2 };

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

// A request's head and as much of its body as its Content-Length says; false when the peer went away.
bool read_request(int fd) {
  std::string got;
  char buffer[65536];
  std::size_t head_end;
  while ((head_end = got.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  std::size_t length = 0;
  if (auto at = got.find("Content-Length: "); at != std::string::npos && at < head_end)
    length = std::stoul(got.substr(at + 16));
  for (std::size_t have = got.size() - head_end - 4; have < length;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
  }
  return true;
}

bool answer_small(int listener) {
  int fd = ::accept(listener, nullptr, nullptr);
  const std::string answered = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"acts\":[]}";
  bool ok = read_request(fd) && write_all(fd, answered.data(), answered.size());
  ::close(fd);
  return ok;
}

// A first poll with no acts; then the poll answer holding `text` bytes, made as it is sent; then, for an act,
// the act's answer is taken.
[[noreturn]] void serve(int listener, Where where, std::size_t text) {
  if (!answer_small(listener)) ::_exit(1);
  int fd = ::accept(listener, nullptr, nullptr);
  if (!read_request(fd)) ::_exit(1);
  const std::string before =
      where == act_arguments      ? R"({"acts":[{"call_id":"w1","nonce":"n1","name":"ComputerWriteFile",)"
                                    R"("arguments":{"path":"~/Docs/big.txt","text":")"
      : where == coding_arguments ? R"({"acts":[{"call_id":"c1","nonce":"n1","name":"CodeRead",)"
                                    R"("arguments":{"session":"s1","unread":")"
                                  : R"({"acts":[],"unread":")";
  const std::string after = where == unread_field ? R"("})" : R"("}}]})";
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(before.size() + text + after.size()) + "\r\n\r\n" + before;
  std::string chunk(1 << 20, 'x');
  bool ok = write_all(fd, reply.data(), reply.size());
  for (std::size_t left = text; ok && left > 0; left -= std::min(left, chunk.size()))
    ok = write_all(fd, chunk.data(), std::min(left, chunk.size()));
  ok = ok && write_all(fd, after.data(), after.size());
  ::close(fd);
  if (ok && where != unread_field) ok = answer_small(listener);
  ::_exit(ok ? 0 : 1);
}

struct Measured {
  double body = 0;
  double start = 0, peak = 0, held = 0;
  std::size_t acts = 0;
  bool ok = false;
};

// Reads the poll answer from the server at `base` and carries out its acts, in this process.
Measured poll_and_answer(const std::string& base) {
  Measured m;
  testing::TestApp t;
  auto works = std::make_shared<computer::works::Works>(t.clock);
  t.app->manage(works);
  t.app->manage(std::make_shared<computer::code::Coding>(t.computer, works));
  std::filesystem::create_directories(t.home.path() / "Docs");
  computer::add_folder(*t.computer, (t.home.path() / "Docs").string());
  computer::switch_on(*t.computer, t.home.path().string());
  auto services = std::make_shared<computer::Services>(startup::make_services(*t.computer));
  services->app = t.app->core();
  computer::executor::ActInputs inputs{&t.app->runtime(), t.computer, {{}, {base, "tok"}, "0.14.41"}, services};
  computer::server::ServerCall call;
  call.path = "/api/executor/acts";
  call.body_cap = computer::server::kPollBodyCap;

  // A running program has polled before: the client is set up before the count starts.
  if (auto first = computer::server::send_call(inputs.server.client, inputs.server.access, call); !first) return m;
  m.start = static_cast<double>(rss_now());
  {
    auto result = computer::server::send_call(inputs.server.client, inputs.server.access, call);
    if (!result) return m;
    m.body = static_cast<double>(result->body.size());
    auto answer = computer::server::take_poll_body(*result);
    m.acts = answer.acts.size();
    for (const auto& act : answer.acts) computer::executor::carry_out_act(inputs, act);
  }
  m.peak = static_cast<double>(rss_peak());
  m.held = static_cast<double>(rss_now());
  m.ok = true;
  return m;
}

// Runs one case in a fresh process beside a fresh server process.
Measured measure(Where where, std::size_t text) {
  Measured m;
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 3);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  pid_t server = ::fork();
  if (server == 0) serve(listener, where, text);
  ::close(listener);

  int out[2];
  if (::pipe(out) != 0) return m;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    Measured got = poll_and_answer("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    write_all(out[1], reinterpret_cast<const char*>(&got), sizeof got);
    ::_exit(0);
  }
  ::close(out[1]);
  std::size_t have = 0;
  for (ssize_t n; have < sizeof m && (n = ::read(out[0], reinterpret_cast<char*>(&m) + have, sizeof m - have)) > 0;)
    have += static_cast<std::size_t>(n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::waitpid(server, &status, 0);
  if (have != sizeof m || status != 0) m.ok = false;
  return m;
}

void BM_PollBodyMemory(benchmark::State& state) {
  const auto where = static_cast<Where>(state.range(0));
  const std::size_t text = static_cast<std::size_t>(state.range(1)) * 1'000'000;
  Measured m;
  for (auto _ : state) m = measure(where, text);
  if (!m.ok || m.body == 0) state.SkipWithError("the poll or its answer failed");
  else if (m.acts != (where == unread_field ? 0u : 1u)) state.SkipWithError("the acts did not arrive");
  state.SetLabel(where == act_arguments      ? "in a write's arguments"
                 : where == coding_arguments ? "in a coding act's arguments"
                                             : "in an unread field");
  state.counters["body_MB"] = m.body / 1e6;
  state.counters["peak_over_body"] = (m.peak - m.start) / m.body;
  state.counters["held_after_over_body"] = (m.held - m.start) / m.body;
}
BENCHMARK(BM_PollBodyMemory)
    ->ArgsProduct({{unread_field, act_arguments, coding_arguments}, {200, 500}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
