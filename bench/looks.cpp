// The look at one PDF page at 1400 pixels, and the words of a 1280 by 800 screenshot. The inputs are left in
// /tmp/dovrik-bench-looks so that pdftoppm and tesseract can be timed on the same files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "computer/computer.h"
#include "computer/looks/pdf_looks.h"
#include "computer/looks/picture_words.h"
#include "platform/host/pdf_pages.h"
#include "platform/host/pictures.h"
#include "platform/host/text_recognition.h"
#include "support/picture_maker.h"
#include "support/temp_home.h"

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

}  // namespace

BENCHMARK_MAIN();
