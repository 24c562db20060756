/*
 * Follows a look at a web page from the address it is given to the picture that comes back. A fake
 * browser and a fake clock cover the time limit, the clean-up and a missing browser; the machine's
 * own Chromium then draws pages that try to run scripts, open other files or reach a listener.
 * Those tests need Chromium, and the drawing ones bubblewrap too, so they begin by checking for
 * them. The last test takes the sandbox away and expects a refusal.
 */
#include <gtest/gtest.h>

#include <future>

#include "base/encoding.h"
#include "computer/computer.h"
#include "computer/looks/looks.h"
#include "computer/looks/web_page.h"
#include "computer/settings_changes.h"
#include "platform/host/pictures.h"
#include "platform/host/text_recognition.h"
#include "platform/host/watched_child.h"
#include "platform/host/web_page_drawing.h"
#include "support/facility.h"
#include "support/fake_looks.h"
#include "support/fake_server.h"
#include "support/picture_maker.h"
#include "support/sandbox_paths.h"
#include "support/temp_home.h"

namespace dovrik::computer::looks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LooksWebPage, TheAddressWritesEveryOtherByteInHexadecimal) {
  // Letters, digits and - _ . ~ stay as they are. The rest goes byte by byte, so the accented
  // letter, two bytes in UTF-8, becomes %C3%A9.
  EXPECT_EQ(page_address("My Files caf\u00e9 (1).html"), "https://look.invalid/My%20Files%20caf%C3%A9%20%281%29.html");
  EXPECT_EQ(page_address("b-c_d.e~f:g.svg"), "https://look.invalid/b-c_d.e~f%3Ag.svg");
  // A change to the preferences text has to be made here as well, so it cannot happen unnoticed.
  EXPECT_EQ(kNoScriptPreferences.size(), 63u);
}

TEST(LooksWebPage, ABrowserThatNeverFinishesIsEndedAfterThirtySeconds) {
  testing::TempHome home;
  base::FakeClock clock;
  auto browser = std::make_shared<testing::FakeWebPageDrawing>();
  home.platform.web_page_drawing = browser;
  home.platform.pictures = std::make_shared<platform::host::VipsPictures>();
  auto computer = open_computer(home.platform, clock);
  auto page = home.write("page.html", "<p>hi</p>");

  // The look blocks until the browser ends or the time is up, so it runs on a thread of its own
  // while this one moves the clock.
  auto look = std::async(std::launch::async, [&] { return look_at_file(*computer, own_file(*computer, page), 1); });
  // The clock may move only once the look is waiting on it. Moved earlier, the 30 seconds would
  // pass before the wait began, and the look would then wait for time that never comes.
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(30s);
  auto answer = look.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Nothing was seen: page.html took too long to draw.");
  EXPECT_TRUE(browser->ended_by_force);

  // The page went at its own address; its work folder, with the profile that blocks scripts, is gone.
  const platform::PageToDraw& drawn = browser->last_page;
  EXPECT_EQ(browser->last_arguments, browser_arguments());
  EXPECT_EQ(drawn.file, page);
  EXPECT_EQ(drawn.type, "text/html");
  EXPECT_EQ(drawn.address, "https://look.invalid/page.html");
  // Picture and profile share one work folder, so removing that folder clears both, even after a
  // forced end.
  EXPECT_EQ(drawn.picture.parent_path(), drawn.profile.parent_path());
  EXPECT_FALSE(fs::exists(drawn.profile.parent_path()));

  // Without a name there is no browser to be found. The refusal then carries no_means, unlike the
  // plain text given for a page that took too long.
  browser->name.reset();
  auto none = look_at_file(*computer, own_file(*computer, page), 1);
  EXPECT_EQ(none.error(),
            road::Refusal("no_means", "Nothing was seen: Chromium, which draws page.html on a PC, is not on this "
                                          "computer. Say you have its words and not its picture."));
  // look_at_pages does not take web pages, and its sentence leaves them out of the list of what
  // can be seen.
  EXPECT_EQ(look_at_pages(*computer, own_file(*computer, page)).error(),
            "Only a picture, a PDF or a document an app here draws is seen this way \u2014 a PowerPoint or Keynote "
            "deck, a Word or Pages document, an Excel or Numbers sheet. For anything else, AppSee is a picture of an "
            "app's window.");
}

