// The printer acts through the real poll loop, with the real PDF and picture readers and a printer service that
// keeps what it is sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include "base/refusal.h"
#include "computer/executor/loop_fixture.h"
#include "platform/host/pdf_pages.h"
#include "platform/host/pictures.h"
#include "support/fake_looks.h"
#include "support/fake_printers.h"
#include "support/picture_maker.h"
#include "support/watched_pictures.h"

namespace dovrik::computer::printers {
namespace {

using base::Json;

// Counts the pages drawn, so that a test sees when each page is drawn beside when it is sent.
class CountingPdfPages final : public platform::PdfPages {
 public:
  // Wraps the real reader's document and adds to the counter on the way to a render. It holds the
  // counter by reference, so a document must not outlive the CountingPdfPages that opened it.
  class Document final : public platform::PdfDocument {
   public:
    Document(std::unique_ptr<platform::PdfDocument> inner, std::atomic<int>& drawn)
        : inner_(std::move(inner)), drawn_(drawn) {}
    std::uint32_t page_count() const override { return inner_->page_count(); }
    std::expected<Size, base::Refusal> page_size(std::uint32_t index) const override {
      return inner_->page_size(index);
    }
    std::expected<platform::Image, base::Refusal> render(std::uint32_t index, std::uint32_t width,
                                                         std::uint32_t height) const override {
      // Counted before the inner render runs, so a page whose drawing fails is counted too.
      ++drawn_;
      return inner_->render(index, width, height);
    }

   private:
    std::unique_ptr<platform::PdfDocument> inner_;
    std::atomic<int>& drawn_;
  };
  std::expected<std::unique_ptr<platform::PdfDocument>, base::Refusal> open(
      const std::filesystem::path& pdf) const override {
    // Runs on every open, ahead of the real reader, so a hook that may act just once has to guard
    // itself.
    if (before_open) before_open();
    auto opened = poppler_.open(pdf);
    if (!opened) return std::unexpected(opened.error());
    return std::make_unique<Document>(std::move(*opened), drawn);
  }
  // Mutable because the const open() hands a non-const reference to it to the documents it makes.
  mutable std::atomic<int> drawn{0};
  std::function<void()> before_open;  // runs as a PDF is opened, before it is read

 private:
  platform::host::PopplerPdfPages poppler_;
};

// Puts a fake or watched part in each platform slot that printing uses and keeps a shared pointer
// to it. A test can therefore add printers, set hooks or read what was sent while the loop runs on
// the same objects.
class PrintRoad : public executor::LoopTest {
 protected:
  // The order matters: the platform is filled before open_computer takes it, the folder exists
  // before it is granted, and the loop starts last, once the computer is switched on and paired.
  void SetUp() override {
    home.platform.printers = printers;
    home.platform.pdf_pages = pdfs;
    home.platform.pictures = pictures;
    home.platform.document_drawing = drawing;
    computer = open_computer(home.platform, clock);
    std::filesystem::create_directories(home.path() / "Docs");
    // Docs is the one folder granted here, so a path such as ~/elsewhere.png lies outside the
    // grants.
    add_folder(*computer, (home.path() / "Docs").string());
    switch_on(*computer, home.path().string());
    pair();
    start();
  }

  // Gives an idle default printer and a stopped one that still accepts jobs. The default line
  // names the queue, HP_LaserJet_400, and not the name people see.
  void two_printers() {
    printers->add("HP_LaserJet_400", "HP LaserJet 400");
    printers->add("Office_Printer", "Office Printer", "disabled since -");
    printers->listing.default_line = "system default destination: HP_LaserJet_400\n";
  }

