// ComputerSee, AppSee and ComputerReadFile of pictures from the poll answer to the posted answer.
#include <gtest/gtest.h>

#include "base/digest.h"
#include "computer/looks/looks_fixture.h"
#include "support/watched_pictures.h"
#include "computer/looks/pdf_looks.h"
#include "computer/looks/picture_words.h"

namespace dovrik::computer::looks {
namespace {

namespace fs = std::filesystem;
using testing::gradient_image;

TEST_F(LooksRoad, AWholeTwelvePagePdfOnOneSheetAndAPageThatIsNotThere) {
  const std::string pdf = testing::numbered_pdf(12);
  home.write("Docs/report.pdf", pdf);

  // The sheet's size follows from its grid: 12 pages stand in 4 columns and 3 rows of 377-pixel
  // cells with 12 pixels between and around them, so 4 * 377 + 5 * 12 = 1568 and 3 * 377 + 4 * 12
  // = 1179.
  Json whole = perform("ComputerSee", {{"path", "~/Docs/report.pdf"}, {"whole", true}});
  ASSERT_EQ(whole["success"], true) << whole.dump();
  EXPECT_EQ(whole["receipt"],
            "Looked at report.pdf whole: 12 pages on one sheet, each numbered, as this computer draws it. A page is "
            "seen at full size by its number.");
  EXPECT_EQ(whole["record"], (Json{{"act", "looked"}, {"subject", "report.pdf"}, {"changed", false}}));
  EXPECT_EQ(whole["pages"], 12);
  EXPECT_EQ(whole["drawn"], 12);
  EXPECT_EQ(whole["width"], 1568);
  EXPECT_EQ(whole["height"], 1179);
  EXPECT_FALSE(whole.contains("image_type"));
  // The witness names the member's own file and its digest before the look. A look changes
  // nothing, so there is no state after it.
  EXPECT_EQ(whole["witness"]["files"][0]["path"], "~/Docs/report.pdf");
  EXPECT_EQ(whole["witness"]["files"][0]["before"]["sha256"], base::sha256_hex(pdf));
  EXPECT_TRUE(whole["witness"]["files"][0]["after"].is_null());
  // The width and height in the answer are only claims; decoding the picture shows that it really
  // has them.
  platform::Image sheet = picture_of(whole);
  EXPECT_EQ(sheet.width, 1568u);
  EXPECT_EQ(sheet.height, 1179u);

  Json missing = perform("ComputerSee", {{"path", "~/Docs/report.pdf"}, {"slide", 13}});
  EXPECT_EQ(missing["success"], false);
  EXPECT_EQ(missing["receipt"], "Nothing was seen: report.pdf has 12 pages, so there is no page 13.");

  Json page = perform("ComputerSee", {{"path", "~/Docs/report.pdf"}, {"slide", 2}});
  EXPECT_EQ(page["receipt"], "Looked at page 2 of report.pdf (12 pages).");
  EXPECT_EQ(page["width"], 989);  // A4 upright: 595 by 842 points
  EXPECT_EQ(page["height"], 1400);

  // Zero is a whole number and gets its own refusal, unlike the values in the next test, which
  // fall back to the first page.
  Json zero = perform("ComputerSee", {{"path", "~/Docs/report.pdf"}, {"slide", 0}});
  EXPECT_EQ(zero["receipt"], "A page counts from 1.");
}

TEST_F(LooksRoad, SlideArgumentsThatAreNotWholeNumbersMeanTheFirstPage) {
  home.write("Docs/one.pdf", testing::numbered_pdf(1, 842, 595));
  // The fallback covers a negative number, a fraction, text that looks like a number, and null.
  // The text "true" for whole is not the boolean true, so a single page comes back and not a
  // sheet.
  for (Json slide : {Json(-2), Json(2.5), Json("3"), Json(nullptr)}) {
    Json answer = perform("ComputerSee", {{"path", "~/Docs/one.pdf"}, {"slide", slide}, {"whole", "true"}});
    EXPECT_EQ(answer["receipt"], "Looked at page 1 of one.pdf (1 page).") << slide.dump();
    // The page lies on its side here, so the width takes the full 1400 and the height is 595 *
    // 1400 / 842, rounded to 989.
    EXPECT_EQ(answer["width"], 1400);
    EXPECT_EQ(answer["height"], 989);
  }
  Json beyond = perform("ComputerSee", {{"path", "~/Docs/one.pdf"}, {"slide", 2}});
  EXPECT_EQ(beyond["receipt"], "Nothing was seen: one.pdf has 1 page, so there is no page 2.");
}

TEST_F(LooksRoad, PicturesGoAsTheyAreUpToFourMebibytesAndAreReencodedPast) {
  // The picture is wider than the 1400 pixels a re-encoded one is fitted into, so the test can
  // tell a file passed on from one that was decoded and shrunk.
  const std::string png = testing::png_bytes(testing::plain_image(1800, 1200, {200, 100, 50}));
  // The padding puts one file exactly at 4 * 1024 * 1024 bytes and the other a single byte past
  // it; the picture inside is the same, so only the file size decides.
  home.write("Docs/at_limit.png", testing::padded_png(png, 4'194'304));
  home.write("Docs/over_limit.png", testing::padded_png(png, 4'194'305));

  Json at = perform("ComputerSee", {{"path", "~/Docs/at_limit.png"}});
  EXPECT_EQ(at["receipt"], "Looked at at_limit.png.");
  EXPECT_EQ(at["image_type"], "image/png");
  // An equal byte count means the file went out unshrunk, although it is 1800 pixels wide.
  EXPECT_EQ(base::base64_decode(at["image"].get<std::string>())->size(), 4'194'304u);
  EXPECT_FALSE(at.contains("width"));

  Json over = perform("ComputerSee", {{"path", "~/Docs/over_limit.png"}});
  EXPECT_EQ(over["image_type"], "image/jpeg");
  std::string jpeg = *base::base64_decode(over["image"].get<std::string>());
  // These three bytes open every JPEG file, so the content agrees with the stated image_type.
  EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
  platform::Image seen = picture_of(over);
  // 1800 by 1200 fitted into 1400 gives 1200 * 1400 / 1800 = 933.3, rounded to 933.
  EXPECT_EQ(seen.width, 1400u);
  EXPECT_EQ(seen.height, 933u);
  EXPECT_FALSE(over.contains("width"));
  // The keys are compared as a list, so their order counts too. This works because Json hands its
  // items back in the order they were put in, not by alphabet.
  EXPECT_EQ(std::vector<std::string>({"success", "receipt", "record", "image", "witness", "image_type"}),
            [&] {
              std::vector<std::string> keys;
              for (auto& item : over.items()) keys.push_back(item.key());
              return keys;
            }());
}

TEST_F(LooksRoad, OtherPictureKindsAreDecodedUprightAndHeicIsRefused) {
  // A BMP is decoded and fitted whatever its file size: 3000 by 1000 becomes 1400 by 467. The TIFF
  // below is already small enough and keeps its 300 pixels, since fitting does not enlarge.
  home.write("Docs/wide.bmp", testing::bmp_bytes(gradient_image(3000, 1000)));
  home.write("Docs/scan.tiff", testing::tiff_bytes(gradient_image(300, 200)));
  // A small turned JPEG goes as it is; its orientation is the viewer's to apply.
  home.write("Docs/turned.jpg", testing::jpeg_bytes(gradient_image(300, 200), 6));
  // Neither this nor the text file below holds picture bytes, so the two different refusals come
  // from the endings of their names.
  home.write("Docs/photo.heic", "not really");
  home.write("Docs/notes.txt", "words");

  platform::Image wide = picture_of(perform("ComputerSee", {{"path", "~/Docs/wide.bmp"}}));
  EXPECT_EQ(wide.width, 1400u);
  EXPECT_EQ(wide.height, 467u);
  platform::Image scan = picture_of(perform("ComputerSee", {{"path", "~/Docs/scan.tiff"}}));
  EXPECT_EQ(scan.width, 300u);

  Json turned = perform("ComputerSee", {{"path", "~/Docs/turned.jpg"}});
  EXPECT_EQ(turned["image_type"], "image/jpeg");
  // The bytes are compared whole, so the orientation mark in the file reaches the viewer too.
  // Decoding and encoding again here would have to turn the pixels as well.
  EXPECT_EQ(*base::base64_decode(turned["image"].get<std::string>()), home.read("Docs/turned.jpg"));

  EXPECT_EQ(perform("ComputerSee", {{"path", "~/Docs/photo.heic"}})["receipt"],
            "Nothing was seen: on a Windows computer a PNG, JPEG, GIF, WebP, BMP or TIFF picture is seen \u2014 not "
            "photo.heic.");
  EXPECT_EQ(perform("ComputerSee", {{"path", "~/Docs/notes.txt"}})["receipt"],
            "Only a picture, a PDF, a web page or a document an app here draws is seen this way \u2014 a PowerPoint or "
            "Keynote deck, a Word or Pages document, an Excel or Numbers sheet. For anything else, AppSee is a "
            "picture of an app's window.");
}

TEST_F(LooksRoad, AnOfficeDocumentIsDrawnOnceForTwoLooksAndAgainWhenItChanges) {
  // The fake app answers every request with this PDF of three slides, so the number of slides in a
  // receipt comes from the drawing and not from the text written to deck.pptx.
  drawing->pdf = testing::numbered_pdf(3, 842, 595);
  home.write("Docs/deck.pptx", "slides v1");

  Json first = perform("ComputerSee", {{"path", "~/Docs/deck.pptx"}, {"slide", 2}});
  EXPECT_EQ(first["receipt"], "Looked at slide 2 of deck.pptx (3 slides), as LibreOffice draws it.");
  EXPECT_EQ(first["witness"]["files"][0]["path"], "~/Docs/deck.pptx");
  // A single slide and the whole sheet are both made from the same kept PDF, which is why the
  // count of drawings below is still 1.
  Json whole = perform("ComputerSee", {{"path", "~/Docs/deck.pptx"}, {"whole", true}});
  EXPECT_EQ(whole["receipt"],
            "Looked at deck.pptx whole: 3 slides on one sheet, each numbered, as LibreOffice draws it. A slide is "
            "seen at full size by its number.");
  EXPECT_EQ(drawing->drawings(), 1u);
  // The app was given a private copy, which went with the look.
  EXPECT_EQ(drawing->drawn_bytes, "slides v1");
  // The copy keeps the document's file name but lies in a folder other than the member's, and that
  // folder is gone once the look is over.
  EXPECT_EQ(drawing->drawn_from.filename(), "deck.pptx");
  EXPECT_NE(drawing->drawn_from.parent_path(), home.path() / "Docs");
  EXPECT_FALSE(fs::exists(drawing->drawn_from.parent_path()));

  // The new text differs in length as well as in content, so noticing the change does not hang on
  // the file's time alone.
  home.write("Docs/deck.pptx", "slides v2, longer");
  perform("ComputerSee", {{"path", "~/Docs/deck.pptx"}});
  EXPECT_EQ(drawing->drawings(), 2u);
  // One kept copy, and no drawing left behind among the work folders.
  std::size_t kept = 0, left = 0;
  // Everything in the work place is counted: files inside the export folder as kept, anything else
  // as left over. After two versions of the deck only one file is kept, so the second drawing took
  // the first one's place.
  for (auto& entry : fs::directory_iterator(home.work_place())) {
    if (entry.path().filename().string().starts_with("dovrik-see-exports-"))
      kept += std::distance(fs::directory_iterator(entry.path()), fs::directory_iterator());
    else
      ++left;
  }
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(left, 0u);

  // The slide number is refused without asking the app to draw again, as the unchanged count
  // shows.
  EXPECT_EQ(perform("ComputerSee", {{"path", "~/Docs/deck.pptx"}, {"slide", 0}})["receipt"], "A slide counts from 1.");
  EXPECT_EQ(drawing->drawings(), 2u);
}

TEST_F(LooksRoad, TheKeptDrawingsGoAtQuitAndNoneIsKeptAfter) {
  drawing->pdf = testing::numbered_pdf(2, 842, 595);
  home.write("Docs/deck.pptx", "slides");
  perform("ComputerSee", {{"path", "~/Docs/deck.pptx"}});
  fs::path kept;
  // The export folder's name has a changing end, so it is found by its prefix.
  for (auto& entry : fs::directory_iterator(home.work_place()))
    if (entry.path().filename().string().starts_with("dovrik-see-exports-")) kept = entry.path();
  ASSERT_FALSE(kept.empty());
  // The kept drawing holds the content of a member's document, so only the owner may list or open
  // the folder.
  EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_all);
  ASSERT_EQ(std::distance(fs::directory_iterator(kept), fs::directory_iterator()), 1);

