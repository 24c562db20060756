/*
 * Checks the context the program starts with: its names and version, plugin settings, start page,
 * window icon and access rules. Most tests build it through built() from the real start assets and
 * a fake icon source, so the results do not depend on the machine; the last one uses the host's
 * own icon. The start page is held compressed and expanded on request, and the tests compare it
 * with the page in the source tree, which must therefore be present when they run.
 */
#include "context/app_context.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/encoding.h"
#include "context/site.h"
#include "platform/host/program_icon.h"
#include "support/fake_program_icon.h"
#include "test_paths.h"

namespace dovrik::context {
namespace {

// Binary mode keeps the font's bytes and the page's line ends as they are on disk. A file that
// cannot be opened gives an empty string, so callers check for that.
std::string read_source(const char* relative) {
  std::ifstream in(std::string(DOVRIK_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Without an argument the fake icon answers an error, so the context is built with no window icon.
// The result is moved out, and each test owns its copy.
AppContext built(const testing::FakeProgramIcon& icon = {}) {
  auto c = build_app_context(start_assets(), icon);
  EXPECT_TRUE(c.has_value()) << c.error();
  return std::move(*c);
}

TEST(AppContext, CarriesTheConfigurationAndPackage) {
  auto c = built();
  EXPECT_EQ(c.product_name, "dovrik");
  EXPECT_EQ(c.identifier, "com.dovrik.desktop");
  EXPECT_EQ(c.frontend, "bootstrap");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/icon.icns", "icons/icon.ico"}));
  EXPECT_FALSE(c.global_script_object);
  EXPECT_FALSE(c.security.content_security_policy.has_value());
  EXPECT_FALSE(c.security.asset_protocol);
  EXPECT_EQ(c.version.text(), "0.14.41");
  EXPECT_EQ(c.package.name, "dovrik");
  EXPECT_EQ(c.package.authors, "dovrik");
  EXPECT_EQ(c.package.code_name, "dovrik");
  // The size counts bytes, and the dash in the text takes three of them in UTF-8.
  EXPECT_EQ(c.package.description.size(), 44u);
  EXPECT_TRUE(c.package.description.starts_with("dovrik \u2014 "));
}

TEST(AppContext, PluginSettingsHoldDeepLinkAndUpdaterOnly) {
  auto c = built();
  // The address and key are taken from the same functions the context uses, so this test fixes the
  // shape of the settings and not those two values.
  auto expected = base::Json::parse(R"({"deep-link":{"desktop":{"schemes":["dovrik"]},"mobile":[]},
      "updater":{"endpoints":[")" + std::string(site_address()) + R"(/download/latest.json"],
      "pubkey":")" + std::string(updater_public_key()) + R"(","windows":{"installMode":"passive"}}})");
  EXPECT_EQ(base::to_compact(c.plugins), base::to_compact(expected));
  EXPECT_TRUE(c.plugins["deep-link"]["mobile"].is_array());
  EXPECT_EQ(c.plugins["updater"]["endpoints"][0].get<std::string>().find('{'), std::string::npos);
}

TEST(AppContext, UpdaterKeyIsATwoLineKeyText) {
  auto key = updater_public_key();
  EXPECT_EQ(key.size(), 152u);
  // The key is encoded twice: the outer layer hides a comment line and a key line, and the key
  // line is base64 again.
  auto text = base::base64_decode(key);
  ASSERT_TRUE(text.has_value());
  auto first = text->find('\n');
  ASSERT_NE(first, std::string::npos);
  EXPECT_TRUE(text->starts_with("untrusted comment: "));
  auto line = text->substr(first + 1);
  // A newline at the very end is allowed. Dropping it first means the next check finds only a
  // third line.
  if (line.ends_with('\n')) line.pop_back();
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto key_bytes = base::base64_decode(line);
  ASSERT_TRUE(key_bytes.has_value());
  // 32 of the 42 bytes are the Ed25519 key itself, which leaves ten for the algorithm and the key
  // id.
  EXPECT_EQ(key_bytes->size(), 42u);  // algorithm, key id, Ed25519 key
}

TEST(AppContext, VersionComparesAsParsed) {
  auto v = built().version;
  EXPECT_LT(v, *parse_semver("0.14.42"));
  EXPECT_LT(v, *parse_semver("0.15.0"));
  EXPECT_GT(v, *parse_semver("0.14.40"));
  EXPECT_EQ(v, (SemVer{0, 14, 41}));
}

TEST(SemVer, RefusesWhatIsNotMajorMinorPatch) {
  // Each of the three parts is digits alone, without sign, space or leading zero, and must fit its
  // number: 99999999999 is too large. A single 0 is fine, as the next check shows.
  for (const char* bad : {"", "0.14", "0.14.41.1", "0.14.x", "01.2.3", "0.14.041", "1..2", "-1.2.3",
                          "+1.2.3", "1.2.3 ", "v1.2.3", "1.2.99999999999"})
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  EXPECT_EQ(parse_semver("0.0.0"), (SemVer{0, 0, 0}));
  EXPECT_EQ(parse_semver("10.20.30")->text(), "10.20.30");
}

TEST(AppContext, AnswersTheStartPageAndNoOtherAsset) {
  auto c = built();
  EXPECT_EQ(c.assets.size(), 1u);
  EXPECT_TRUE(c.asset("/index.html").has_value());
  // The lookup compares the whole path exactly: no added slash, no folding of case and no index
  // page for "/".
  for (const char* other : {"index.html", "/", "/index.htm", "/INDEX.html", "/index.html/", "/bootstrap/index.html"})
    EXPECT_FALSE(c.asset(other).has_value()) << other;
}

// The page is stored compressed and expands to the source page with the site address and the
// wordmark font filled in.
TEST(AppContext, StartPageExpandsToTheSourcePage) {
  auto c = built();
  // assets holds the compressed bytes, whereas asset() expands them. The page must be more than
  // twice as large as what is stored.
  auto stored = c.assets.at("/index.html");
  auto page = c.asset("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_LT(stored.size(), page->size() / 2);

  auto source = read_source("src/context/bootstrap/index.html");
  auto font = read_source("src/context/bootstrap/wordmark.woff");
  ASSERT_FALSE(source.empty());
  ASSERT_GT(font.size(), 1000u);
  // Replaces the first occurrence of the marker in source. If the marker is gone, find gives npos
  // and replace throws, so the test fails instead of comparing an unfilled page.
  auto fill = [&](const std::string& marker, const std::string& value) {
    source.replace(source.find(marker), marker.size(), value);
  };
  // The quotes belong to the marker, so only the quoted occurrence is replaced and the value gets
  // its quotes back.
  fill("\"@SITE_ADDRESS@\"", "\"" + std::string(site_address()) + "\"");
  fill("@WORDMARK_WOFF@", base::base64_encode(font));
  EXPECT_EQ(*page, source);
  EXPECT_TRUE(page->starts_with("<!doctype html>"));
}

TEST(ExpandAsset, RefusesBrokenStreams) {
  // Half a stream, a byte after its end and text that was never compressed are all refused. So is
  // the good stream under a limit of 1000, because the page embeds a font larger than that. The
  // same bytes pass at the end, so the refusals come from the changes.
  auto stored = std::string(stored_start_page());
  EXPECT_FALSE(expand_asset(stored.substr(0, stored.size() / 2)).has_value());
  EXPECT_FALSE(expand_asset(stored + "x").has_value());
  EXPECT_FALSE(expand_asset("not brotli at all").has_value());
  EXPECT_FALSE(expand_asset(stored, 1000).has_value());
  EXPECT_TRUE(expand_asset(stored).has_value());
}

TEST(AppContext, WindowIconIsLoadedAtTheSystemSizeOr32) {
  struct Case {
    platform::IconSize size;
    int width, height;
  };
  // Width and height fall back to 32 separately when not positive: a system size of -5 by 64 asks
  // for 32 by 64.
  for (auto [size, width, height] : {Case{{48, 40}, 48, 40}, Case{{0, 0}, 32, 32}, Case{{-5, 64}, 32, 64}}) {
    testing::FakeProgramIcon icon;
    icon.size = size;
    icon.answer = platform::RgbaImage{std::vector<std::uint8_t>(16, 255), 2, 2};
    auto c = built(icon);
    EXPECT_EQ(icon.asked_group, 32512);
    EXPECT_EQ(icon.asked_width, width);
    EXPECT_EQ(icon.asked_height, height);
    ASSERT_TRUE(c.window_icon.has_value());
    // The image keeps the size it was answered with, here 2 by 2 pixels of four bytes, and not the
    // size asked for.
    EXPECT_EQ(c.window_icon->width, 2u);
  }
}

TEST(AppContext, AnIconThatCannotBeLoadedLeavesNoIconAndNothingElseChanged) {
  testing::FakeProgramIcon icon;  // answers an error
  auto c = built(icon);
  EXPECT_FALSE(c.window_icon.has_value());
  // A missing icon is not a failure of the whole context: it is still built, with its 16 manifests
  // and its page.
  EXPECT_EQ(c.acl.size(), 16u);
  EXPECT_EQ(c.assets.size(), 1u);
}

TEST(AppContext, ProgramContextBuildsOnThisComputer) {
  auto c = *app_context(platform::host::HostProgramIcon{});
  // The program's own icon, drawn at the system's size.
  ASSERT_TRUE(c.window_icon.has_value());
  EXPECT_EQ(c.window_icon->width, 32u);
  // Four bytes for each of the 32 by 32 pixels make 4096.
  EXPECT_EQ(c.window_icon->rgba.size(), 32u * 32u * 4u);
  EXPECT_EQ(c.version.text(), "0.14.41");
  EXPECT_EQ(c.access.allowed.size(), 83u);
}

}  // namespace
}  // namespace dovrik::context
