// Trashing and restoring one file while the desktop trash already holds N items that the agent trashed (so
// trashed.json holds as many pairs, up to its 500). Compare the times across N: they should stay flat. Then the
// same in a bin of 1,000 beside one of 10, as interleaved pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/clock.h"
#include "computer/computer.h"
#include "computer/files_for_good/trash_item.h"
#include "support/temp_home.h"
#include "computer/services.h"
#include "startup/services.h"

namespace {

using namespace dovrik;
namespace fs = std::filesystem;

struct Bench {
  testing::TempHome home;
  base::RealClock clock;
  computer::Computer computer{home.settings_file(), computer::Config{}, home.platform, clock};
  computer::Services services = startup::make_services(computer);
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

double median_of(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// One trash and one restore in a bin of 1,000 items beside the same in a bin of 10, the first of each pair turn
// about, so that both meet the same load of the machine: the medians of each and their ratios.
void BM_ThousandBesideTen(benchmark::State& state) {
  Bench small(10), large(1000);
  std::vector<double> trash[2], restore[2];
  int round = 0;
  auto timed = [](auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    bool done = work();
    return done ? std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() : -1;
  };
  for (auto _ : state) {
    const bool large_first = round++ % 2 == 1;
    for (bool is_large : {large_first, !large_first}) {
      Bench& b = is_large ? large : small;
      using namespace computer::files_for_good;
      double trashed =
          timed([&] { return trash_item(b.computer, b.services, b.folders, "~/Docs/notes.txt").has_value(); });
      double restored = timed([&] { return restore_item(b.computer, b.services, "~/Docs/notes.txt").has_value(); });
      if (trashed < 0 || restored < 0) {
        state.SkipWithError("trash or restore failed");
        return;
      }
      trash[is_large].push_back(trashed);
      restore[is_large].push_back(restored);
    }
  }
  state.counters["trash_10_us"] = median_of(trash[0]);
  state.counters["trash_1000_us"] = median_of(trash[1]);
  state.counters["trash_ratio"] = median_of(trash[1]) / median_of(trash[0]);
  state.counters["restore_10_us"] = median_of(restore[0]);
  state.counters["restore_1000_us"] = median_of(restore[1]);
  state.counters["restore_ratio"] = median_of(restore[1]) / median_of(restore[0]);
}
BENCHMARK(BM_ThousandBesideTen)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