  // This ends keeping for good, not just for the present files: the next look has to draw again,
  // which makes the count 2, and the work place stays empty because no new export folder is made.
  end_kept_drawings(*drawing);
  EXPECT_FALSE(fs::exists(kept));
  // A look still under way at the quit is drawn again and leaves no copy behind.
  EXPECT_EQ(perform("ComputerSee", {{"path", "~/Docs/deck.pptx"}})["receipt"],
            "Looked at slide 1 of deck.pptx (2 slides), as LibreOffice draws it.");
  EXPECT_EQ(drawing->drawings(), 2u);
  EXPECT_TRUE(fs::is_empty(home.work_place()));
}

TEST_F(LooksRoad, WhatTheOfficeAppFailsToDrawIsSaid) {
  home.write("Docs/letter.docx", "words");
  home.write("Docs/keynote.key", "deck");
  // The app reports success but leaves no file, which is a different failure from the one set
  // further down, where it gives a reason. Each has its own receipt, and only the second repeats
  // the app's words.
  drawing->writes_nothing = true;
  EXPECT_EQ(perform("ComputerSee", {{"path", "~/Docs/letter.docx"}})["receipt"],
            "Nothing was seen: LibreOffice wrote no picture of letter.docx. It may have a problem with the file \u2014 "
            "opened there, a file it has to repair says so. Its words can still be read (ComputerReadFile); say that "
            "you have not seen how it looks.");
  drawing->writes_nothing = false;
  drawing->fails_with = "it took too long";
  EXPECT_EQ(perform("ComputerSee", {{"path", "~/Docs/letter.docx"}})["receipt"],
            "Nothing was seen: LibreOffice did not write a picture of it (it took too long).");
  // fails_with is still set, yet its words are not in this receipt: the deck is refused because no
  // app here draws it, and the record says no_means so that this can be told from a failed
  // drawing.
  Json none = perform("ComputerSee", {{"path", "~/Docs/keynote.key"}});
  EXPECT_EQ(none["receipt"], "Nothing was seen: no app on this computer draws keynote.key.");
  EXPECT_EQ(none["record"]["reason"], "no_means");
}

TEST_F(LooksRoad, ThePictureOfAWindowAndOfAnAppThatIsNotRunning) {
  // Four bytes a pixel, as a captured window has them. The last text is blank, and the receipt
  // then names the app alone.
  platform::WindowCapture capture{2800, 1000, std::string(2800u * 1000u * 4u, '\x80'), "  "};
  windows->windows[77] = capture;
  // The pid is what joins the running app to its window: 77 is also the key of the capture above.
  home.apps->set({platform::RunningApp{.name = "Notes", .process_name = "notes", .names = {"Notes"}, .pid = 77}});

  Json seen = perform("AppSee", {{"app", "Notes"}});
  EXPECT_EQ(seen["receipt"], "Looked at Notes's window.");
  EXPECT_FALSE(seen.contains("witness"));
  EXPECT_FALSE(seen.contains("image_type"));
  // Twice as wide as allowed, the capture is halved: 2800 by 1000 becomes 1400 by 500.
  platform::Image picture = picture_of(seen);
  EXPECT_EQ(picture.width, 1400u);
  EXPECT_EQ(picture.height, 500u);

  // The spaces around the name are gone in the receipt. Paint is not among the running apps, so
  // there is no window to picture.
  EXPECT_EQ(perform("AppSee", {{"app", "  Paint "}})["receipt"], "Nothing was seen: Paint \u2014 it has no window open.");
}

TEST_F(LooksRoad, TheWordsOfAPictureAreReadInReadingOrder) {
  // The input is made by the road itself: the PDF is drawn, the answer's picture decoded and saved
  // as a PNG. The recogniser therefore works on really drawn letters, and a fault in drawing shows
  // up here too.
  home.write("Docs/words.pdf", testing::words_pdf({"Invoice 2024-05", "Total 1,234.56"}));
  Json page = perform("ComputerSee", {{"path", "~/Docs/words.pdf"}});
  ASSERT_EQ(page["success"], true);
  home.write("Docs/invoice.png", testing::png_bytes(picture_of(page)));
  home.write("Docs/blank.png", testing::png_bytes(testing::plain_image(400, 300, {255, 255, 255})));
  home.write("Docs/fake.png", "just text");

  Json read = perform("ComputerReadFile", {{"path", "~/Docs/invoice.png"}});
  ASSERT_EQ(read["success"], true) << read.dump();
  EXPECT_EQ(read["receipt"], "Read the words in invoice.png, recognised on this PC.");
  EXPECT_EQ(read["content"], "Invoice 2024-05\nTotal 1,234.56");
  EXPECT_EQ(read["witness"]["files"][0]["path"], "~/Docs/invoice.png");

  // A picture without words is a successful read, not a refusal. The missing content key and the
  // note tell the caller that there was nothing to read.
  Json blank = perform("ComputerReadFile", {{"path", "~/Docs/blank.png"}});
  EXPECT_EQ(blank["receipt"], "Read blank.png: it has no words in it.");
  EXPECT_EQ(blank["note"], "blank.png has no words in it \u2014 See it to know what it shows.");
  EXPECT_FALSE(blank.contains("content"));

  // The name ends in .png but the bytes are text, so the refusal comes from the attempt to open
  // it.
  EXPECT_EQ(perform("ComputerReadFile", {{"path", "~/Docs/fake.png"}})["receipt"],
            "Nothing was read: fake.png could not be opened as a picture.");
}

// A small file can hold a huge picture. Its words are read from a picture shrunk while it is decoded, within what
// the recogniser takes and a bound on its pixels, never from the whole of it; one past what any picture may hold is
// refused unread.
TEST_F(LooksRoad, AHugePictureIsShrunkAsItIsDecodedForItsWords) {
  auto watched = std::make_shared<testing::WatchedPictures>();
  home.platform.pictures = watched;
  computer = open_computer(home.platform, clock);
  // 4600 by 4000 is 18.4 million pixels, more than is recognised at once but far below the 150
  // million at which a picture is refused.
  home.write("Docs/wide.png", testing::png_bytes(testing::plain_image(4600, 4000, {255, 255, 255})));
  // 20,000 by 10,000 is 200 million pixels, stated by the file without holding them.
  home.write("Docs/huge.png", testing::png_claiming(20'000, 10'000));

  auto read = read_picture_words(*computer, own_file(*computer, home.path() / "Docs" / "wide.png"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["receipt"], "Read wide.png: it has no words in it.");
  EXPECT_EQ(watched->whole.load(), 0);
  EXPECT_EQ(watched->resized.load(), 1);
  EXPECT_LE(watched->largest.load(), kMostRecognisedPixels);

  auto huge = read_picture_words(*computer, own_file(*computer, home.path() / "Docs" / "huge.png"));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().sentence,
            "Nothing was read: huge.png is a picture of more than 150 million pixels, too large to read its words "
            "here.");
  // The sum is still the 1 from wide.png: the huge picture was refused on its stated size before
  // either kind of decoding began.
  EXPECT_EQ(watched->whole.load() + watched->resized.load(), 1);
}

// Two limits apply together, the longest side of 10,000 and the most pixels. 20000 by 100 meets
// the side first and is halved. 5000 by 4000 meets the pixel limit: scaled by the root of 16 / 20
// it is 4472.1 by 3577.7 and is rounded down, because 4472 by 3578 would already be over 16
// million. In the last case a quarter of one pixel is kept as 1.
TEST(LooksWords, APictureIsRecognisedWithinTheLongestSideAndTheMostPixels) {
  struct Case {
    PixelSize picture, recognised;
  } cases[] = {
      {{1280, 800}, {1280, 800}},
      {{4000, 4000}, {4000, 4000}},
      {{12000, 12000}, {4000, 4000}},
      {{20000, 100}, {10000, 50}},
      {{5000, 4000}, {4472, 3577}},
      {{1, 40000}, {1, 10000}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(recognised_size(c.picture, 10'000), c.recognised) << c.picture.width << "x" << c.picture.height;
}

TEST_F(LooksRoad, LanguagesWithoutRecognitionAreNamedInTheNote) {
  // One language that can be recognised and one that cannot: the read still succeeds with the
  // first, and the second is only named.
  home.platform.text_recognition =
      std::make_shared<platform::host::TesseractRecognition>(std::vector<std::string>{"en-US", "xx-ZZ"});
  computer = open_computer(home.platform, clock);
  home.write("Docs/blank.png", testing::png_bytes(testing::plain_image(200, 100, {255, 255, 255})));
  auto read = read_picture_words(*computer, own_file(*computer, home.path() / "Docs" / "blank.png"));
  ASSERT_TRUE(read) << read.error();
  // The note joins two separate remarks, that no words were found and that a language is missing.
  // The second matters most here, since words in that language would look just like no words at
  // all.
  EXPECT_EQ((*read)["note"],
            "blank.png has no words in it \u2014 See it to know what it shows. This PC has no text recognition for "
            "xx-ZZ \u2014 added in Windows' Settings \u2192 Time & language \u2192 Language, as that language's "
            "optical character recognition \u2014 so words in it are not read.");
}

}  // namespace
}  // namespace dovrik::computer::looks
