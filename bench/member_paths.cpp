// Resolving an act's path six levels deep inside a granted folder, on the real file system.
#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "computer/road/member_paths.h"
#include "computer/computer.h"
#include "platform/host/file_info.h"
#include "support/temp_home.h"

namespace {

using namespace dovrik;

// Times resolve_member_path on a file that exists and on a name not yet there, both in the same
// deep folder. The home, the Computer and the granted folders are set up once, before the loop, so
// an iteration covers the resolving alone.
void BM_ResolveSixLevelsDeep(benchmark::State& state) {
  testing::TempHome home;
  home.write("Documents/Clients/2024/Acme/Contracts/Drafts/notes.txt", "n");
  platform::Platform platform = home.platform;
  platform.files = std::make_shared<platform::host::HostFileInformation>();
  base::RealClock clock;
  computer::Computer computer(home.settings_file(), computer::Config{}, platform, clock);
  // The folder that holds the path comes second, after one that does not match.
  std::vector<std::string> folders{(home.path() / "Pictures").string(), (home.path() / "Documents").string()};
  bool must_exist = state.range(0) != 0;
  std::string text = must_exist ? "~/Documents/Clients/2024/Acme/Contracts/Drafts/notes.txt"
                                : "~/Documents/Clients/2024/Acme/Contracts/Drafts/new.txt";
  for (auto _ : state) {
    auto resolved = computer::road::resolve_member_path(computer, folders, text, must_exist);
    if (!resolved) state.SkipWithError(resolved.error().status().c_str());
    benchmark::DoNotOptimize(resolved);
  }
  state.SetItemsProcessed(state.iterations());
}
// Argument 1 asks for notes.txt, which must exist; 0 asks for new.txt, which is never created.
BENCHMARK(BM_ResolveSixLevelsDeep)->ArgName("existing")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
