// The tray task's cost: one tick with nothing changed (every 2 s at idle) and one pulse step while working
// (every 320 ms), against a tray that takes each picture. Idle cost per second = the quiet tick / 2 s; its anchor
// is one clock tick per second (10 ms of CPU per second at 100 Hz, 1 %). The pulse's cost per second is the pulse
// step / 320 ms; its anchor is 1 % of one core (10 ms per second).
#include <benchmark/benchmark.h>

#include <chrono>

#include "computer/computer.h"
#include "resident/resident.h"
#include "resident/tray_task.h"
#include "support/test_app.h"

namespace {

using namespace dovrik;

void BM_TrayQuietTick(benchmark::State& state) {
  testing::TestApp t;
  resident::load_resident_notes(*t.app);
  (void)t.app->tray().build({std::string(resident::kTrayId), {}, "dovrik", {}, {}, {}});
  resident::TrayShown shown;
  auto started = t.clock.now();
  resident::tray_tick(*t.app, shown, started);
  for (auto _ : state) benchmark::DoNotOptimize(resident::tray_tick(*t.app, shown, started));
  state.counters["ticks_per_s"] = 1.0 / std::chrono::duration<double>(resident::kQuietTick).count();
}
BENCHMARK(BM_TrayQuietTick)->Unit(benchmark::kMicrosecond);

void BM_TrayPulseStep(benchmark::State& state) {
  testing::TestApp t;
  resident::load_resident_notes(*t.app);
  (void)t.app->tray().build({std::string(resident::kTrayId), {}, "dovrik", {}, {}, {}});
  t.computer->running_acts = 1;
  resident::TrayShown shown;
  auto started = t.clock.now();
  for (auto _ : state) {
    // Each step is the next opacity of the pulse, so every tick draws and pushes a picture.
    t.clock.advance(resident::kPulseTick);
    benchmark::DoNotOptimize(resident::tray_tick(*t.app, shown, started));
  }
  state.counters["ticks_per_s"] = 1.0 / std::chrono::duration<double>(resident::kPulseTick).count();
}
BENCHMARK(BM_TrayPulseStep)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