  std::shared_ptr<testing::FakePrinters> printers = std::make_shared<testing::FakePrinters>();
  std::shared_ptr<CountingPdfPages> pdfs = std::make_shared<CountingPdfPages>();
  std::shared_ptr<testing::WatchedPictures> pictures = std::make_shared<testing::WatchedPictures>();
  std::shared_ptr<testing::FakeDocumentDrawing> drawing = std::make_shared<testing::FakeDocumentDrawing>();
};

// Checks both forms of the read: without a name it lists the printers, and with one it tells that
// printer's state and its waiting jobs.
TEST_F(PrintRoad, ReadListsThePrintersWithTheDefault) {
  two_printers();
  Json all = perform("PrinterRead", Json::object());
  EXPECT_EQ(all["receipt"], "2 printers on this PC: HP LaserJet 400 (the default), Office Printer.");
  EXPECT_EQ(all["record"].dump(), R"({"act":"looked","subject":"the printers on this PC","changed":false})");
  EXPECT_EQ(all["printers"][1].dump(),
            R"({"name":"Office Printer","queue":"Office_Printer","default":false,"state":"stopped","accepting":true,)"
            R"("location":""})");

  // The id is the first word of a job line, so these two lines give two ids. The name asked for
  // below has another case and spaces around it, and still finds the printer.
  printers->jobs = "HP_LaserJet_400-3 member a.pdf\nHP_LaserJet_400-4 member b.pdf\n";
  Json one = perform("PrinterRead", {{"printer", " hp laserjet 400 "}});
  EXPECT_EQ(one["receipt"], "HP LaserJet 400 is idle \u2014 the default printer. 2 jobs are waiting on it.");
  EXPECT_EQ(one["jobs"], Json::array({"HP_LaserJet_400-3", "HP_LaserJet_400-4"}));
  EXPECT_EQ(one["record"]["act"], "read");
  printers->jobs.clear();
  EXPECT_EQ(perform("PrinterRead", {{"printer", "office printer"}})["receipt"],
            "Office Printer is stopped, and keeps what it is sent until it is started. Nothing is waiting on it.");
  // An unknown name is answered with the printers there are, so that the next request can name one
  // of them.
  Json absent = perform("PrinterRead", {{"printer", "Lab"}});
  EXPECT_EQ(absent["receipt"],
            "There is no printer called Lab on this PC. Its printers: HP LaserJet 400 (the default), Office Printer.");
}

// Having no printers is an answer and not a failure: success stays true and the list is an empty
// array. A name asked for then gets a sentence of its own, since there are no printers to offer.
TEST_F(PrintRoad, ReadWithoutPrintersIsDone) {
  Json none = perform("PrinterRead", Json::object());
  EXPECT_EQ(none["success"], true);
  EXPECT_EQ(none["receipt"],
            "This PC has no printer added; the member adds one in Settings \u2192 Bluetooth & devices \u2192 "
            "Printers & scanners.");
  EXPECT_EQ(none["printers"], Json::array());
  EXPECT_EQ(perform("PrinterRead", {{"printer", "Lab"}})["receipt"],
            "There is no printer called Lab: this PC has no printer added.");
}

// No printer exists while the table runs, yet the first three cases are refused for their path or
// kind. That shows those checks come before the look for a printer; a.png passes them and is the
// first to meet the missing printer.
TEST_F(PrintRoad, RefusalsComeInTheirOrderAndPrintNothing) {
  home.write("Docs/notes.txt", "hi");
  home.write("Docs/a.png", testing::png_bytes(testing::plain_image(4, 4, {0, 0, 0})));
  std::filesystem::create_directories(home.path() / "Docs/Sub");
  struct Case {
    Json arguments;
    std::string sentence;
    std::string reason;
  } cases[] = {
      {{{"path", "Clients/notes.txt"}},
       "Nothing was printed: Clients/notes.txt is not a file on this computer. A workspace file is printed from "
       "their computer: copy it to their computer first, then Copy that file to printer:.",
       "no_means"},
      {{{"path", "~/Docs/Sub"}}, "Nothing was printed: Sub is a folder \u2014 Copy each file in it to printer:.", ""},
      {{{"path", "~/Docs/notes.txt"}},
       "Nothing was printed: notes.txt is not a kind a printer takes from here \u2014 a PDF, a picture, or a document "
       "its program draws (Word, Excel, PowerPoint, Pages, Numbers or Keynote) prints. Say so in one line.",
       "no_means"},
      {{{"path", "~/Docs/a.png"}},
       "Nothing was printed: this PC has no printer added. The member adds one in Settings \u2192 Bluetooth & "
       "devices \u2192 Printers & scanners \u2014 say so in one line.",
       "no_means"},
  };
  for (const Case& c : cases) {
    Json answer = perform("PrinterPrint", c.arguments);
    EXPECT_EQ(answer["receipt"], c.sentence);
    // An empty expected reason stands for a record that carries none, as with the folder, where
    // the member can still print the files in it.
    EXPECT_EQ(answer["record"].value("reason", ""), c.reason) << c.sentence;
  }
  // This file is never written and lies outside the granted folder. The opening words alone are
  // compared, so the rest of the sentence is free to change.
  Json outside = perform("PrinterPrint", {{"path", "~/elsewhere.png"}});
  EXPECT_TRUE(outside.value("receipt", "").starts_with("Nothing was printed: ")) << outside.dump();

  // From here printers exist but no default line does, so a request without a name cannot choose
  // one.
  printers->add("A", "Printer A");
  // The last argument makes this queue refuse jobs although its state reads idle. Accepting and
  // state are separate: a stopped printer that accepts still takes a job, while this one does not.
  printers->add("B", "Printer B", "is idle.  enabled since -", false);
  EXPECT_EQ(perform("PrinterPrint", {{"path", "~/Docs/a.png"}})["receipt"],
            "Nothing was printed: this PC has no default printer. Name one, as printer:Name \u2014 its printers are "
            "Printer A, Printer B.");
  EXPECT_EQ(perform("PrinterPrint", {{"path", "~/Docs/a.png"}, {"printer", "C"}})["receipt"],
            "Nothing was printed: there is no printer called C on this PC. Its printers: Printer A, Printer B.");
  // The lower-case b matches the queue B, so the refusal comes from the printer not accepting and
  // not from an unknown name.
  EXPECT_EQ(perform("PrinterPrint", {{"path", "~/Docs/a.png"}, {"printer", "b"}})["receipt"],
            "Nothing was printed: Printer B is not taking jobs now. The member sees why in Settings \u2192 Bluetooth & "
            "devices \u2192 Printers & scanners \u2014 say so in one line.");
  EXPECT_TRUE(printers->sent().empty());
}

TEST_F(PrintRoad, APictureIsOnePageFittedAndCentred) {
  two_printers();
  // The extension is in capitals, so this also checks that the kind of a file is told without
  // regard to case. The image has four channels, and the page below is expected with three.
  home.write("Docs/wide.PNG", testing::png_bytes(testing::gradient_image(1000, 500, 4)));
  Json answer = perform("PrinterPrint", {{"path", "~/Docs/wide.PNG"}});
  EXPECT_EQ(answer["receipt"],
            "Sent one copy of wide.PNG to HP LaserJet 400 (job HP_LaserJet_400-1). It has left this PC: the printer "
            "has it now.");
  EXPECT_EQ(answer["record"].dump(), R"({"act":"printed","subject":"wide.PNG","changed":false,"left":true})");
  EXPECT_EQ(answer["printer"], "HP LaserJet 400");
  EXPECT_EQ(answer["job"], "HP_LaserJet_400-1");
  EXPECT_TRUE(answer["witness"]["files"][0]["after"].is_null());
  auto sent = printers->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].finished);
  EXPECT_EQ(sent[0].document, "wide.PNG");
  ASSERT_EQ(sent[0].pages.size(), 1u);
  EXPECT_EQ(sent[0].pages[0].channels, 3u);
  // The width sets the scale: 4800 / 1000 = 4.8, so the height is 500 * 4.8 = 2400. The 2100 left
  // above and below it centre the picture in a height of 6600.
  EXPECT_EQ(sent[0].pages[0].at, (platform::Placement{0, 2100, 4800, 2400}));

