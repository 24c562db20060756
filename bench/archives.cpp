// Unpacking an archive of 5,000 small files and packing the folder again, beside the system's unzip and zip
// on the same files.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/clock.h"
#include "computer/archive/archive_paths.h"
#include "computer/archive/archive_roads.h"
#include "computer/archive/pack_archive.h"
#include "computer/computer.h"
#include "computer/settings_changes.h"
#include "platform/host/programs.h"
#include "support/temp_home.h"
#include "support/zip_fixture.h"

#include "paired_ratio.h"

namespace {

using namespace dovrik;
namespace fs = std::filesystem;

// Members are built in the order they are declared: the computer needs the home and the clock, and
// the granted folder's path comes from the home. Each benchmark makes its own, so none sees
// another's files.
struct Bench {
  testing::TempHome home;
  base::RealClock clock;
  std::shared_ptr<computer::Computer> computer = computer::open_computer(home.platform, clock);
  std::vector<std::string> folders{(home.path() / "Work").string()};
  platform::host::SpawnPrograms programs;

  Bench() {
    fs::create_directories(home.path() / "Work");
    std::vector<testing::ZipEntrySpec> entries;
    // A hundred files go to each folder, which makes 50 folders: file 4321 becomes
    // many/d43/f4321.txt.
    for (int i = 0; i < 5000; ++i)
      entries.push_back({.name = "many/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt",
                         .data = "small file number " + std::to_string(i) + "\n"});
    testing::write_zip(home.path() / "Work/many.zip", entries);
  }
  // Removing a name that is not there is no error, so the first round can call this too.
  void clear(const std::string& name) { fs::remove_all(home.path() / "Work" / name); }
  // Waits for the program to end and throws when it could not be run or exits with anything but 0,
  // so a failed tool never passes for a fast one.
  void run(const std::string& program, const std::vector<std::string>& args) {
    auto done = platform::run_to_end(programs, program, args);
    if (!done || done->exit_code != 0) throw std::runtime_error(program + " failed");
  }
};

void BM_UnpackArchive(benchmark::State& state) {
  Bench b;
  bench::PairSide side(state, "unpack", bench::PairSide::Is::ours);
  for (auto _ : state) {
    // Clearing the last round's output stays out of the timing. Both the state and the pair's side
    // are paused around it, the side inside the state's pause.
    state.PauseTiming();
    side.pause();
    b.clear("out");
    side.resume();
    state.ResumeTiming();
    // Splitting the path is timed with the copying, as both are needed to unpack from a single
    // given path.
    auto split = computer::archive::split_archive_path(*b.computer, b.folders, "~/Work/many.zip");
    auto done = computer::archive::copy_out_of_archive(*b.computer, b.folders, **split, "~/Work/out");
    if (!done) state.SkipWithError(done.error().status().c_str());
  }
}

void BM_UnzipQuiet(benchmark::State& state) {
  Bench b;
  bench::PairSide side(state, "unpack", bench::PairSide::Is::anchor);
  for (auto _ : state) {
    state.PauseTiming();
    side.pause();
    b.clear("out");
    side.resume();
    state.ResumeTiming();
    // The time includes starting the process and waiting for its end.
    b.run("/usr/bin/unzip", {"-q", (b.home.path() / "Work/many.zip").string(), "-d", (b.home.path() / "Work/out").string()});
  }
}

void BM_PackFolder(benchmark::State& state) {
  Bench b;
  // The source folder is unpacked once, before the rounds begin. The entries all start with many/,
  // so the folder to pack is src/many.
  b.run("/usr/bin/unzip", {"-q", (b.home.path() / "Work/many.zip").string(), "-d", (b.home.path() / "Work/src").string()});
  bench::PairSide side(state, "pack", bench::PairSide::Is::ours);
  for (auto _ : state) {
    state.PauseTiming();
    side.pause();
    fs::remove(b.home.path() / "Work/again.zip");
    side.resume();
    state.ResumeTiming();
    auto done = computer::archive::pack_archive(*b.computer, b.folders, "~/Work/src/many", "~/Work/again.zip");
    if (!done) state.SkipWithError(done.error().status().c_str());
  }
}

void BM_ZipQuietRecursive(benchmark::State& state) {
  Bench b;
  b.run("/usr/bin/unzip", {"-q", (b.home.path() / "Work/many.zip").string(), "-d", (b.home.path() / "Work/src").string()});
  bench::PairSide side(state, "pack", bench::PairSide::Is::anchor);
  for (auto _ : state) {
    state.PauseTiming();
    side.pause();
    // Given an existing archive, zip would update it instead of writing a new one, so the last
    // round's file has to go first.
    fs::remove(b.home.path() / "Work/again.zip");
    side.resume();
    state.ResumeTiming();
    // zip names its entries as given, so it is run from the folder that holds the packed one.
    b.run("/usr/bin/env", {"-C", (b.home.path() / "Work/src").string(), "zip", "-qr", (b.home.path() / "Work/again.zip").string(), "many"});
  }
}

// Wall time is needed for a fair comparison: unzip and zip work in child processes, whose
// processor time does not count as this thread's.
BENCHMARK(BM_UnpackArchive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipQuiet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackFolder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZipQuietRecursive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
