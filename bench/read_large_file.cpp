// ComputerReadFile of a 256 MiB file of no words, through the act runner, beside `sha256sum` of the same file;
// rounds of the two taken in turn. A file left alone is read in one pass, as the command reads it (argument 1);
// one written a moment before each round is read twice and the passes compared, as every file was before
// (argument 0).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/digest.h"
#include "computer/computer.h"
#include "computer/executor/act_performer.h"
#include "computer/road/answers.h"
#include "computer/road/held_facts.h"
#include "computer/services.h"
#include "computer/settings_changes.h"
#include "support/temp_home.h"
#include "startup/services.h"

extern char** environ;

namespace {

using namespace dovrik;
using Steady = std::chrono::steady_clock;

// The command's own output goes nowhere, so that only its work is timed.
bool run_quietly(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_ReadLargeFileBesideSha256sum(benchmark::State& state) {
  testing::TempHome home;
  base::RealClock clock;
  auto machine = computer::open_computer(home.platform, clock);
  computer::Services services = startup::make_services(*machine);
  computer::switch_on(*machine, home.path().string());
  const std::filesystem::path file = home.path() / "Docs" / "disk.img";
  std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary);
    std::string block = base::random_bytes(1 << 20);
    block[0] = '\0';
    for (std::uint64_t i = 0; i < computer::road::kMaxHashedBytes / block.size(); ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // A file written a moment ago is read twice, whatever its record says.
  std::this_thread::sleep_for(computer::road::kSettle + std::chrono::seconds(1));
  const base::Json act{{"name", "ComputerReadFile"}, {"arguments", {{"path", file.string()}}}};
  const bool left_alone = state.range(0) == 1;
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    if (!left_alone) std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now());
    Steady::time_point start = Steady::now();
    base::Json answer = computer::executor::run_act(*machine, services, act);
    ours.push_back(std::chrono::duration<double>(Steady::now() - start).count());
    if (!answer.value("note", std::string()).contains("holds no words")) state.SkipWithError("not answered");
    start = Steady::now();
    if (!run_quietly({"sha256sum", file.string()})) state.SkipWithError("sha256sum failed");
    theirs.push_back(std::chrono::duration<double>(Steady::now() - start).count());
  }
  std::filesystem::remove(file);
  state.counters["ours_ms"] = median(ours) * 1e3;
  state.counters["sha256sum_ms"] = median(theirs) * 1e3;
  state.counters["ratio"] = median(ours) / median(theirs);
}
BENCHMARK(BM_ReadLargeFileBesideSha256sum)->Arg(0)->Arg(1)->Iterations(9)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
