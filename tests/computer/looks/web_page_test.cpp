#include <gtest/gtest.h>

#include <future>

#include "base/encoding.h"
#include "computer/computer.h"
#include "computer/looks/looks.h"
#include "computer/looks/web_page.h"
#include "platform/host/pictures.h"
#include "platform/host/web_page_drawing.h"
#include "support/fake_looks.h"
#include "support/fake_server.h"
#include "support/temp_home.h"

namespace dovrik::computer::looks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LooksWebPage, TheAddressWritesEveryOtherByteInHexadecimal) {
  EXPECT_EQ(page_address("/home/me/My Files/caf\u00e9 (1).html"),
            "file:///home/me/My%20Files/caf%C3%A9%20%281%29.html");
  EXPECT_EQ(page_address("/a/b-c_d.e~f:g.svg"), "file:///a/b-c_d.e~f:g.svg");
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

  auto look = std::async(std::launch::async, [&] { return look_at_file(*computer, own_file(page), 1); });
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(30s);
  auto answer = look.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Nothing was seen: page.html took too long to draw.");
  EXPECT_TRUE(browser->ended_by_force);

  // Its work folder, with the profile that blocks scripts, is gone.
  const auto& args = browser->last_arguments;
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back(), page_address(page.string()));
  auto profile = std::find_if(args.begin(), args.end(), [](const std::string& a) { return a.starts_with("--user-data-dir="); });
  ASSERT_NE(profile, args.end());
  EXPECT_FALSE(fs::exists(fs::path(profile->substr(16)).parent_path()));

  browser->name.reset();
  auto none = look_at_file(*computer, own_file(page), 1);
  EXPECT_EQ(none.error(),
            acts::Refusal("no_means", "Nothing was seen: Chromium, which draws page.html on a PC, is not on this "
                                          "computer. Say you have its words and not its picture."));
  EXPECT_EQ(look_at_pages(*computer, own_file(page)).error(),
            "Only a picture, a PDF or a document an app here draws is seen this way \u2014 a PowerPoint or Keynote "
            "deck, a Word or Pages document, an Excel or Numbers sheet. For anything else, AppSee is a picture of an "
            "app's window.");
}

// This machine's Chromium draws the page, runs none of its scripts and fetches nothing.
TEST(LooksWebPage, ChromiumDrawsThePageWithoutScriptsOrNetwork) {
  platform::host::ChromiumPageDrawing chromium;
  if (!chromium.browser()) GTEST_SKIP() << "no Chromium here";
  testing::TempHome home;
  base::RealClock clock;
  testing::FakeServer server;
  home.platform.web_page_drawing = std::make_shared<platform::host::ChromiumPageDrawing>();
  home.platform.pictures = std::make_shared<platform::host::VipsPictures>();
  auto computer = open_computer(home.platform, clock);
  auto page = home.write("Docs/my page.html",
                         "<html><body style='background:#0000ff;margin:0'><img src='" + server.base() +
                             "/pixel.png'><script>document.body.style.background='#ff0000'</script></body></html>");

  auto answer = look_at_file(*computer, own_file(page), 1);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["receipt"],
            "Looked at my page.html, drawn by Chromium with no script running; the top of a long page is what shows.");
  EXPECT_FALSE(answer->contains("image_type"));
  EXPECT_FALSE(answer->contains("width"));
  auto bytes = base::base64_decode((*answer)["image"].get<std::string>());
  ASSERT_TRUE(bytes);
  auto image = home.platform.pictures->decode_bytes(*bytes);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 1400u);
  EXPECT_EQ(image->height, 1000u);
  const std::uint8_t* middle = &image->pixels[(500u * 1400u + 700u) * 4];
  EXPECT_LT(middle[0], 40);  // blue as the page says, not the red its script would paint
  EXPECT_GT(middle[2], 200);
  EXPECT_TRUE(server.requests_to("GET", "/pixel.png").empty());
}

}  // namespace
}  // namespace dovrik::computer::looks
