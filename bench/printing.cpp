// Printing a 50-page PDF to a CUPS scheduler of the bench's own, from the print to the printed file complete,
// beside `lp -d <queue>` of the same file to the same queue, turn about. Then the program's peak memory while it
// prints: of the upright PDF the queue takes as it is, and of the same pages lying on their side, which are drawn
// here and sent one at a time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "computer/printers/print_pages.h"
#include "platform/host/cups_printers.h"
#include "platform/host/pdf_pages.h"
#include "platform/host/pictures.h"
#include "support/picture_maker.h"
#include "support/private_cupsd.h"

namespace {

using namespace dovrik;
namespace fs = std::filesystem;

const fs::path kInputs = "/tmp/dovrik-bench-printing";
constexpr const char* kQueue = "Bench_Printer";

fs::path write(const std::string& name, const std::string& bytes) {
  fs::create_directories(kInputs);
  std::ofstream(kInputs / name, std::ios::binary) << bytes;
  return kInputs / name;
}

template <class Work>
double seconds_of(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The process's peak resident memory in KiB since the last reset.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Printing {
  testing::PrivateCupsd cupsd;
  std::shared_ptr<platform::Printers> printers;
  platform::host::PopplerPdfPages pdfs;
  platform::host::VipsPictures pictures;

  bool ready(benchmark::State& state) {
    if (!cupsd.why_not().empty() || !cupsd.add_queue(kQueue, "Bench Printer", true)) {
      state.SkipWithError(("no private cupsd: " + cupsd.why_not()).c_str());
      return false;
    }
    printers = platform::host::printers_on_first_use(cupsd.socket());
    return true;
  }
  bool print(const fs::path& pdf) {
    auto line = computer::printers::print_file({*printers, pdfs, pictures}, kQueue, pdf, pdf.filename().string());
    return line && cupsd.await_done(kQueue, std::chrono::minutes(5));
  }
  bool lp(const fs::path& pdf) {
    return cupsd.run({"lp", "-d", kQueue, pdf.string()}) == 0 && cupsd.await_done(kQueue, std::chrono::minutes(5));
  }
};

void BM_PrintFiftyPagesBesideLp(benchmark::State& state) {
  Printing printing;
  if (!printing.ready(state)) return;
  const fs::path pdf = write("fifty.pdf", testing::numbered_pdf(50));
  double ours = 0, theirs = 0;
  int rounds = 0;
  for (auto _ : state) {
    const bool first = rounds % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == first) ours += seconds_of([&] {
        if (!printing.print(pdf)) state.SkipWithError("the print failed");
      });
      else theirs += seconds_of([&] {
        if (!printing.lp(pdf)) state.SkipWithError("lp failed");
      });
    }
    ++rounds;
  }
  state.counters["print_s"] = ours / rounds;
  state.counters["lp_s"] = theirs / rounds;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_PrintFiftyPagesBesideLp)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_PeakMemoryWhilePrinting(benchmark::State& state) {
  Printing printing;
  if (!printing.ready(state)) return;
  const fs::path upright = write("fifty.pdf", testing::numbered_pdf(50));
  const fs::path lying = write("fifty-lying.pdf", testing::numbered_pdf(50, 842, 595));
  // The modules and their libraries are loaded before the peak is taken.
  (void)printing.print(write("one.pdf", testing::numbered_pdf(1, 842, 595)));
  long as_it_is = 0, drawn = 0;
  for (auto _ : state) {
    const long base = resident_kib();
    reset_peak();
    if (!printing.print(upright)) state.SkipWithError("the print failed");
    as_it_is = std::max(as_it_is, peak_kib() - base);
    reset_peak();
    if (!printing.print(lying)) state.SkipWithError("the print failed");
    drawn = std::max(drawn, peak_kib() - base);
  }
  state.counters["as_it_is_peak_MiB"] = as_it_is / 1024.0;
  state.counters["drawn_peak_MiB"] = drawn / 1024.0;
  // One page drawn at 2400 pixels on its longer side, as red, green, blue and alpha.
  state.counters["one_page_MiB"] = 2400.0 * (2400.0 * 595 / 842) * 4 / (1024 * 1024);
}
BENCHMARK(BM_PeakMemoryWhilePrinting)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