  // Sent to a stopped printer, it waits there.
  EXPECT_EQ(perform("PrinterPrint", {{"path", "~/Docs/wide.PNG"}, {"printer", "Office Printer"}})["receipt"],
            "Sent one copy of wide.PNG to Office Printer (job Office_Printer-2). It has left this PC: the printer has "
            "it now. It is stopped, so it waits there until the member starts it.");
}

// An upright PDF is handed over byte for byte. The count of zero proves that no page was drawn on
// the way, which comparing the bytes alone would not show.
TEST_F(PrintRoad, AnUprightPdfGoesToTheQueueAsItIs) {
  two_printers();
  const std::string pdf = testing::numbered_pdf(3);
  home.write("Docs/three.pdf", pdf);
  Json answer = perform("PrinterPrint", {{"path", "~/Docs/three.pdf"}});
  EXPECT_EQ(answer["success"], true) << answer.dump();
  auto sent = printers->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].pdf, pdf);
  EXPECT_EQ(pdfs->drawn.load(), 0);
}

// What is printed is what the act checked: a folder on the way turned into a link to a folder outside the grants
// once the check is done leads the PDF reader, the queue and the picture decoder nowhere else.
TEST_F(PrintRoad, AFolderTurnedIntoALinkAfterTheCheckPrintsNothingFromOutside) {
  namespace fs = std::filesystem;
  two_printers();
  // The two files differ in page count, and the pictures below in shape (40x20 granted, 20x40
  // outside), so what was sent tells which side it was read from.
  const std::string granted = testing::numbered_pdf(3), secret = testing::numbered_pdf(2);
  home.write("Docs/Sub/x.pdf", granted);
  home.write("Docs/Sub/x.png", testing::png_bytes(testing::plain_image(40, 20, {0, 0, 0})));
  home.write("Secret/Sub/x.pdf", secret);
  home.write("Secret/Sub/x.png", testing::png_bytes(testing::plain_image(20, 40, {255, 0, 0})));
  const fs::path sub = home.path() / "Docs/Sub";
  bool flipped = false;
  // The guard keeps a second call harmless: without it, the link itself would be renamed over the
  // existing Docs/Sub-before, and that throws.
  const auto flip = [&] {
    if (flipped) return;
    fs::rename(sub, home.path() / "Docs/Sub-before");
    fs::create_directory_symlink(home.path() / "Secret/Sub", sub);
    flipped = true;
  };
  // Removing the link leaves the folder it points to alone. It has to go first, since a folder
  // cannot be renamed over a link.
  const auto back = [&] {
    fs::remove(sub);
    fs::rename(home.path() / "Docs/Sub-before", sub);
    flipped = false;
  };
  // Both hooks fire as a reader is about to start, which is after the act has checked the path.
  // That is the moment at which reading by path again would follow the link.
  pdfs->before_open = flip;
  pictures->before_decode = flip;

  Json pdf = perform("PrinterPrint", {{"path", "~/Docs/Sub/x.pdf"}});
  EXPECT_EQ(pdf["success"], true) << pdf.dump();
  // Shows that the swap really took place; without this the test could pass with the folder never
  // replaced.
  EXPECT_TRUE(flipped);
  back();
  Json png = perform("PrinterPrint", {{"path", "~/Docs/Sub/x.png"}});
  EXPECT_EQ(png["success"], true) << png.dump();
  EXPECT_TRUE(flipped);
  back();

  auto sent = printers->sent();
  ASSERT_EQ(sent.size(), 2u);
  // Compared inside EXPECT_TRUE so that a failure prints the sentence and not the bytes of two
  // PDFs.
  EXPECT_TRUE(sent[0].pdf == granted) << "the PDF outside the grants was printed";
  ASSERT_EQ(sent[1].pages.size(), 1u);
  EXPECT_EQ(sent[1].pages[0].width, 40u);
  EXPECT_EQ(sent[1].pages[0].height, 20u);
}

