// Fetching a 200 MiB installer from an https server on 127.0.0.1: the program's fetch (streamed to its file,
// then digested and inspected) beside `curl -o` of the same file from the same server.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/clock.h"
#include "computer/computer.h"
#include "computer/programs/program_install.h"
#include "computer/works/works.h"
#include "support/pe_fixture.h"
#include "support/temp_home.h"
#include "support/tls_server.h"

#include "paired_ratio.h"

namespace {

using namespace dovrik;
constexpr std::size_t kSize = 200u << 20;

// Members are built in the order they are declared, and later ones use earlier ones: the computer
// needs the home and clock, the server the home's path, and the installs the computer, works and
// certificate. Keep that order when adding a member.
struct Setup {
  testing::TempHome home;
  base::RealClock clock;
  std::shared_ptr<computer::Computer> computer = computer::open_computer(home.platform, clock);
  testing::TlsServer server{home.path()};
  std::shared_ptr<computer::works::Works> works = std::make_shared<computer::works::Works>(clock);
  std::shared_ptr<computer::programs::ProgramInstalls> installs = std::make_shared<computer::programs::ProgramInstalls>(
      computer, works, computer::programs::DownloadOptions{.trusted = server.certificate()});
  Setup() {
    std::string body(kSize, '\0');
    // The body opens with the two-byte mark of a Windows executable; the rest stays zero bytes.
    body[0] = 'M';
    body[1] = 'Z';
    server.on("/big.exe", testing::TlsReply{200, std::move(body)});
  }
};

// Built on the first call and shared by both benchmarks. Each calls it before making its PairSide,
// so building the 200 MiB body stays out of the means.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_ProgramFetch200MiB(benchmark::State& state) {
  Setup& s = setup();
  bench::PairSide side(state, "fetch", bench::PairSide::Is::ours);
  for (auto _ : state) {
    // The work of the last round was forgotten, so each round fetches anew.
    std::string id = s.installs->start_program_fetch(computer::programs::HttpsSource{s.server.base() + "/big.exe"});
    // Waits until the work is gone or has left the Fetching state. Looking every 2 ms can add
    // about that much to a round.
    for (;;) {
      auto now = s.works->work_state(id);
      if (!now || !std::holds_alternative<computer::works::Fetching>(*now)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    s.installs->forget_program_work(id);
    s.installs->await_idle(std::chrono::seconds(60));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}
// Wall time is what counts here, since this thread mostly sleeps while the fetch runs.
BENCHMARK(BM_ProgramFetch200MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlOutput200MiB(benchmark::State& state) {
  Setup& s = setup();
  auto out = s.home.path() / "curl.out";
  // Registered after the fetch, so this side normally ends second and prints the ratio: means of
  // 0.9 s and 0.6 s would give 1.5.
  bench::PairSide side(state, "fetch", bench::PairSide::Is::anchor);
  for (auto _ : state) {
    auto run = testing::run_tool("/usr/bin/curl", {"-s", "--cacert", s.server.certificate().string(), "-o",
                                                   out.string(), s.server.base() + "/big.exe"});
    benchmark::DoNotOptimize(run);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}
BENCHMARK(BM_CurlOutput200MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
