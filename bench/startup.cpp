// Start-up of a paired computer: from the start of the process (or of the shell, in this process) to the
// moment the poll loop is started.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <thread>

#include "base/clock.h"
#include "base/json.h"
#include "computer/computer.h"
#include "shell/app.h"
#include "startup/startup.h"
#include "support/fake_dialogs.h"
#include "support/fake_program_icon.h"
#include "support/fake_server.h"
#include "support/program_process.h"
#include "support/temp_home.h"
#include "support/test_app.h"

namespace {

using namespace dovrik;

void write_paired_settings(const testing::TempHome& home, const std::string& api) {
  home.write(".config/com.dovrik.desktop/computer.json",
             R"({"schema":1,"enabled":true,"folders":[],"never_apps":[],"pairing":{"token":"dk_bench","api":")" + api +
                 R"(","user":"ana"},"machine":"7d9c2b0e-4a51-4c8e-9f0a-2b6d1e3c5a77"})");
}

// The real program: until the poll loop's stand-in reports that it was started, or the server sees a poll.
// A fresh server each time, so no poll of an earlier start counts for this one.
void BM_ProcessStartToPolling(benchmark::State& state) {
  auto binary = std::filesystem::canonical("/proc/self/exe").parent_path() / "dovrik";
  for (auto _ : state) {
    testing::FakeServer server;
    testing::TempHome home;
    write_paired_settings(home, server.base());
    auto started = std::chrono::steady_clock::now();
    testing::ProgramProcess program(binary, home.path(), {});
    while (server.requests_to("GET", "/api/executor/acts").empty() &&
           program.error_output().find("Acts are not reached") == std::string::npos) {
      if (std::chrono::steady_clock::now() - started > std::chrono::seconds(10)) {
        state.SkipWithError("the program did not start polling");
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    program.signal(SIGTERM);
    program.wait();
  }
}
BENCHMARK(BM_ProcessStartToPolling)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// CPU seconds the process has used, from its own /proc record (user and system time).
double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The real program, paired with a server that holds its polls, once its first poll is held.
struct PollingProgram {
  testing::FakeServer server{true};
  testing::TempHome home;
  std::unique_ptr<testing::ProgramProcess> program;

  bool started(benchmark::State& state) {
    write_paired_settings(home, server.base());
    program = std::make_unique<testing::ProgramProcess>(
        std::filesystem::canonical("/proc/self/exe").parent_path() / "dovrik", home.path(), std::vector<std::string>{});
    if (server.await_held_polls(1)) return true;
    state.SkipWithError("the program did not start polling");
    return false;
  }
};

// The real program's own CPU time while its poll is held open with nothing to do (the server's is not counted).
void BM_IdlePoll(benchmark::State& state) {
  PollingProgram polling;
  if (!polling.started(state)) return;
  testing::ProgramProcess& program = *polling.program;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    double c0 = process_cpu_seconds(program.pid());
    auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    cpu += process_cpu_seconds(program.pid()) - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
  state.counters["cpu_s_per_idle_minute"] = wall > 0 ? cpu * 60 / wall : 0;
  program.signal(SIGTERM);
  program.wait();
}
BENCHMARK(BM_IdlePoll)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// A field of the process's status record ("VmRSS", "Threads"), as its leading number.
double status_field(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + ":")) return std::stod(line.substr(name.size() + 1));
  return 0;
}

// The real program given one poll answer of 1,000 acts: acts per second, then its threads and memory a minute
// later, beside what it had idle before.
void BM_ThousandActsThenAMinute(benchmark::State& state) {
  PollingProgram polling;
  if (!polling.started(state)) return;
  testing::FakeServer& server = polling.server;
  testing::ProgramProcess& program = *polling.program;
  const double idle_threads = status_field(program.pid(), "Threads");
  const double idle_rss = status_field(program.pid(), "VmRSS");
  const double idle_anon = status_field(program.pid(), "RssAnon");
  constexpr int kActs = 1000;
  double seconds = 0;
  for (auto _ : state) {
    base::Json acts = base::Json::array();
    for (int i = 0; i < kActs; ++i)
      acts.push_back({{"call_id", "b-" + std::to_string(i)}, {"nonce", "n"}, {"name", "Bogus"}});
    auto sent = std::chrono::steady_clock::now();
    server.queue_poll(testing::reply(200, base::to_compact(base::Json{{"acts", acts}})));
    if (!server.await_requests("POST", "/api/executor/acts/b-", kActs, std::chrono::seconds(60))) {
      state.SkipWithError("not every act was answered");
      return;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    state.SetIterationTime(seconds);
  }
  std::this_thread::sleep_for(std::chrono::seconds(60));
  state.counters["acts_per_s"] = seconds > 0 ? kActs / seconds : 0;
  state.counters["threads_idle"] = idle_threads;
  state.counters["threads_a_minute_later"] = status_field(program.pid(), "Threads");
  state.counters["rss_mib_idle"] = idle_rss / 1024;
  state.counters["rss_mib_a_minute_later"] = status_field(program.pid(), "VmRSS") / 1024;
  // The program's own memory, without the pages of the libraries it maps.
  state.counters["anon_mib_idle"] = idle_anon / 1024;
  state.counters["anon_mib_a_minute_later"] = status_field(program.pid(), "RssAnon") / 1024;
  program.signal(SIGTERM);
  program.wait();
}
BENCHMARK(BM_ThousandActsThenAMinute)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// In this process: building the shell and running the setup step (the Computer, the main window, the poll loop).
void BM_BuildAndSetup(benchmark::State& state) {
  base::RealClock clock;
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempHome home;
    write_paired_settings(home, "http://127.0.0.1:9");
    state.ResumeTiming();
    auto app = startup::make_builder().build(*context::app_context(testing::FakeProgramIcon{}),
                                             testing::test_services(home, clock,
                                                                    std::make_shared<testing::FakeDialogs>()),
                                             {"dovrik"});
    benchmark::DoNotOptimize(startup::setup(*app));
    state.PauseTiming();
    app->shutdown();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BuildAndSetup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
