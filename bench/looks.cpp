// The look at one PDF page at 1400 pixels, and the words of a 1280 by 800 screenshot. The inputs are left in
// /tmp/dovrik-bench-looks so that pdftoppm and tesseract can be timed on the same files. Then ten recognitions of
// the screenshot in one run, asked from several workers of a pool as acts ask them, each beside the `tesseract`
// command on the same file. Then what the sandbox costs the drawings of a web page and of a .docx: each drawn in
// it and without it, turn about, in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <set>

#include "base/clock.h"
#include "base/runtime.h"
#include "computer/computer.h"
#include "computer/looks/pdf_looks.h"
#include "computer/looks/picture_words.h"
#include "computer/looks/looks.h"
#include "platform/host/document_drawing.h"
#include "platform/host/looks_module.h"
#include "platform/host/pdf_pages.h"
#include "platform/host/pictures.h"
#include "platform/host/programs.h"
#include "platform/host/text_recognition.h"
#include "platform/host/web_page_drawing.h"
#include "support/own_threads.h"
#include "support/picture_maker.h"
#include "support/temp_home.h"
#include "support/zip_fixture.h"

namespace {

using namespace dovrik;
namespace fs = std::filesystem;

const fs::path kInputs = "/tmp/dovrik-bench-looks";

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

fs::path page_pdf() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 30; ++i) lines.push_back("Line " + std::to_string(i) + " of a page of the report, with words.");
  fs::path pdf = kInputs / "page.pdf";
  write(pdf, testing::words_pdf(lines, 595, 842, 12));
  return pdf;
}

// A screen of text: a PDF page of 1280 by 800 points drawn at its own size.
fs::path screenshot() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 18; ++i)
    lines.push_back("Row " + std::to_string(i) + ": Invoice 2024-05 total 1,234.56 paid by transfer on Monday");
  fs::path pdf = kInputs / "screen.pdf";
  write(pdf, testing::words_pdf(lines, 1280, 800, 20));
  platform::host::PopplerPdfPages pdfs;
  platform::host::VipsPictures pictures;
  auto document = pdfs.open(pdf);
  auto drawn = (*document)->render(0, 1280, 800);
  fs::path png = kInputs / "screen.png";
  write(png, testing::png_bytes(computer::looks::lay_on_white(*drawn)));
  return png;
}

