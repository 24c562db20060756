// The tray task's cost: one tick with nothing changed (every 2 s at idle) and one pulse step while working
// (every 320 ms), against a tray that takes each picture. Idle cost per second = the quiet tick / 2 s; its anchor
// is one clock tick per second (10 ms of CPU per second at 100 Hz, 1 %). The pulse's cost per second is the pulse
// step / 320 ms; its anchor is 1 % of one core (10 ms per second).
// And the whole program at idle: started hidden with a display and a session bus whose watcher holds its tray
// icon, its CPU over 60 s in clock ticks per second, beside the same anchor of one tick per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "computer/computer.h"
#include "resident/resident.h"
#include "resident/tray_task.h"
#include "support/desktop_daemons.h"
#include "support/program_process.h"
#include "support/session_bus.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "support/x_display.h"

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

// User and system time of the process so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i < 14; ++i) fields >> field;
  long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

void BM_ProgramIdleWithTrayShown(benchmark::State& state) {
  for (auto _ : state) {
    testing::XDisplay display;
    testing::SessionBus bus;
    if (display.name().empty() || bus.address().empty()) {
      state.SkipWithError("no display or no session bus");
      return;
    }
    testing::TrayWatcher watcher(bus.address());
    testing::TempHome home;
    testing::ProgramProcess program(
        std::filesystem::canonical("/proc/self/exe").parent_path() / "dovrik", home.path(), {"--hidden"},
        testing::ProgramProcess::Errors::file,
        {"DISPLAY=" + display.name(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(program.pid()) + "-1";
    if (!watcher.serving() || !testing::await_bus_name(bus.address(), item, std::chrono::seconds(20))) {
      state.SkipWithError("the tray icon was not shown");
      return;
    }
    // Past the start and the first update check (20 s after it), so what is left is the idle program.
    std::this_thread::sleep_for(std::chrono::seconds(25));
    const long before = cpu_ticks(program.pid());
    std::this_thread::sleep_for(std::chrono::seconds(60));
    const long after = cpu_ticks(program.pid());
    if (before < 0 || after < 0 || !program.running()) {
      state.SkipWithError("the program ended");
      return;
    }
    const double per_second = static_cast<double>(after - before) / 60;
    // Against the anchor of one tick per second, the figure is its own ratio.
    state.counters["ticks_per_s"] = per_second;
    state.counters["clock_ticks_per_s"] = static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
}
BENCHMARK(BM_ProgramIdleWithTrayShown)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
