// Measuring a folder of 100,000 files before an erase, beside `du -s` of the same folder.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "computer/files_for_good/erase.h"
#include "platform/host/file_writes.h"
#include "support/temp_home.h"

#include "paired_ratio.h"

// Times measure_for_erase and a spawned `du -s` over one shared tree. Whichever benchmark runs
// first builds the tree through folder(), ahead of its timed loop, and a later one in the same
// process reuses it. Both give PairSide the name "measure", one as ours and the other as the
// anchor.
extern char** environ;

namespace {

using namespace dovrik;

// 100 folders of 1,000 one-byte files.
struct Folder {
  Folder() {
    for (int d = 0; d < 100; ++d) {
      auto sub = root() / ("d" + std::to_string(d));
      std::filesystem::create_directories(sub);
      for (int f = 0; f < 1000; ++f) std::ofstream(sub / ("f" + std::to_string(f) + ".txt")) << "x";
    }
  }
  std::filesystem::path root() const { return home.path() / "Many"; }
  testing::TempHome home;
  platform::host::HostFileWrites writes;
  base::RealClock clock;
};

Folder& folder() {
  static Folder f;
  return f;
}

void BM_MeasureForEraseOf100000(benchmark::State& state) {
  Folder& f = folder();
  // Read once, outside the timing; a failure here is reported by the check inside the loop.
  auto info = f.home.platform.files->info(f.root(), false);
  bench::PairSide side(state, "measure", bench::PairSide::Is::ours);
  for (auto _ : state) {
    // Opened anew in each pass, so the time to open the root counts as part of the measuring.
    auto opened = f.writes.open_folder(f.root());
    if (!opened || !info) {
      state.SkipWithError("the folder does not open");
      break;
    }
    auto m = computer::files_for_good::measure_for_erase(f.clock, *info, opened->get());
    // 100 folders times 1,000 files make 100,000; a measurement cut short would give a time for
    // less work than du does.
    if (m.files != 100'000 || m.cut_short) state.SkipWithError("not all counted");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_MeasureForEraseOf100000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DuOfTheSameFolder(benchmark::State& state) {
  Folder& f = folder();
  std::string root = f.root().string();
  bench::PairSide side(state, "measure", bench::PairSide::Is::anchor);
  for (auto _ : state) {
    std::vector<char*> argv = {const_cast<char*>("du"), const_cast<char*>("-s"), root.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 goes to /dev/null, so du's total does not mix with the benchmark's own output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int started = posix_spawnp(&pid, "du", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns an error number, and on failure there is no child to wait for.
    if (started != 0) {
      state.SkipWithError("du does not start");
      break;
    }
    int status = 0;
    // Waiting makes the iteration last until du has ended, and reaps the child.
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_DuOfTheSameFolder)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