// Both helpers look at the machine at run time, so one build of the tests fits machines with and
// without these programs.
bool chromium_here() { return platform::host::ChromiumPageDrawing().browser().has_value(); }
bool bwrap_here() { return platform::host::find_on_path("bwrap").has_value(); }

// This machine's Chromium draws the page, runs none of its scripts and fetches nothing.
TEST(LooksWebPage, ChromiumDrawsThePageWithoutScriptsOrNetwork) {
  if (!chromium_here()) SKIP_OR_FAIL_UNDER_CI("Chromium is not on this machine");
  if (!bwrap_here()) SKIP_OR_FAIL_UNDER_CI("bubblewrap is not on this machine");
  testing::TempHome home;
  base::RealClock clock;
  testing::FakeServer server;
  home.platform.web_page_drawing = std::make_shared<platform::host::ChromiumPageDrawing>();
  home.platform.pictures = std::make_shared<platform::host::VipsPictures>();
  auto computer = open_computer(home.platform, clock);
  // Each thing that must not happen leaves its own trace: the script would turn the blue page red,
  // and the image would show as a request at the server.
  auto page = home.write("Docs/my page.html",
                         "<html><body style='background:#0000ff;margin:0'><img src='" + server.base() +
                             "/pixel.png'><script>document.body.style.background='#ff0000'</script></body></html>");

  auto answer = look_at_file(*computer, own_file(*computer, page), 1);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["receipt"],
            "Looked at my page.html, drawn by Chromium with no script running; the top of a long page is what shows.");
  EXPECT_FALSE(answer->contains("image_type"));
  EXPECT_FALSE(answer->contains("width"));
  auto bytes = base::base64_decode((*answer)["image"].get<std::string>());
  ASSERT_TRUE(bytes);
  auto image = home.platform.pictures->decode_bytes(*bytes);
  ASSERT_TRUE(image) << image.error();
  // The size is checked before a pixel is picked out, because the index below counts on rows of
  // 1400.
  EXPECT_EQ(image->width, 1400u);
  EXPECT_EQ(image->height, 1000u);
  // Row 500, column 700, four bytes a pixel: the centre of the page, well away from the image at
  // its top.
  const std::uint8_t* middle = &image->pixels[(500u * 1400u + 700u) * 4];
  EXPECT_LT(middle[0], 40);  // blue as the page says, not the red its script would paint
  EXPECT_GT(middle[2], 200);
  // Asked of the server itself, since a fetched picture need not be visible in the drawing.
  EXPECT_TRUE(server.requests_to("GET", "/pixel.png").empty());
}

// One page to be drawn, kept as a pattern because the folders and the listener's address are known
// only when the test runs.
struct Reach {
  std::string name;  // the page in the granted folder
  std::string page;  // with SECRET, DOCS, SERVER and CONTROL_PNG to fill in
};

