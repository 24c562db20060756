// A font landing in the member's fonts folder and the fonts service telling fontconfig, beside its anchor: `cp`
// of the same font and `fc-cache` of the folder, in interleaved pairs. Both sides run fc-cache under this home's
// fontconfig settings, so neither touches the user's own cache.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "platform/fonts_folder.h"
#include "platform/host/programs.h"
#include "support/font_maker.h"
#include "support/temp_home.h"

namespace {

using namespace dovrik;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// Each iteration lands one font twice: first with copy_file and fonts_changed, then with cp and
// fc-cache as child processes. The font is removed and fonts_changed called again after each side,
// so both begin with a folder that lacks it. The first side's time becomes the iteration's time,
// while medians of both sides and of their ratios become counters. The median sorts its own copy
// and takes the upper middle of an even count, 3 for 1, 2, 3, 4; it needs at least one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool ran_well(const platform::Programs& programs, const fs::path& program, const std::vector<std::string>& args) {
  auto finished = platform::run_to_end(programs, program, args);
  // An empty result and a nonzero exit code both count as failure.
  return finished && finished->exit_code == 0;
}

void BM_FontLandsAndFontconfigIsToldBesideCpAndFcCache(benchmark::State& state) {
  testing::TempHome home;
  platform::host::SpawnPrograms programs;
  const fs::path fonts = *home.platform.fonts->user_fonts();
  const fs::path font = home.write("Downloads/Inter.ttf", testing::make_simple_font("Inter"));
  const fs::path landed = fonts / "Inter.ttf";
  const fs::path fc_cache = home.path() / ".test" / "fc-cache";
  fs::create_directories(fonts);
  // Called once before the loop, so the first timed call is not also the first one made on this
  // folder.
  home.platform.fonts->fonts_changed(fonts, landed);
  auto ms_since = [](Steady::time_point from) {
    return std::chrono::duration<double, std::milli>(Steady::now() - from).count();
  };
  std::vector<double> lands, anchors, ratios;
  for (auto _ : state) {
    Steady::time_point start = Steady::now();
    // copy_file fails when the target exists, which is why every pass ends with the font removed.
    fs::copy_file(font, landed);
    home.platform.fonts->fonts_changed(fonts, landed);
    double land_ms = ms_since(start);
    fs::remove(landed);
    // Runs after land_ms is taken and before the clock restarts, so neither side pays for it.
    home.platform.fonts->fonts_changed(fonts, landed);

    start = Steady::now();
    bool ran = ran_well(programs, "/bin/cp", {font.string(), landed.string()}) &&
               ran_well(programs, fc_cache, {fonts.string()});
    double anchor_ms = ms_since(start);
    // Comes before the check of ran, so the folder is restored on failure too; removing a file
    // that cp never made is no error.
    fs::remove(landed);
    home.platform.fonts->fonts_changed(fonts, landed);
    if (!ran) {
      state.SkipWithError("cp or fc-cache failed");
      break;
    }
    state.SetIterationTime(land_ms / 1000);
    lands.push_back(land_ms);
    anchors.push_back(anchor_ms);
    // 6 ms against 12 ms gives 0.5, so a value below 1 means the first side was faster.
    ratios.push_back(land_ms / anchor_ms);
  }
  // A failure in the first pair leaves the lists empty, and median cannot take an empty list.
  if (ratios.empty()) return;
  state.counters["land_ms"] = median(lands);
  state.counters["cp_fc_cache_ms"] = median(anchors);
  state.counters["ratio"] = median(ratios);
}
// Manual time keeps the anchor and the removals out of the reported time and out of the two-second
// minimum.
BENCHMARK(BM_FontLandsAndFontconfigIsToldBesideCpAndFcCache)
    ->UseManualTime()
    ->MinTime(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