// A pipe named like a PDF or a picture is refused at once, and no other act waits behind it.
TEST_F(PrintRoad, APipeIsRefusedWithoutWaiting) {
  two_printers();
  for (const std::string name : {"pipe.pdf", "pipe.png", "pipe.docx"}) {
    const auto pipe = home.path() / "Docs" / name;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a pipe for reading waits until someone opens it for writing, and nobody does here.
    // The five seconds turn such a wait into a failed test.
    Json answer = perform("PrinterPrint", {{"path", "~/Docs/" + name}}, std::chrono::seconds(5));
    EXPECT_EQ(answer["receipt"], "Nothing was printed: " + name +
                                     " is not a file that holds pages (a pipe or a device), so it is not read.");
    // Whatever waits on it still is let go, so that the test ends either way.
    if (int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(printers->sent().empty());
  // An ordinary picture printed afterwards shows that the loop still serves acts after the three
  // pipes.
  home.write("Docs/after.png", testing::png_bytes(testing::plain_image(4, 4, {0, 0, 0})));
  EXPECT_EQ(perform("PrinterPrint", {{"path", "~/Docs/after.png"}})["success"], true);
}

// A page wider than it is high (842 by 595) takes the other way: it is drawn as an image and not
// passed on as a PDF.
TEST_F(PrintRoad, PagesOfALyingPdfAreDrawnAndSentOneAtATime) {
  two_printers();
  home.write("Docs/wide.pdf", testing::numbered_pdf(3, 842, 595));
  std::vector<int> drawn_when_sent;
  printers->on_page = [&](std::size_t) { drawn_when_sent.push_back(pdfs->drawn.load()); };
  Json answer = perform("PrinterPrint", {{"path", "~/Docs/wide.pdf"}});
  EXPECT_EQ(answer["success"], true) << answer.dump();
  // One page is drawn when the first is sent, two at the second, three at the third. Drawing all
  // of them ahead would give 3, 3, 3 and hold every page in memory together.
  EXPECT_EQ(drawn_when_sent, (std::vector<int>{1, 2, 3}));
  auto sent = printers->sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].pages.size(), 3u);
  EXPECT_EQ(sent[0].pages[0].width, 2400u);
  // The image is 2400 pixels wide and is laid over 4800 units, so one pixel covers two units
  // across.
  EXPECT_EQ(sent[0].pages[0].at.width, 4800);
}

