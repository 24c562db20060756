// Copies and whole writes beside the system's own tools, each pair timed in one run: ComputerCopy of a folder tree
// against `cp -r` followed by `sync`, and a 1 MiB ComputerWriteFile (its poll answer read, the act run) against
// `dd conv=fsync` of the same size.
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
#include "computer/executor/act_performer.h"
#include "computer/computer.h"
#include "computer/server/requests.h"
#include "computer/settings_changes.h"
#include "support/temp_home.h"
#include "computer/services.h"

extern char** environ;

namespace {

using namespace dovrik;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

struct Home {
  testing::TempHome home;
  base::RealClock clock;
  std::shared_ptr<computer::Computer> computer = computer::open_computer(home.platform, clock);
  computer::Services services = computer::make_services(*computer);
  Home() { computer::switch_on(*computer, home.path().string()); }
};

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

// `files` files in folders of 100, 4 KiB to 396 KiB each (about 200 KiB on average).
std::uint64_t make_tree(const fs::path& root, int files) {
  std::uint64_t total = 0;
  std::string block(4096, 'd');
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

void BM_CopyTreeBesideCp(benchmark::State& state) {
  Home h;
  const fs::path tree = h.home.path() / "Tree";
  const std::uint64_t bytes = make_tree(tree, static_cast<int>(state.range(0)));
  std::vector<double> ours, cp;
  int round = 0;
  for (auto _ : state) {
    ++round;
    run({"sync"});
    computer::road::Act act(base::Json{{"call_id", "c"},
                                       {"name", "ComputerCopy"},
                                       {"arguments",
                                        {{"from", tree.string()},
                                         {"to", (h.home.path() / ("Ours" + std::to_string(round))).string()}}}});
    ours.push_back(seconds_of([&] {
      base::Json answer = computer::executor::run_act(*h.computer, h.services, act);
      return answer.value("success", false);
    }));
    run({"sync"});
    const std::string theirs = (h.home.path() / ("Cp" + std::to_string(round))).string();
    cp.push_back(seconds_of([&] { return run({"cp", "-r", tree.string(), theirs}) && run({"sync"}); }));
    if (ours.back() < 0 || cp.back() < 0) state.SkipWithError("a copy failed");
    state.counters["ratio_" + std::to_string(round)] = ours.back() / cp.back();
  }
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["ours_s"] = median(ours);
  state.counters["cp_r_sync_s"] = median(cp);
  state.counters["ratio"] = median(ours) / median(cp);
}
// Rounds of ours and cp taken in turn, so that both meet the same state of the machine.
BENCHMARK(BM_CopyTreeBesideCp)->Arg(5000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WholeWriteBesideDd(benchmark::State& state) {
  Home h;
  const std::string text(1 << 20, 'w');
  fs::create_directories(h.home.path() / "Docs");
  std::vector<double> ours, dd;
  int round = 0;
  for (auto _ : state) {
    ++round;
    const std::string path = (h.home.path() / "Docs" / ("big" + std::to_string(round) + ".txt")).string();
    const std::string body = R"({"acts":[{"call_id":"w1","nonce":"n1","name":"ComputerWriteFile","arguments":{"path":")" +
                             path + R"(","text":")" + text + R"("}}]})";
    ours.push_back(seconds_of([&] {
      auto answer = computer::server::read_poll_answer(body);
      if (answer.acts.size() != 1) return false;
      return computer::executor::run_act(*h.computer, h.services, answer.acts[0]).value("success", false);
    }));
    const std::string theirs = "of=" + path + ".dd";
    dd.push_back(seconds_of(
        [&] { return run({"dd", "if=/dev/zero", theirs, "bs=1M", "count=1", "conv=fsync", "status=none"}); }));
    if (ours.back() < 0 || dd.back() < 0) state.SkipWithError("a write failed");
  }
  state.counters["ours_ms"] = median(ours) * 1e3;
  state.counters["dd_fsync_ms"] = median(dd) * 1e3;
  state.counters["ratio"] = median(ours) / median(dd);
}
BENCHMARK(BM_WholeWriteBesideDd)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
