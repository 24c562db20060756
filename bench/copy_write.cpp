// Copies and whole writes through the act road beside the system's own tools, each pair timed in one run: the
// act is queued as the fake server's poll answer and timed until its answer arrives at the server. ComputerCopy of
// a folder tree stands beside `cp -r` followed by `sync`, and a 1 MiB ComputerWriteFile beside `dd conv=fsync` of
// the same size. The rounds take ours and theirs in turn, so that both meet the same state of the machine.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/runtime.h"
#include "computer/computer.h"
#include "computer/executor/poll_loop.h"
#include "computer/services.h"
#include "computer/settings_changes.h"
#include "platform/host/file_info.h"
#include "support/fake_server.h"
#include "support/temp_home.h"
#include "startup/services.h"

extern char** environ;

namespace {

using namespace dovrik;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// The home's platform, looking at files as the program does.
platform::Platform as_the_program(const testing::TempHome& home) {
  platform::Platform platform = home.platform;
  platform.files = std::make_shared<platform::host::HostFileInformation>();
  return platform;
}

// The program's poll loop against the fake server, the home folder granted.
struct Road {
  testing::TempHome home;
  base::RealClock clock;
  std::shared_ptr<computer::Computer> computer = computer::open_computer(as_the_program(home), clock);
  base::Runtime runtime{clock};
  testing::FakeServer server{true};
  int acts = 0;

  Road() {
    computer::switch_on(*computer, home.path().string());
    computer::set_pairing(*computer, "tok", server.base(), "user");
    computer::executor::spawn_poll_acts(runtime, computer, "0.14.41",
                                        std::make_shared<computer::Services>(startup::make_services(*computer)));
    server.await_held_polls(1);
  }
  // Ends the loop first, so its kept connections close before the server waits for them.
  ~Road() { runtime.shutdown(); }

  // Seconds from the poll answer holding the act to the act's answer at the server; negative when the act did
  // not succeed. The answer goes as it is, not compressed: squeezing a megabyte is the server's time, not the
  // program's (the fake server would compress a body typed as JSON).
  double act(const std::string& name, const std::string& arguments) {
    const std::string call_id = "b" + std::to_string(++acts);
    std::string body = R"({"acts":[{"call_id":")" + call_id + R"(","nonce":"n","name":")" + name +
                       R"(","arguments":)" + arguments + "}]}";
    // A poll the program gave up on at its client's time-out (a tree is made or copied for longer) stays held by
    // the fake server and would take the act to a closed connection: every held poll is answered, and the act
    // goes to the fresh one that follows.
    last_answer = "no answer in time";
    server.forget_requests();
    server.release_polls();
    if (!server.await_requests("GET", "/api/executor/acts", 1, std::chrono::minutes(2))) return -1;
    server.await_held_polls(1);
    Steady::time_point sent = Steady::now();
    server.queue_poll(testing::reply(200, std::move(body), "application/octet-stream"));
    const std::string path = "/api/executor/acts/" + call_id;
    if (!server.await_requests("POST", path, 1, std::chrono::minutes(5))) return -1;
    auto answered = server.requests_to("POST", path);
    double seconds = std::chrono::duration<double>(answered.front().at - sent).count();
    last_answer = answered.front().body;
    bool done = last_answer.find(R"("success":true)") != std::string::npos;
    return done ? seconds : -1;
  }
  std::string last_answer;  // as the server received it, to tell why an act failed
};

std::string quoted(const std::string& text) { return base::to_compact(base::Json(text)); }

bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds_of(const std::function<bool()>& work) {
  Steady::time_point start = Steady::now();
  bool ok = work();
  double s = std::chrono::duration<double>(Steady::now() - start).count();
  return ok ? s : -1;
}

// `files` files in folders of 100, `block` to 97 × `block` bytes each.
std::uint64_t make_tree(const fs::path& root, int files, std::size_t block_size) {
  std::uint64_t total = 0;
  std::string block(block_size, 'd');
  for (int i = 0; i < files; ++i) {
    fs::path folder = root / ("part" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
    std::ofstream out(folder / ("file" + std::to_string(i) + ".bin"), std::ios::binary);
    for (int b = 0; b <= i % 97; ++b) {
      block[0] = static_cast<char>(i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      total += block.size();
    }
  }
  return total;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Args: the number of files, and the block in bytes (4096: about 200 KiB a file; 16: about 800 bytes).
void BM_CopyTreeBesideCp(benchmark::State& state) {
  Road road;
  const fs::path tree = road.home.path() / "Tree";
  const std::uint64_t bytes =
      make_tree(tree, static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  std::vector<double> ours, cp;
  int round = 0;
  for (auto _ : state) {
    ++round;
    run({"sync"});
    const std::string to = (road.home.path() / ("Ours" + std::to_string(round))).string();
    ours.push_back(road.act("ComputerCopy", R"({"from":)" + quoted(tree.string()) + R"(,"to":)" + quoted(to) + "}"));
    run({"sync"});
    const std::string theirs = (road.home.path() / ("Cp" + std::to_string(round))).string();
    cp.push_back(seconds_of([&] { return run({"cp", "-r", tree.string(), theirs}) && run({"sync"}); }));
    if (ours.back() < 0 || cp.back() < 0) {
      state.SkipWithError((ours.back() < 0 ? "ComputerCopy failed: " + road.last_answer : "cp -r failed").c_str());
      break;
    }
    state.counters["ratio_" + std::to_string(round)] = ours.back() / cp.back();
    state.PauseTiming();
    fs::remove_all(to);
    fs::remove_all(theirs);
    state.ResumeTiming();
  }
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["ours_s"] = median(ours);
  state.counters["cp_r_sync_s"] = median(cp);
  state.counters["ratio"] = median(ours) / median(cp);
}
BENCHMARK(BM_CopyTreeBesideCp)
    ->Args({5000, 4096})
    ->Args({50000, 16})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_WholeWriteBesideDd(benchmark::State& state) {
  Road road;
  const std::string text(1 << 20, 'w');
  fs::create_directories(road.home.path() / "Docs");
  std::vector<double> ours, dd;
  int round = 0;
  for (auto _ : state) {
    ++round;
    const std::string path = (road.home.path() / "Docs" / ("big" + std::to_string(round) + ".txt")).string();
    ours.push_back(road.act("ComputerWriteFile", R"({"path":)" + quoted(path) + R"(,"text":")" + text + R"("})"));
    const std::string theirs = "of=" + path + ".dd";
    dd.push_back(seconds_of(
        [&] { return run({"dd", "if=/dev/zero", theirs, "bs=1M", "count=1", "conv=fsync", "status=none"}); }));
    if (ours.back() < 0 || dd.back() < 0) {
      state.SkipWithError((ours.back() < 0 ? "ComputerWriteFile failed: " + road.last_answer : "dd failed").c_str());
      break;
    }
  }
  state.counters["ours_ms"] = median(ours) * 1e3;
  state.counters["dd_fsync_ms"] = median(dd) * 1e3;
  state.counters["ratio"] = median(ours) / median(dd);
}
BENCHMARK(BM_WholeWriteBesideDd)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