// A job is whole or nothing: the first page had already been taken when the second failed, so the
// job is cancelled and the receipt says that nothing was printed.
TEST_F(PrintRoad, AFailedPageCancelsTheJob) {
  two_printers();
  home.write("Docs/wide.pdf", testing::numbered_pdf(3, 842, 595));
  printers->fail_at_page = 2;
  Json answer = perform("PrinterPrint", {{"path", "~/Docs/wide.pdf"}});
  EXPECT_EQ(answer["receipt"], "Nothing was printed: HP_LaserJet_400 did not finish a page.");
  EXPECT_FALSE(answer["record"].contains("reason"));
  auto sent = printers->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].cancelled);
  // The third page was never drawn, so the act stops at the failure and does not work through the
  // rest.
  EXPECT_EQ(pdfs->drawn.load(), 2);

  // The extension and the first bytes look right, so the file passes the check of its kind and is
  // refused when the reader opens it.
  home.write("Docs/broken.pdf", "%PDF-1.4 not really");
  EXPECT_EQ(perform("PrinterPrint", {{"path", "~/Docs/broken.pdf"}})["receipt"],
            "Nothing was printed: it could not be opened as a PDF.");
  home.write("Docs/broken.gif", "GIF89a no");
  EXPECT_EQ(perform("PrinterPrint", {{"path", "~/Docs/broken.gif"}})["receipt"],
            "Nothing was printed: it could not be opened as a picture.");
}

TEST_F(PrintRoad, APictureNoConverterReadsIsRefusedAndLeavesNoWorkFile) {
  two_printers();
  home.write("Docs/x.heic", "not decodable here");
  Json answer = perform("PrinterPrint", {{"path", "~/Docs/x.heic"}});
  EXPECT_EQ(answer["receipt"], "Nothing was printed: x.heic could not be read as a picture.");
  // Looks for files left behind by the failed conversion. is_empty throws when the folder is
  // absent, so the work place has to exist at this point.
  EXPECT_TRUE(std::filesystem::is_empty(home.work_place()));
  EXPECT_TRUE(printers->sent().empty());
}

TEST_F(PrintRoad, ADocumentIsPrintedAsItsAppDrawsIt) {
  two_printers();
  // The drawn pages are upright, so they reach the queue as the same bytes, just as a PDF of the
  // member's own does.
  drawing->pdf = testing::numbered_pdf(2);
  home.write("Docs/letter.docx", "PK words");
  Json answer = perform("PrinterPrint", {{"path", "~/Docs/letter.docx"}});
  EXPECT_EQ(answer["receipt"],
            "Sent one copy of letter.docx to HP LaserJet 400, as LibreOffice draws it (job HP_LaserJet_400-1). It has "
            "left this PC: the printer has it now.");
  auto sent = printers->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].pdf, drawing->pdf);

  // A .key file is a kind that printing takes, so it passes the check of its kind and is refused
  // later, when no app is found to draw it.
  home.write("Docs/deck.key", "keynote");
  Json refused = perform("PrinterPrint", {{"path", "~/Docs/deck.key"}});
  EXPECT_EQ(refused["receipt"], "Nothing was printed: no app on this computer draws deck.key.");
  EXPECT_EQ(refused["record"]["reason"], "no_means");
}

}  // namespace
}  // namespace dovrik::computer::printers
