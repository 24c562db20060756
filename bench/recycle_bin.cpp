// Trashing and restoring one file while the desktop trash already holds N items that the agent trashed (so
// trashed.json holds as many pairs, up to its 500). Compare the times across N: they should stay flat.
#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "computer/computer.h"
#include "computer/files_for_good/trash_item.h"
#include "support/temp_home.h"
#include "computer/services.h"

namespace {

using namespace dovrik;
namespace fs = std::filesystem;

struct Bench {
  testing::TempHome home;
  base::RealClock clock;
  computer::Computer computer{home.settings_file(), computer::Config{}, home.platform, clock};
  computer::Services services = computer::make_services(computer);
  std::vector<std::string> folders{(home.path() / "Docs").string()};

  explicit Bench(int already) {
    fs::create_directories(home.data_folder());
    for (int i = 0; i < already; ++i) {
      const std::string name = "Docs/old-" + std::to_string(i) + ".txt";
      home.write(name, "old");
      (void)computer::files_for_good::trash_item(computer, services, folders, "~/" + name);
    }
    home.write("Docs/notes.txt", "notes");
  }
};

void BM_TrashOneFile(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto trashed = computer::files_for_good::trash_item(b.computer, b.services, b.folders, "~/Docs/notes.txt");
    state.PauseTiming();
    if (!trashed || !computer::files_for_good::restore_item(b.computer, b.services, "~/Docs/notes.txt"))
      state.SkipWithError("trash or restore failed");
    state.ResumeTiming();
  }
}

void BM_RestoreOneFile(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    if (!computer::files_for_good::trash_item(b.computer, b.services, b.folders, "~/Docs/notes.txt"))
      state.SkipWithError("trash failed");
    state.ResumeTiming();
    if (!computer::files_for_good::restore_item(b.computer, b.services, "~/Docs/notes.txt"))
      state.SkipWithError("restore failed");
  }
}

BENCHMARK(BM_TrashOneFile)->Arg(0)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RestoreOneFile)->Arg(0)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
