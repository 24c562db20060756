// ComputerEditFile of a 500-page PDF (one page turned; one field set) through the PDF edit act, beside the
// anchor `qpdf --rotate=+90:1 in.pdf out.pdf` of the same file run as a whole process in the same program.
// Both read and write the file; the act also checks the ledger, hashes the file and replaces it safely.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/clock.h"
#include "computer/road/answers.h"
#include "computer/road/ledger.h"
#include "computer/computer.h"
#include "computer/pdf/pdf_edit.h"
#include "platform/host/programs.h"
#include "support/pdf_maker.h"
#include "support/temp_home.h"

#include "paired_ratio.h"

namespace {

using namespace dovrik;
using base::Json;

// One form page and 499 plain pages, written once and read by the act as the agent would have.
struct Desk {
  Desk() {
    computer::Config config;
    config.enabled = true;
    config.folders = {(home.path() / "Docs").string()};
    computer = std::make_unique<computer::Computer>(home.settings_file(), config, home.platform, clock);
    home.write("Docs/in.pdf", testing::form_pdf({}, 499));
    auto path = (home.path() / "Docs/in.pdf").native();
    computer::road::note_file_seen(*computer, path,
                                   computer::road::file_facts(*home.platform.writes, home.path() / "Docs/in.pdf"));
  }
  void edit(benchmark::State& state, const Json& edits) {
    auto done = computer::pdf::edit_pdf(*computer, computer->config_snapshot().folders, "~/Docs/in.pdf",
                                        {{"edits", edits}});
    if (!done) state.SkipWithError(done.error().status().c_str());
  }
  testing::TempHome home;
  base::RealClock clock;
  std::unique_ptr<computer::Computer> computer;
};

void BM_QpdfRotateOnePageOf500(benchmark::State& state) {
  std::error_code error;
  if (!std::filesystem::is_regular_file("/usr/bin/qpdf", error)) {
    state.SkipWithError("skipped: the qpdf command is not installed here (scripts/setup installs it)");
    for (auto _ : state) {
    }
    return;
  }
  Desk desk;
  platform::host::SpawnPrograms programs;
  platform::ProgramRun run;
  run.program = "/usr/bin/qpdf";
  run.arguments = {"--rotate=+90:1", (desk.home.path() / "Docs/in.pdf").string(),
                   (desk.home.path() / "Docs/out.pdf").string()};
  bench::PairSide side(state, "rotate", bench::PairSide::Is::anchor);
  for (auto _ : state) {
    auto child = programs.start(run);
    if (!child) {
      state.SkipWithError(child.error().sentence.c_str());
      break;
    }
    auto end = (*child)->wait_end();
    (*child)->reap();
    if (!end || end->exit_code != 0) {
      state.SkipWithError("qpdf failed");
      break;
    }
  }
}
BENCHMARK(BM_QpdfRotateOnePageOf500)->Unit(benchmark::kMillisecond);

void BM_ActRotatesOnePageOf500(benchmark::State& state) {
  Desk desk;
  Json edits = Json::array({{{"op", "rotate_page"}, {"at", "page 1"}, {"by", 90}}});
  bench::PairSide side(state, "rotate", bench::PairSide::Is::ours);
  for (auto _ : state) desk.edit(state, edits);
}
BENCHMARK(BM_ActRotatesOnePageOf500)->Unit(benchmark::kMillisecond);

void BM_ActSetsOneFieldOf500(benchmark::State& state) {
  Desk desk;
  int round = 0;
  for (auto _ : state)
    desk.edit(state, Json::array({{{"at", "field:Name"}, {"new_string", ++round % 2 == 0 ? "Kim Lee" : "Ada Kim"}}}));
}
BENCHMARK(BM_ActSetsOneFieldOf500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
