// The printer acts through the real poll loop against a CUPS scheduler of the test's own, whose queues write
// what they print as PDF files; the printed files are read back page by page.
#include <gtest/gtest.h>

#include "computer/executor/loop_fixture.h"
#include "platform/host/cups_printers.h"
#include "platform/host/document_drawing.h"
#include "platform/host/pdf_pages.h"
#include "platform/host/pictures.h"
#include "platform/host/programs.h"
#include "support/facility.h"
#include "support/picture_maker.h"
#include "support/private_cupsd.h"
#include "support/zip_fixture.h"

namespace dovrik::computer::printers {
namespace {

using base::Json;
namespace fs = std::filesystem;

// Gives each test a scheduler with two queues: the HP one, which is the default and prints, and
// the Office one, which is paused so that its jobs stay waiting. The real PDF, picture and
// LibreOffice parts replace the home's own, so a print runs the whole way from the act to the
// printed file.
class CupsdPrint : public executor::LoopTest {
 protected:
  void SetUp() override {
    // Has to come first, since the steps below all need a scheduler that runs.
    if (!cupsd.why_not().empty()) SKIP_OR_FAIL_UNDER_CI(cupsd.why_not());
    ASSERT_TRUE(cupsd.add_queue("HP_LaserJet_400", "HP LaserJet 400", true));
    ASSERT_TRUE(cupsd.add_queue("Office_Printer", "Office Printer"));
    ASSERT_TRUE(cupsd.pause("Office_Printer"));
    home.platform.printers = platform::host::printers_on_first_use(cupsd.socket());
    home.platform.pdf_pages = std::make_shared<platform::host::PopplerPdfPages>();
    home.platform.pictures = std::make_shared<platform::host::VipsPictures>();
    home.platform.document_drawing = std::make_shared<platform::host::LibreOfficeDrawing>(home.platform.work_folders);
    // The computer is opened from the platform, so the printers and drawing parts are set before
    // this line. The folder grant and the switch work on the opened computer and come before
    // pairing and the start of the loop.
    computer = open_computer(home.platform, clock);
    fs::create_directories(home.path() / "Docs");
    add_folder(*computer, (home.path() / "Docs").string());
    switch_on(*computer, home.path().string());
    pair();
    start();
  }

  // The printed file of the queue, once its jobs are done.
  std::unique_ptr<platform::PdfDocument> printed(const std::string& queue) {
    // The output is opened only after this wait, as the scheduler may still be writing it before
    // then. On failure the result is null, so callers assert it before use.
    EXPECT_TRUE(cupsd.await_done(queue));
    auto pdf = platform::host::PopplerPdfPages().open(cupsd.output(queue));
    EXPECT_TRUE(pdf) << (pdf ? "" : pdf.error().sentence);
    if (!pdf) return nullptr;
    return std::move(*pdf);
  }