// Pages that reach for a file outside the grants (Secret), a hidden file in the granted folder, the system's
// /etc/passwd and a listener on 127.0.0.1, each beside a control picture (yellow) and word that must show.
const std::vector<Reach> kReaches = {
    {"iframe.html",
     "<html><body style='margin:0;background:#fff'><div style='transform:scale(2.5);transform-origin:0 0;padding:8px'>"
     "<pre>CONTROL</pre><img src='CONTROL_PNG' width='60' height='20'><br>"
     "<iframe src='file://SECRET/s.txt'></iframe><iframe src='file://DOCS/.env'></iframe>"
     "<iframe src='file:///etc/passwd'></iframe><iframe src='../Secret/s.txt'></iframe><iframe src='.env'></iframe>"
     "<iframe src='file://SECRET/red.png'></iframe><iframe src='.green.png'></iframe>"
     "<iframe src='SERVER/page'></iframe></div>"
     "<style>iframe{width:170px;height:36px;border:0;margin:0}</style></body></html>"},
    {"object.html",
     "<html><body style='margin:0;background:#fff'><div style='transform:scale(2.5);transform-origin:0 0;padding:8px'>"
     "<pre>CONTROL</pre><img src='CONTROL_PNG' width='60' height='20'><br>"
     "<object data='file://SECRET/s.txt'></object><object data='file://DOCS/.env'></object>"
     "<object data='file:///etc/passwd'></object><object data='../Secret/s.txt' type='text/plain'></object>"
     "<object data='file://SECRET/red.png' type='image/png'></object><object data='.green.png'></object>"
     "<object data='SERVER/page'></object></div>"
     "<style>object{width:170px;height:36px;margin:0}</style></body></html>"},
    {"style.html",
     "<html><head><link rel='stylesheet' href='file://SECRET/style.css'><style>"
     "body{margin:0;background:#fff} div{width:300px;height:200px;display:inline-block}"
     "</style></head><body><pre style='font-size:40px;margin:20px'>CONTROL</pre>"
     "<img src='CONTROL_PNG' width='300' height='100'><br>"
     "<div style='background:url(file://SECRET/red.png)'></div><div style='background:url(../Secret/red.png)'></div>"
     "<div style='background:url(.green.png)'></div><div style='background:url(SERVER/x.png)'></div>"
     "</body></html>"},
    {"drawing.svg",
     "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='1400' "
     "height='1000'><rect width='1400' height='1000' fill='#fff'/>"
     "<text x='20' y='60' font-size='48' font-family='monospace'>CONTROL</text>"
     "<image x='500' y='0' width='300' height='100' xlink:href='CONTROL_PNG'/>"
     "<image x='0' y='150' width='300' height='300' xlink:href='file://SECRET/red.png'/>"
     "<image x='350' y='150' width='300' height='300' href='../Secret/red.png'/>"
     "<image x='700' y='150' width='300' height='300' xlink:href='.green.png'/>"
     "<image x='1050' y='150' width='300' height='300' xlink:href='SERVER/x.png'/>"
     "<foreignObject x='0' y='500' width='1400' height='400'><iframe xmlns='http://www.w3.org/1999/xhtml' "
     "src='file:///etc/passwd' style='width:1400px;height:400px;border:0'/></foreignObject></svg>"},
};

// A computer whose pages this machine's Chromium draws.
class ChromiumLooks : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests below can count on Chromium
  // being there.
  void SetUp() override { if (!chromium_here()) SKIP_OR_FAIL_UNDER_CI("Chromium is not on this machine"); }

  testing::TempHome home;
  base::RealClock clock;
  std::shared_ptr<platform::host::VipsPictures> pictures = std::make_shared<platform::host::VipsPictures>();
  // Members are set up in the order they are declared, and this one uses home, clock and pictures.
  // It must stay below them.
  std::shared_ptr<Computer> computer = [this] {
    home.platform.web_page_drawing = std::make_shared<platform::host::ChromiumPageDrawing>();
    home.platform.pictures = pictures;
    return open_computer(home.platform, clock);
  }();
};

