// The first pull of a workspace of 10,000 files into its mounted folder, beside making the same 10,000 empty
// files in a plain folder; the program's peak memory is reported with it.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#include "base/clock.h"
#include "computer/finder/place_pull.h"
#include "computer/finder/places.h"
#include "platform/host/cloud_files.h"
#include "support/cloud_mount.h"
#include "support/fake_server.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace dovrik;
constexpr int kMany = 10'000;

// The listing and the plain folder both take their names from here, so the two benchmarks make the
// same files; 7 gives "Reports/file-7.txt".
std::string file_name(int i) { return "Reports/file-" + std::to_string(i) + ".txt"; }

// Each entry's values follow from i, so no two are alike: i = 0 gives "id-0", "b0" and size 1000,
// i = 9999 gives "id-9999", "b9999" and size 10999.
std::string big_listing() {
  std::string items;
  for (int i = 0; i < kMany; ++i) {
    if (!items.empty()) items += ',';
    items += R"({"id":"id-)" + std::to_string(i) + R"(","path":")" + file_name(i) +
             R"(","folder":false,"bytes":"b)" + std::to_string(i) + R"(","size":)" + std::to_string(1000 + i) +
             R"(,"modified":"2024-03-05T14:30:00Z"})";
  }
  return R"({"tag":"t1","items":[)" + items + "]}";
}

// The peak of the program's resident memory so far, in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The label is six characters long; stol skips the blanks after it and stops at the unit.
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}

void BM_FirstPull10000Files_Mount(benchmark::State& state) {
  if (!testing::CloudMountSession::fuse_here()) return state.SkipWithError("no FUSE on this machine");
  testing::FakeServer server;
  server.on("GET", "/api/executor/files", testing::reply(200, big_listing()));
  // Taken once the listing is built, so that cost is already in the baseline. The peak does not
  // fall between rounds, so the growth spans them all, with their untimed setup and teardown.
  long before = peak_kib();
  for (auto _ : state) {
    state.PauseTiming();
    auto home = std::make_unique<testing::TempHome>();
    auto clock = std::make_shared<base::FakeClock>();
    auto cloud = std::make_shared<platform::host::HostCloudFiles>(home->data_folder(), clock);
    home->platform.cloud_files = cloud;
    computer::Config config;
    config.pairing = computer::Pairing{"dk_test", server.base(), "ana"};
    auto computer = std::make_shared<computer::Computer>(home->settings_file(), config, home->platform, *clock);
    auto places = std::make_unique<computer::finder::Places>(home->data_folder(), computer);
    places->sync_places(base::Json::array({base::Json::object({{"id", "w1"}, {"name", "Plans"}})}));
    auto place = places->find("w1");
    state.ResumeTiming();
    auto pulled = computer::finder::pull_place(*places, *place);
    state.PauseTiming();
    if (!pulled) state.SkipWithError(pulled.error().sentence.c_str());
    // The order matters: the places go first, then both handles to the cloud files (the local one
    // and the platform's), then the computer. What is still mounted under the home is detached
    // before the home itself goes, and its path is needed until then.
    places.reset();
    cloud.reset();
    home->platform.cloud_files.reset();
    computer.reset();
    testing::detach_mounts_under(home->path());
    home.reset();
    // The timer must be running again when the loop comes round, because the next round opens with
    // PauseTiming().
    state.ResumeTiming();
  }
  state.counters["peak_kib"] = static_cast<double>(peak_kib());
  state.counters["peak_growth_kib"] = static_cast<double>(peak_kib() - before);
}
BENCHMARK(BM_FirstPull10000Files_Mount)->Unit(benchmark::kMillisecond)->Iterations(3);

// The anchor: the same names made as empty files in a plain folder.
void BM_FirstPull10000Files_PlainFolder(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto home = std::make_unique<testing::TempHome>();
    fs::path folder = home->path() / "plain";
    state.ResumeTiming();
    fs::create_directories(folder / "Reports");
    // Each stream is a temporary, so its file is created and closed before the next one is opened.
    for (int i = 0; i < kMany; ++i) std::ofstream(folder / file_name(i));
    state.PauseTiming();
    home.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstPull10000Files_PlainFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
