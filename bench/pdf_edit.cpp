// Turning one page of a 500-page PDF and setting one field, in memory, beside `qpdf --rotate=+90:1 in.pdf out.pdf`
// of the same file (timed as a whole process with /usr/bin/time; the file is written by BM_WriteBenchPdf).
#include <benchmark/benchmark.h>

#include <fstream>

#include "computer/pdf/pdf_pages.h"
#include "support/pdf_maker.h"

namespace {

using namespace dovrik;
using base::Json;

const std::string& bench_pdf() {
  static const std::string bytes = testing::form_pdf({}, 499);
  return bytes;
}

void BM_WriteBenchPdf(benchmark::State& state) {
  for (auto _ : state) {
    std::ofstream out("/tmp/dovrik-bench-500.pdf", std::ios::binary);
    out << bench_pdf();
  }
}
BENCHMARK(BM_WriteBenchPdf)->Iterations(1);

void BM_TurnOnePageOf500(benchmark::State& state) {
  std::vector<Json> steps = {Json{{"op", "rotate"}, {"pages", {1}}, {"by", 90}}};
  for (auto _ : state) {
    auto edited = computer::pdf::apply_pdf_edits(bench_pdf(), steps);
    if (!edited) state.SkipWithError("refused");
    benchmark::DoNotOptimize(edited);
  }
}
BENCHMARK(BM_TurnOnePageOf500)->Unit(benchmark::kMillisecond);

void BM_TurnOnePageAndSetOneFieldOf500(benchmark::State& state) {
  std::vector<Json> steps = {Json{{"op", "rotate"}, {"pages", {1}}, {"by", 90}},
                             Json{{"op", "field"}, {"name", "Name"}, {"value", "Kim Lee"}, {"old", ""}}};
  for (auto _ : state) {
    auto edited = computer::pdf::apply_pdf_edits(bench_pdf(), steps);
    if (!edited) state.SkipWithError("refused");
    benchmark::DoNotOptimize(edited);
  }
}
BENCHMARK(BM_TurnOnePageAndSetOneFieldOf500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