  testing::PrivateCupsd cupsd;
};

TEST_F(CupsdPrint, ReadListsTheQueuesWithTheDefaultAndTheWaitingJobs) {
  Json all = perform("PrinterRead", Json::object());
  EXPECT_EQ(all["receipt"], "2 printers on this PC: HP LaserJet 400 (the default), Office Printer.");
  // Compared as dumped text, so the order of the keys counts as well as their values.
  EXPECT_EQ(all["printers"][0].dump(),
            R"({"name":"HP LaserJet 400","queue":"HP_LaserJet_400","default":true,"state":"idle","accepting":true,)"
            R"("location":""})");
  EXPECT_EQ(perform("PrinterRead", {{"printer", "HP LaserJet 400"}})["receipt"],
            "HP LaserJet 400 is idle \u2014 the default printer. Nothing is waiting on it.");

  home.write("Docs/one.png", testing::png_bytes(testing::plain_image(20, 10, {0, 0, 0})));
  // The printer is named here by its display name in lower case, and below by its queue name. Both
  // must find the same queue.
  Json sent = perform("PrinterPrint", {{"path", "~/Docs/one.png"}, {"printer", "office printer"}});
  ASSERT_EQ(sent["success"], true) << sent.dump();
  EXPECT_TRUE(sent["receipt"].get<std::string>().ends_with("It is stopped, so it waits there until the member starts "
                                                           "it."));
  Json paused = perform("PrinterRead", {{"printer", "Office_Printer"}});
  EXPECT_EQ(paused["receipt"],
            "Office Printer is stopped, and keeps what it is sent until it is started. 1 job is waiting on it.");
  // The waiting job must carry the very identifier that the print answer gave.
  EXPECT_EQ(paused["jobs"], Json::array({sent["job"]}));
}

TEST_F(CupsdPrint, APictureIsPrintedOnOnePageFittedIntoThePrintableArea) {
  home.write("Docs/wide.png", testing::png_bytes(testing::plain_image(1000, 500, {20, 40, 200})));
  Json answer = perform("PrinterPrint", {{"path", "~/Docs/wide.png"}});
  ASSERT_EQ(answer["success"], true) << answer.dump();
  // No printer was named, so the job has to go to the default queue.
  EXPECT_TRUE(answer["job"].get<std::string>().starts_with("HP_LaserJet_400-")) << answer.dump();
  EXPECT_EQ(answer["receipt"], fmt::format("Sent one copy of wide.png to HP LaserJet 400 (job {}). It has left this "
                                           "PC: the printer has it now.",
                                           answer["job"].get<std::string>()));
  auto pdf = printed("HP_LaserJet_400");
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->page_count(), 1u);
  // One pixel a point on A4, whose printable area runs from 18 to 577 across and 36 to 806 down: the picture
  // takes the whole width and half as much height, centred.
  auto page = pdf->render(0, 595, 842);
  ASSERT_TRUE(page);
  // The bounds start inside out. If no blue pixel is found they stay that way and the checks below
  // fail.
  std::uint32_t left = 595, right = 0, top = 842, bottom = 0;
  for (std::uint32_t y = 0; y < page->height; ++y)
    for (std::uint32_t x = 0; x < page->width; ++x) {
      const std::uint8_t* p = &page->pixels[(static_cast<std::size_t>(y) * page->width + x) * page->channels];
      // Keeps the pixels close to the picture's blue, {20, 40, 200}. White paper has a high first
      // channel and is skipped by the second test.
      if (p[2] < 150 || p[0] > 100) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  EXPECT_NEAR(left, 18, 2);
  EXPECT_NEAR(right, 576, 2);
  // The width is 577 - 18 = 559, so the height is about 279.5. The middle of the printable area is
  // (36 + 806) / 2 = 421, which puts the top near 281 and the bottom near 560. Two pixels either
  // way allow for blurred edges.
  EXPECT_NEAR(top, 281, 2);
  EXPECT_NEAR(bottom, 560, 2);
}

TEST_F(CupsdPrint, APdfIsPrintedPageForPage) {
  home.write("Docs/three.pdf", testing::numbered_pdf(3));
  Json answer = perform("PrinterPrint", {{"path", "~/Docs/three.pdf"}});
  ASSERT_EQ(answer["success"], true) << answer.dump();
  auto pdf = printed("HP_LaserJet_400");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->page_count(), 3u);

  // Pages lying on their side are drawn here, one at a time.
  home.write("Docs/wide.pdf", testing::numbered_pdf(2, 842, 595));
  answer = perform("PrinterPrint", {{"path", "~/Docs/wide.pdf"}});
  ASSERT_EQ(answer["success"], true) << answer.dump();
  // The output file is named by the queue alone, so this reads what the second job left. Two
  // pages, not three, show that it is the new print.
  pdf = printed("HP_LaserJet_400");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->page_count(), 2u);
}

TEST_F(CupsdPrint, AHeicPictureIsRefusedAndLeavesNoWorkFile) {
  home.write("Docs/x.heic", "ftypheic and no more");
  Json answer = perform("PrinterPrint", {{"path", "~/Docs/x.heic"}});
  EXPECT_EQ(answer["receipt"], "Nothing was printed: x.heic could not be read as a picture.");
  // The refusal comes after the act has started, so the work folder is checked for anything left
  // behind.
  EXPECT_TRUE(fs::is_empty(home.work_place()));
  // The scheduler belongs to this test alone, so a missing output file means that this print sent
  // nothing to the default queue.
  EXPECT_FALSE(fs::exists(cupsd.output("HP_LaserJet_400")));
}

TEST_F(CupsdPrint, AWordDocumentPrintsThePagesLibreOfficeDrew) {
  if (!home.platform.document_drawing->app_for("docx")) SKIP_OR_FAIL_UNDER_CI("LibreOffice is not on this machine");
  // Both programs are needed for this print, so the test is left out when either is missing, with
  // its own message for each.
  if (!platform::host::find_on_path("bwrap")) SKIP_OR_FAIL_UNDER_CI("bubblewrap is not on this machine");
  testing::write_zip(home.path() / "Docs/letter.docx", testing::word_document({"Invoice 2024-05", "Total 1,234.56"}));
  // LibreOffice alone can take half a minute on a machine that runs every test at once.
  Json answer = perform("PrinterPrint", {{"path", "~/Docs/letter.docx"}}, std::chrono::seconds(90));
  ASSERT_EQ(answer["success"], true) << answer.dump();
  // Only the middle of the receipt is compared, as the job number after it is the scheduler's. The
  // words "as LibreOffice draws it" tell the member whose layout was printed.
  EXPECT_NE(answer["receipt"].get<std::string>().find("letter.docx to HP LaserJet 400, as LibreOffice draws it (job "),
            std::string::npos)
      << answer.dump();
  auto pdf = printed("HP_LaserJet_400");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->page_count(), 1u);
}

}  // namespace
}  // namespace dovrik::computer::printers