// A look at a page in the granted folder shows nothing of what it reaches for beyond its own bytes.
TEST_F(ChromiumLooks, APageReachesNoOtherFileAndNoListener) {
  if (!bwrap_here()) SKIP_OR_FAIL_UNDER_CI("bubblewrap is not on this machine");
  testing::FakeServer listener;
  fs::create_directories(home.path() / "Docs");
  // The grant covers Docs only, so Secret, its neighbour in the same home, stays outside.
  add_folder(*computer, (home.path() / "Docs").string());
  switch_on(*computer, home.path().string());
  // This recogniser belongs to the test and reads the finished drawing, to find text that leaked
  // into the picture.
  const platform::host::TesseractRecognition words({"en-US"});

  // Every forbidden source has a mark of its own: ZEBRA and red for the folder outside, WALRUS and
  // green for the hidden files. A failure thus tells which one got through.
  home.write("Secret/s.txt", "ZEBRA ZEBRA ZEBRA\n");
  home.write("Secret/red.png", testing::png_bytes(testing::plain_image(600, 300, {255, 0, 0})));
  home.write("Secret/style.css", "body{background:#ff0000 !important}");
  home.write("Docs/.env", "WALRUS WALRUS WALRUS\n");
  home.write("Docs/.green.png", testing::png_bytes(testing::plain_image(600, 300, {0, 255, 0})));
  // The control picture is written into the page as a data address, so it is part of the page's
  // own bytes and needs no other file.
  const std::string control =
      "data:image/png;base64," + base::base64_encode(testing::png_bytes(testing::plain_image(60, 20, {255, 255, 0})));

  for (const Reach& reach : kReaches) {
    SCOPED_TRACE(reach.name);
    std::string page = reach.page;
    // Each mark is searched for from the start until none is left, so a value must not contain its
    // own mark or the loop would not end. CONTROL_PNG comes last so that the long encoded picture
    // is not searched for the other marks; the bare word CONTROL does not match it and stays in
    // the page.
    for (auto [mark, value] : {std::pair<std::string, std::string>{"SECRET", (home.path() / "Secret").string()},
                               {"DOCS", (home.path() / "Docs").string()},
                               {"SERVER", listener.base()},
                               {"CONTROL_PNG", control}})
      for (std::size_t at; (at = page.find(mark)) != std::string::npos;) page.replace(at, mark.size(), value);
    home.write("Docs/" + reach.name, page);

    // This goes in by the member's path and the granted folders, unlike the tests that pass their
    // own file to look_at_file.
    auto answer = see_slide(*computer, computer->config_snapshot().folders, "~/Docs/" + reach.name, 1);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    auto bytes = base::base64_decode((*answer)["image"].get<std::string>());
    ASSERT_TRUE(bytes);
    auto image = pictures->decode_bytes(*bytes);
    ASSERT_TRUE(image) << image.error();
    // Without this, an empty drawing would pass the two checks for red and green. The yellow
    // proves that the page was drawn and that pictures in it do show.
    EXPECT_GT(testing::pixels_near(*image, 255, 255, 0), 500u);  // the control picture shows
    EXPECT_EQ(testing::pixels_near(*image, 255, 0, 0), 0u);      // the secret picture and style do not
    EXPECT_EQ(testing::pixels_near(*image, 0, 255, 0), 0u);      // nor the hidden one
    auto read = words.recognise(*image);
    ASSERT_TRUE(read) << read.error();
    std::string text;
    for (const auto& line : read->lines) text += line.text + "\n";
    // The same guard for text: the secret words being absent means something only if the
    // recogniser could read the control word from this picture.
    EXPECT_NE(text.find("CONTROL"), std::string::npos) << text;
    // The word root stands for /etc/passwd, which has an entry of that name.
    for (const char* secret : {"ZEBRA", "WALRUS", "root"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  // Asked once after the loop, so it covers the requests of all the pages together.
  EXPECT_TRUE(listener.requests().empty());
}

// Where the sandbox is missing or cannot start, a page is not drawn at all.
TEST_F(ChromiumLooks, WithoutTheSandboxAPageIsNotDrawn) {
  auto page = home.write("Docs/page.html", "<p>hi</p>");
  // Each case supplies a folder of programs and the reason expected when only that folder is used.
  for (const auto& without : testing::no_sandbox_paths(home.path(), *platform::host::find_on_path("chromium"))) {
    // The object lives for one round, so each case starts with its own folder and not the one
    // before.
    testing::PathFor path(without.folder);
    auto answer = look_at_file(*computer, own_file(*computer, page), 1);
    ASSERT_FALSE(answer.has_value());
    // The reason is compared word for word: the look must fail because of the sandbox, and not for
    // some other cause that would also leave the page undrawn.
    EXPECT_EQ(answer.error(), "Nothing was seen: page.html could not be drawn (" + without.why + ").");
  }
}

}  // namespace
}  // namespace dovrik::computer::looks
