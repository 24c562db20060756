// Reading an app's window of 500 controls beside a plain libatspi walk of the same tree, and the working frame's
// cost while it stands around a window that does not move.
#include <benchmark/benchmark.h>

#include <atspi/atspi.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/clock.h"
#include "computer/apps/controls.h"
#include "computer/frame/frame_registry.h"
#include "computer/frame/frame_thread.h"
#include "platform/host/automation.h"
#include "platform/host/frame_overlay.h"
#include "platform/host/running_apps.h"
#include "support/app_desktop.h"

namespace {

using namespace dovrik;
using Steady = std::chrono::steady_clock;

// The callable's result is thrown away, so each caller wraps what it measures in DoNotOptimize to
// keep the work from being removed.
double seconds_of(const std::function<void()>& f) {
  auto start = Steady::now();
  f();
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// The floor: the same breadth-first walk, straight on libatspi, each property asked once.
std::size_t direct_walk(std::uint32_t pid, const std::string& title) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* window = nullptr;
  // Both loops also stop once a window is held, so the first match of process and title wins and
  // no further application is asked.
  for (gint i = 0, n = atspi_accessible_get_child_count(desktop, nullptr); i < n && window == nullptr; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app != nullptr && atspi_accessible_get_process_id(app, nullptr) == pid) {
      for (gint j = 0, m = atspi_accessible_get_child_count(app, nullptr); j < m && window == nullptr; ++j) {
        AtspiAccessible* w = atspi_accessible_get_child_at_index(app, j, nullptr);
        gchar* name = atspi_accessible_get_name(w, nullptr);
        // The match keeps its reference until the walk ends; each window with another name, or
        // with none, gives its reference back at once.
        if (name != nullptr && title == name) window = w;
        else g_object_unref(w);
        g_free(name);
      }
    }
    if (app != nullptr) g_object_unref(app);
  }
  g_object_unref(desktop);
  if (window == nullptr) return 0;
  std::size_t listed = 0, examined = 0;
  std::deque<AtspiAccessible*> queue{window};
  std::vector<AtspiAccessible*> seen;
  // Two limits end the walk: 150 listed controls or 900 examined elements, whichever comes first.
  // In a window of 500 listed controls, the walk stops at the 150th or earlier, never reaching the
  // rest.
  while (!queue.empty() && listed < 150 && examined < 900) {
    AtspiAccessible* e = queue.front();
    queue.pop_front();
    // The limits are tested here too, since one parent can hold more children than they leave. The
    // child count is asked once per parent.
    for (gint i = 0, n = atspi_accessible_get_child_count(e, nullptr); i < n && listed < 150 && examined < 900; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(e, i, nullptr);
      if (child == nullptr) continue;
      ++examined;
      AtspiRole role = atspi_accessible_get_role(child, nullptr);
      if (role == ATSPI_ROLE_PUSH_BUTTON || role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT ||
          role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_LABEL) {
        // The name is fetched and freed unread: only the cost of asking for it matters here.
        g_free(atspi_accessible_get_name(child, nullptr));
        ++listed;
      }
      // Children are queued whatever their role, so containers are searched as well. The second
      // list keeps the pointers for the release below, because the queue forgets an element when
      // it is popped.
      queue.push_back(child);
      seen.push_back(child);
    }
  }
  for (auto* e : seen) g_object_unref(e);
  g_object_unref(window);
  return listed;
}

// Each round times one read by the program and then one direct walk of the same window, so both
// meet a similar load. Only the program's read is reported as the iteration's time; the walk shows
// up in the counters.
void BM_AppReadOfFiveHundredControls(benchmark::State& state) {
  testing::AppDesktop& desktop = testing::AppDesktop::get();
  if (!desktop.missing().empty()) {
    state.SkipWithError(desktop.missing().c_str());
    return;
  }
  testing::ProbeApp app(desktop, {"--buttons", "500", "--title", "Many"});
  auto windows = std::make_shared<platform::host::XcbAppWindows>(desktop.display());
  platform::host::ModuleAutomation automation(desktop.display());
  base::RealClock clock;
  atspi_init();
  // Asking for the session is part of the timed read, while the windows and automation objects are
  // made once outside it.
  auto ours = [&] {
    auto session = automation.session();
    computer::apps::ControlsAt at{*windows, *session, clock};
    benchmark::DoNotOptimize(computer::apps::read_control_tree(at, app.pid()));
  };
  ours();  // the module and the bus connection are made once per run
  std::vector<double> ratios;
  double ours_s = 0, walk_s = 0;
  for (auto _ : state) {
    double o = seconds_of(ours);
    double w = seconds_of([&] { benchmark::DoNotOptimize(direct_walk(app.pid(), "Many")); });
    ours_s += o;
    walk_s += w;
    // A read of 12 ms beside a walk of 10 ms gives 1.2; above 1 the program is slower than the
    // plain walk.
    ratios.push_back(o / w);
    state.SetIterationTime(o);
  }
  std::sort(ratios.begin(), ratios.end());
  // With nine rounds this is element 4, the true middle, so one slow round hardly moves it. The
  // two times below are means instead: 0.09 s over nine rounds gives 10 ms.
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.counters["walk_ms"] = 1000 * walk_s / static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1000 * ours_s / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AppReadOfFiveHundredControls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// The frame thread's processor time from /proc (the scheduler's count, in nanoseconds), in seconds.
double thread_cpu(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    std::getline(comm, n);
    // The kernel cuts thread names to 15 characters, so a longer name would never match here.
    if (n != name) continue;
    std::ifstream stat(task.path() / "schedstat");
    double on_cpu = 0;
    stat >> on_cpu;
    // The count is cumulative, so callers subtract two readings. When no thread has the name, the
    // result is 0.
    return on_cpu / 1e9;
  }
  return 0;
}

void BM_FrameAroundAStillWindow(benchmark::State& state) {
  testing::AppDesktop& desktop = testing::AppDesktop::get();
  if (!desktop.missing().empty()) {
    state.SkipWithError(desktop.missing().c_str());
    return;
  }
  testing::ProbeApp app(desktop);
  base::RealClock clock;
  computer::frame::FrameRegistry registry(clock);
  auto windows = std::make_shared<platform::host::XcbAppWindows>(desktop.display());
  platform::host::XcbFrameOverlay overlay(desktop.display(), windows);
  computer::frame::start_frame_thread(registry, overlay);
  registry.show_agent_working("N", "Ada Lovelace", app.pid(), false);
  // The wait also keeps the cost of the first drawing out of the counters.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // drawn and placed
  for (auto _ : state) {
    std::uint64_t drawn = overlay.drawings(), paints = overlay.paints();
    double cpu = thread_cpu("dovrik-frame");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The divisor is the length of the sleep in seconds and must change with it: 20 ms of
    // processor time over 2 s gives a share of 0.01.
    state.counters["cpu_share"] = (thread_cpu("dovrik-frame") - cpu) / 2.0;
    state.counters["redraws"] = static_cast<double>(overlay.drawings() - drawn);
    state.counters["follows_per_s"] = static_cast<double>(overlay.paints() - paints) / 2.0;
  }
}
// One iteration is enough, and the counters are assigned rather than summed, so further rounds
// would overwrite them. The reported time is mostly the sleep itself.
BENCHMARK(BM_FrameAroundAStillWindow)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