void BM_PdfPageLook(benchmark::State& state) {
  platform::host::PopplerPdfPages pdfs;
  platform::host::VipsPictures pictures;
  const fs::path pdf = page_pdf();
  for (auto _ : state) {
    auto page = computer::looks::picture_pdf_page(pdfs, pictures, pdf, 1, 1400);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_PdfPageLook)->Unit(benchmark::kMillisecond);

void BM_ScreenshotWords(benchmark::State& state) {
  testing::TempHome home;
  base::RealClock clock;
  home.platform.pictures = std::make_shared<platform::host::VipsPictures>();
  home.platform.text_recognition =
      std::make_shared<platform::host::TesseractRecognition>(std::vector<std::string>{"en-US"});
  auto computer = computer::open_computer(home.platform, clock);
  const fs::path png = screenshot();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto words = computer::looks::words_in_picture(*computer, png, "screen.png");
    rows = words ? words->rows.size() : 0;
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ScreenshotWords)->Unit(benchmark::kMillisecond)->Iterations(5);

// Seconds `work` takes.
template <class Work>
double seconds_of(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The words of the screenshot through the program's own stand-ins (the looks module loaded at the first call),
// ten times from the workers of a pool, each call beside `tesseract screen.png stdout` with the program's
// settings, the first of each pair turn about. Before each call 0 to 3 other workers are held busy, so the calls
// come from several threads that stay alive between them, as the blocking pool's workers do.
void BM_ScreenshotWordsTenCallsBesideCommand(benchmark::State& state) {
  constexpr int kCalls = 10;
  testing::TempHome home;
  base::RealClock clock;
  home.platform.pictures = platform::host::pictures_on_first_use();
  home.platform.text_recognition = platform::host::text_recognition_on_first_use();
  auto computer = computer::open_computer(home.platform, clock);
  const fs::path png = screenshot();
  (void)home.platform.pictures->decode(png);  // loads the module and starts the pictures' own workers
  const auto tesseract = platform::host::find_on_path("tesseract");
  if (!tesseract) {
    state.SkipWithError("the tesseract command is not installed (scripts/setup installs tesseract-ocr)");
    return;
  }
  platform::host::SpawnPrograms programs;
  platform::ProgramRun command;
  command.program = *tesseract;
  command.arguments = {png.string(), "stdout", "-l", "eng", "--oem", "1", "--psm", "3", "--dpi", "96"};
  auto run_command = [&] {
    auto child = programs.start(command);
    if (!child) return false;
    auto end = (*child)->wait_end();
    (*child)->reap();
    return end && end->exit_code == 0;
  };

  base::ThreadPool pool("looks", 8, std::chrono::minutes(10));
  auto from_pool = [&](int held) {
    std::latch holding(held);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < held; ++i)
      pool.post([&holding, released] {
        holding.count_down();
        released.wait();
      });
    holding.wait();
    auto done = std::make_shared<std::promise<std::pair<std::size_t, std::thread::id>>>();
    auto asked = done->get_future();
    pool.post([&, done] {
      auto words = computer::looks::words_in_picture(*computer, png, "screen.png");
      done->set_value({words ? words->rows.size() : 0, std::this_thread::get_id()});
    });
    auto result = asked.get();
    release.set_value();
    return result;
  };

  for (auto _ : state) {
    const std::size_t threads_before = testing::threads_of_this_process();
    double program_s = 0, command_s = 0, first_s = 0, tenth_s = 0;
    std::size_t rows = 0;
    std::set<std::thread::id> callers;
    std::vector<double> pair_ratios, each_call;
    bool failed = false;
    for (int call = 0; call < kCalls && !failed; ++call) {
      double ours = 0, theirs = 0;
      auto ask = [&] {
        ours = seconds_of([&] {
          auto [n, caller] = from_pool(call % 4);
          rows = n;
          callers.insert(caller);
        });
      };
      auto anchor = [&] { theirs = seconds_of([&] { failed = !run_command(); }); };
      if (call % 2 == 0) {
        ask();
        anchor();
      } else {
        anchor();
        ask();
      }
      program_s += ours;
      command_s += theirs;
      pair_ratios.push_back(ours / theirs);
      if (call == 0) first_s = ours;
      if (call == kCalls - 1) tenth_s = ours;
      each_call.push_back(ours);
    }
    if (failed) {
      state.SkipWithError("the tesseract command failed");
      return;
    }
    state.SetIterationTime(program_s);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["calling_threads"] = static_cast<double>(callers.size());
    state.counters["program_s"] = program_s / kCalls;
    state.counters["command_s"] = command_s / kCalls;
    state.counters["ratio"] = program_s / command_s;
    std::ranges::sort(pair_ratios);
    state.counters["median_pair_ratio"] = (pair_ratios[kCalls / 2 - 1] + pair_ratios[kCalls / 2]) / 2;
    state.counters["first_s"] = first_s;
    state.counters["tenth_s"] = tenth_s;
    state.counters["tenth_over_first"] = tenth_s / first_s;
    // One call is one sample on a loaded machine; the middle of the last three beside that of the first three
    // tells whether the calls grow slower.
    auto middle_of_three = [&](int from) {
      std::vector<double> three(each_call.begin() + from, each_call.begin() + from + 3);
      std::ranges::sort(three);
      return three[1];
    };
    state.counters["last_three_over_first_three"] = middle_of_three(kCalls - 3) / middle_of_three(0);
    // Threads the calls left behind, beside the pool's own workers (idle now, still alive).
    state.counters["threads_left"] =
        static_cast<double>(testing::threads_of_this_process()) - static_cast<double>(threads_before + pool.threads());
  }
}
BENCHMARK(BM_ScreenshotWordsTenCallsBesideCommand)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// Runs `draw(sandboxed)` both ways in each iteration, the first way turn about, and reports both and their ratio.
template <class Draw>
void sandboxed_beside_bare(benchmark::State& state, Draw&& draw) {
  double boxed = 0, bare = 0;
  bool boxed_first = false;
  for (auto _ : state) {
    boxed_first = !boxed_first;
    for (bool sandboxed : {boxed_first, !boxed_first})
      (sandboxed ? boxed : bare) += seconds_of([&] { draw(sandboxed); });
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["sandboxed_s"] = boxed / runs;
  state.counters["bare_s"] = bare / runs;
  state.counters["ratio"] = boxed / bare;
}

void BM_PageLookSandboxCost(benchmark::State& state) {
  using platform::host::Confinement;
  testing::TempHome home;
  base::RealClock clock;
  home.platform.pictures = std::make_shared<platform::host::VipsPictures>();
  auto page = home.write("page.html", "<html><body style='background:#0000ff'><h1>A page of the report</h1>"
                                      "<p>Its words, with a table below.</p><table border='1'><tr><td>1</td>"
                                      "<td>2</td></tr></table></body></html>");
  std::shared_ptr<computer::Computer> computers[2];
  for (Confinement confinement : {Confinement::none, Confinement::sandbox}) {
    home.platform.web_page_drawing = std::make_shared<platform::host::ChromiumPageDrawing>(confinement);
    computers[confinement == Confinement::sandbox] = computer::open_computer(home.platform, clock);
  }
  sandboxed_beside_bare(state, [&](bool sandboxed) {
    computer::Computer& drawing = *computers[sandboxed];
    auto look = computer::looks::look_at_file(drawing, computer::looks::own_file(drawing, page), 1);
    if (!look) state.SkipWithError(look.error().sentence.c_str());
  });
}
BENCHMARK(BM_PageLookSandboxCost)->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_DocxDrawingSandboxCost(benchmark::State& state) {
  using platform::host::Confinement;
  testing::TempHome home;
  const fs::path document = home.path() / "letter.docx";
  testing::write_zip(document, testing::word_document({"Invoice 2024-05", "Total 1,234.56", "Paid by transfer"}));
  const platform::host::LibreOfficeDrawing drawings[2] = {
      platform::host::LibreOfficeDrawing(home.platform.work_folders, Confinement::none),
      platform::host::LibreOfficeDrawing(home.platform.work_folders, Confinement::sandbox)};
  sandboxed_beside_bare(state, [&](bool sandboxed) {
    const fs::path out = home.path() / "drawn.pdf";
    auto drawn = drawings[sandboxed].draw_pdf(document, out);
    if (!drawn || !fs::exists(out)) state.SkipWithError("nothing was drawn");
    fs::remove(out);
  });
}
BENCHMARK(BM_DocxDrawingSandboxCost)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
