// ComputerFiles over a folder of 2,000 entries and ComputerReadFile of a 60 KB text file, through the act runner;
// the member's listing of the same folder; ComputerFind by name over 20,000 entries beside `find -iname`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/clock.h"
#include "computer/member_files/list_files.h"
#include "computer/executor/act_performer.h"
#include "computer/computer.h"
#include "platform/host/file_info.h"
#include "platform/host/programs.h"
#include "support/temp_home.h"
#include "computer/services.h"
#include "startup/services.h"

namespace {

using namespace dovrik;

struct Desk {
  Desk() {
    platform::Platform platform = home.platform;
    platform.files = std::make_shared<platform::host::HostFileInformation>();
    computer::Config config;
    config.enabled = true;
    config.folders = {(home.path() / "Docs").string()};
    computer = std::make_unique<computer::Computer>(home.settings_file(), config, platform, clock);
    services = startup::make_services(*computer);
  }
  testing::TempHome home;
  base::RealClock clock;
  std::unique_ptr<computer::Computer> computer;
  computer::Services services;
};

void run(benchmark::State& state, Desk& desk, const base::Json& act) {
  for (auto _ : state) {
    base::Json answer = computer::executor::run_act(*desk.computer, desk.services, act);
    if (!answer["success"].get<bool>()) state.SkipWithError(answer["receipt"].get<std::string>().c_str());
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}

// The act answers at most 500 items of a folder. Here 1,500 of the 2,000 entries are hidden, so it lists 500 only
// once it has read the last of the shown ones, wherever the system's order puts it: nearly every entry is read.
void BM_ListFolderOf2000(benchmark::State& state) {
  Desk desk;
  for (int i = 0; i < 2000; ++i)
    desk.home.write(fmt::format("Docs/Many/{}file-{}.txt", i < 1500 ? "." : "", i),
                    std::string(static_cast<std::size_t>(i), 'x'));
  base::Json act = {{"name", "ComputerFiles"}, {"arguments", {{"path", "~/Docs/Many"}}}};
  base::Json answer = computer::executor::run_act(*desk.computer, desk.services, act);
  if (answer["items"].size() != computer::member_files::kListedItems) {
    state.SkipWithError("the act did not list every entry it may show");
    return;
  }
  run(state, desk, act);
}
BENCHMARK(BM_ListFolderOf2000)->Unit(benchmark::kMicrosecond);

// The member's listing shows all 2,000 entries.
void BM_MemberListingOf2000(benchmark::State& state) {
  Desk desk;
  for (int i = 0; i < 2000; ++i) desk.home.write("Docs/Many/file-" + std::to_string(i) + ".txt", "x");
  auto folders = desk.computer->config_snapshot().folders;
  for (auto _ : state) {
    auto entries = computer::member_files::list_folder(*desk.computer, folders, "~/Docs/Many");
    if (!entries || entries->size() != 2000) state.SkipWithError("not listed");
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_MemberListingOf2000)->Unit(benchmark::kMillisecond);

void BM_ReadTextFileOf60KB(benchmark::State& state) {
  Desk desk;
  std::string line = "The quick brown fox jumps over the lazy dog, again and again.\n";
  std::string text;
  while (text.size() + line.size() <= 60'000) text += line;
  desk.home.write("Docs/notes.txt", text);
  run(state, desk, {{"name", "ComputerReadFile"}, {"arguments", {{"path", "~/Docs/notes.txt"}}}});
}
BENCHMARK(BM_ReadTextFileOf60KB)->Unit(benchmark::kMicrosecond);

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// 100 folders of 199 files, one of them named with the query: 20,000 entries, all walked. Each iteration runs the
// act and then its anchor `find <folder> -iname '*needle*'` as a whole process, so the pairs are interleaved; the
// iteration's time is the act's, and the counters give both medians and the median of the pairs' ratios.
void BM_FindByNameOf20000BesideFind(benchmark::State& state) {
  Desk desk;
  for (int f = 0; f < 100; ++f)
    for (int i = 0; i < 199; ++i)
      desk.home.write(f == 42 && i == 7 ? "Docs/Tree/folder-42/Quarterly-NEEDLE.txt"
                                        : fmt::format("Docs/Tree/folder-{}/report-{}-{}.txt", f, f, i),
                      "");
  base::Json act = {{"name", "ComputerFind"},
                    {"arguments", {{"path", "~/Docs/Tree"}, {"query", "needle"}, {"by", "name"}}}};
  platform::host::SpawnPrograms programs;
  platform::ProgramRun find;
  find.program = "/usr/bin/find";
  find.arguments = {(desk.home.path() / "Docs/Tree").string(), "-iname", "*needle*"};
  using Steady = std::chrono::steady_clock;
  auto ms_since = [](Steady::time_point from) {
    return std::chrono::duration<double, std::milli>(Steady::now() - from).count();
  };
  std::vector<double> acts, anchors, ratios;
  for (auto _ : state) {
    Steady::time_point start = Steady::now();
    base::Json answer = computer::executor::run_act(*desk.computer, desk.services, act);
    double act_ms = ms_since(start);
    if (answer["items"].size() != 1 || !answer["receipt"].get<std::string>().ends_with("through 20000 files.")) {
      state.SkipWithError(answer["receipt"].get<std::string>().c_str());
      break;
    }
    start = Steady::now();
    auto child = programs.start(find);
    if (!child) {
      state.SkipWithError(child.error().sentence.c_str());
      break;
    }
    auto end = (*child)->wait_end();
    (*child)->reap();
    double anchor_ms = ms_since(start);
    if (!end || end->exit_code != 0) {
      state.SkipWithError("find failed");
      break;
    }
    state.SetIterationTime(act_ms / 1000);
    acts.push_back(act_ms);
    anchors.push_back(anchor_ms);
    ratios.push_back(act_ms / anchor_ms);
  }
  if (ratios.empty()) return;
  state.counters["act_ms"] = median(acts);
  state.counters["find_ms"] = median(anchors);
  state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_FindByNameOf20000BesideFind)->UseManualTime()->MinTime(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
