// ComputerFiles of a folder of 2,000 entries and ComputerReadFile of a 60 KB text file, through the act runner;
// the member's listing of the same folder.
#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "computer/member_files/list_files.h"
#include "computer/executor/act_performer.h"
#include "computer/computer.h"
#include "platform/host/file_info.h"
#include "support/temp_home.h"
#include "computer/services.h"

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
    services = computer::make_services(*computer);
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

void BM_ListFolderOf2000(benchmark::State& state) {
  Desk desk;
  for (int i = 0; i < 2000; ++i)
    desk.home.write("Docs/Many/file-" + std::to_string(i) + ".txt", std::string(static_cast<std::size_t>(i), 'x'));
  run(state, desk, {{"name", "ComputerFiles"}, {"arguments", {{"path", "~/Docs/Many"}}}});
}
BENCHMARK(BM_ListFolderOf2000)->Unit(benchmark::kMicrosecond);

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

}  // namespace

BENCHMARK_MAIN();
