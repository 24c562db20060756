// The drawn program beside a bare GTK window with one WebKitGTK web view showing the same start page (the
// anchor, bench/anchor/bare_web_view.cpp): the time from exec to the page drawn on a display of the bench's
// own, and the resident memory of each with its web processes, as ratios to the anchor; and the program's
// resident memory without a display.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "support/program_process.h"
#include "support/screen_picture.h"
#include "support/temp_home.h"
#include "support/x_display.h"

extern char** environ;

namespace {

using namespace dovrik;
using Clock = std::chrono::steady_clock;

std::filesystem::path beside(const std::string& name) {
  return std::filesystem::canonical("/proc/self/exe").parent_path() / name;
}

// Kilobytes resident of the process and every process under it (its web processes).
double tree_rss_kb(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream in(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    children[parent].push_back(pid);
  }
  double total = 0;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("VmRSS:")) total += std::stod(line.substr(6));
    for (pid_t child : children[pid]) todo.push_back(child);
  }
  return total;
}

struct Drawn {
  double seconds = 0;
  double rss_kb = 0;
};

// The mean of the iterations, so that the ratios are not those of one run's luck.
struct Mean {
  Drawn sum;
  int runs = 0;
  void add(const Drawn& d) {
    sum.seconds += d.seconds;
    sum.rss_kb += d.rss_kb;
    ++runs;
  }
  double seconds() const { return runs == 0 ? 0 : sum.seconds / runs; }
  double rss_kb() const { return runs == 0 ? 0 : sum.rss_kb / runs; }
};

// The window's area of the screen, as one number that changes whenever a pixel of it does.
std::size_t area_print(const testing::ScreenPicture& picture) {
  std::size_t print = 0;
  for (std::uint32_t y = 0; y < 860; ++y) {
    const char* row = reinterpret_cast<const char*>(picture.rgb.data()) + std::size_t(y) * picture.width * 3;
    print = print * 31 + std::hash<std::string_view>()(std::string_view(row, 1280 * 3));
  }
  return print;
}

// Watches the window's area from exec until it has shown something for 3 s, then weighs the program. The page
// counts as drawn at the first picture of the last unchanged run: an empty window mapped before the page
// draws is not the page.
bool await_drawn(const std::string& display, Clock::time_point started, Drawn& out, pid_t pid) {
  std::vector<std::pair<double, std::size_t>> seen;  // seconds since exec, the area's print
  std::optional<Clock::time_point> marked;
  for (;;) {
    auto at = Clock::now();
    if (at - started > std::chrono::seconds(60)) return false;
    if (marked && at - *marked > std::chrono::seconds(3)) break;
    if (auto picture = testing::take_screen_picture(display)) {
      seen.emplace_back(std::chrono::duration<double>(at - started).count(), area_print(*picture));
      if (!marked && picture->marked(0, 0, 1280, 860) > 2000) marked = at;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto first = seen.end() - 1;
  while (first != seen.begin() && (first - 1)->second == first->second) --first;
  out.seconds = first->first;
  out.rss_kb = tree_rss_kb(pid);
  return true;
}

struct Results {
  Mean program, anchor;
  double program_without_display_kb = 0;
};
Results results;

void BM_ProgramExecToPageDrawn(benchmark::State& state) {
  for (auto _ : state) {
    testing::XDisplay display;
    testing::TempHome home;
    auto started = Clock::now();
    testing::ProgramProcess program(beside("dovrik"), home.path(), {}, testing::ProgramProcess::Errors::file,
                                    {"DISPLAY=" + display.name()});
    Drawn drawn;
    if (!await_drawn(display.name(), started, drawn, program.pid())) {
      state.SkipWithError("the program's page was not drawn");
      return;
    }
    state.SetIterationTime(drawn.seconds);
    results.program.add(drawn);
    program.signal(SIGTERM);
    program.wait(std::chrono::seconds(10));
  }
  state.counters["rss_mib_with_web_processes"] = results.program.rss_kb() / 1024;
}
BENCHMARK(BM_ProgramExecToPageDrawn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AnchorExecToPageDrawn(benchmark::State& state) {
  auto page = beside("generated/index.html");
  for (auto _ : state) {
    testing::XDisplay display;
    std::string display_setting = "DISPLAY=" + display.name();
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (!std::string_view(*e).starts_with("DISPLAY=")) env.push_back(*e);
    env.push_back(display_setting.data());
    env.push_back(nullptr);
    std::string program = beside("bench_anchor_bare_web_view").string(), argument = page.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    auto started = Clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, env.data()) != 0) {
      state.SkipWithError("the anchor did not start");
      return;
    }
    Drawn drawn;
    bool ok = await_drawn(display.name(), started, drawn, pid);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    if (!ok) {
      state.SkipWithError("the anchor's page was not drawn");
      return;
    }
    state.SetIterationTime(drawn.seconds);
    results.anchor.add(drawn);
  }
  state.counters["rss_mib_with_web_processes"] = results.anchor.rss_kb() / 1024;
  if (results.program.seconds() > 0 && results.anchor.seconds() > 0) {
    state.counters["program_time_ratio"] = results.program.seconds() / results.anchor.seconds();
    state.counters["program_rss_ratio"] = results.program.rss_kb() / results.anchor.rss_kb();
  }
}
BENCHMARK(BM_AnchorExecToPageDrawn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ProgramWithoutDisplayResident(benchmark::State& state) {
  for (auto _ : state) {
    testing::TempHome home;
    testing::ProgramProcess program(beside("dovrik"), home.path(), {});
    if (!testing::eventually([&] { return std::filesystem::exists(testing::ProgramProcess::socket(home.path())); },
                             std::chrono::seconds(10))) {
      state.SkipWithError("the program did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    results.program_without_display_kb = tree_rss_kb(program.pid());
    program.signal(SIGTERM);
    program.wait(std::chrono::seconds(10));
  }
  state.counters["rss_mib"] = results.program_without_display_kb / 1024;
}
BENCHMARK(BM_ProgramWithoutDisplayResident)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
