// Figma's open and recent files read from its settings, the Figma links the agent hands over, and the texts
// compared and shortened beside them.
#include <gtest/gtest.h>

#include "computer/figma/figma_files.h"
#include "support/temp_home.h"

namespace dovrik::computer::figma {
namespace {

using base::Json;

Json tab(const std::string& title, const std::string& path, Json viewed = nullptr, std::string kind = "design") {
  Json t = {{"editorType", kind}, {"title", title}, {"path", path}};
  if (!viewed.is_null()) t["lastViewedAt"] = viewed;
  return t;
}

TEST(FigmaTab, OnlyDesignFilesWithATitleAndAKeyedPathAreFiles) {
  struct Case {
    Json tab;
    std::optional<FigmaFile> file;
  } cases[] = {
      {tab(" Menu ", "/design/AbC123/Menu-Screens?x=1#y"),
       FigmaFile{"Menu", "https://www.figma.com/design/AbC123/Menu-Screens", "AbC123"}},
      {tab("Menu", "/design/AbC123", nullptr, "dev_handoff"),
       FigmaFile{"Menu", "https://www.figma.com/design/AbC123", "AbC123"}},
      {tab("Menu", "/file/K9/x/y"), FigmaFile{"Menu", "https://www.figma.com/file/K9/x/y", "K9"}},
      {tab("Menu", "/design/AbC123", nullptr, "whiteboard"), std::nullopt},
      {tab("   ", "/design/AbC123"), std::nullopt},
      {tab("Menu", "/other/AbC123/x"), std::nullopt},
      {tab("Menu", "/design/"), std::nullopt},
      {tab("Menu", "design/AbC123"), std::nullopt},
      {tab("Menu", "/design/" + std::string(65, 'a')), std::nullopt},
      {tab("Menu", "/design/a-b"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(figma_tab_file(c.tab), c.file) << c.tab;
}

class FigmaSettings : public ::testing::Test {
 protected:
  std::optional<FigmaFiles> files(const Json& settings) {
    home.write(".config/Figma/settings.json", base::to_compact(settings));
    return figma_open_files(home.platform);
  }
  static std::vector<std::string> keys(const std::vector<FigmaFile>& list) {
    std::vector<std::string> out;
    for (const FigmaFile& f : list) out.push_back(f.key);
    return out;
  }
  testing::TempHome home;
};

TEST_F(FigmaSettings, OpenTabsComeLatestViewedFirstOncePerFile) {
  Json settings = {{"windows",
                    {{{"tabs", {tab("A", "/design/A1", 10), tab("B", "/design/B1", 30), tab("C", "/file/C1", 1.5)}}},
                     {{"tabs", {tab("A again", "/design/A1/x", 40), tab("D", "/design/D1")}}},
                     {{"tabs", "none"}}}}};
  auto read = files(settings);
  ASSERT_TRUE(read);
  EXPECT_EQ(keys(read->open), (std::vector<std::string>{"A1", "B1", "C1", "D1"}));
  EXPECT_EQ(read->open[0].name, "A again");
  EXPECT_TRUE(read->recent.empty());
}

TEST_F(FigmaSettings, RecentFilesAreTheLatest30ClosedThatAreNotOpen) {
  Json history = Json::array();
  for (int i = 0; i < 40; ++i)
    history.push_back({{"editorType", "design"}, {"title", "F" + std::to_string(i)},
                       {"path", "/design/K" + std::to_string(i)}, {"dateClosed", 1'000'000 * (i + 1)}});
  history.push_back({{"editorType", "design"}, {"title", "Open"}, {"path", "/design/K39"}, {"dateClosed", 1e15}});
  Json settings = {{"windows", {{{"tabs", {tab("Open", "/design/K39", 1)}}}}}, {"sharedTabHistory", history}};
  auto read = files(settings);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->recent.size(), 30u);
  EXPECT_EQ(read->recent.front().key, "K38");
  EXPECT_EQ(read->recent.back().key, "K9");
}

TEST_F(FigmaSettings, ClosingTimesReadAsMillisecondsOrAsJavaScriptDates) {
  auto closed = [](const std::string& key, Json when) {
    Json entry = {{"editorType", "design"}, {"title", key}, {"path", "/design/" + key}};
    if (!when.is_null()) entry["dateClosed"] = when;
    return entry;
  };
  Json settings = {{"sharedTabHistory",
                    {closed("Millis", 1'700'000'000'999), closed("NoZone", "Tue Nov 14 2023 23:13:20"),
                     closed("Text", "Tue Nov 14 2023 23:13:20 GMT+0100 (CET)"), closed("Later", 1'700'000'001'000),
                     closed("West", "Tue Nov 14 2023 21:13:21 GMT-0100"), closed("None", nullptr)}}};
  auto read = files(settings);
  ASSERT_TRUE(read);
  // Millis and Text are the same second: the later entry comes first. No time sorts last, later entries first.
  EXPECT_EQ(keys(read->recent), (std::vector<std::string>{"West", "Later", "Text", "Millis", "None", "NoZone"}));
}

TEST_F(FigmaSettings, NoSettingsIsNothingAndNoJsonIsEmptyLists) {
  EXPECT_FALSE(figma_open_files(home.platform));
  home.write(".config/Figma/settings.json", "{\"windows\":");
  auto read = figma_open_files(home.platform);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->open.empty() && read->recent.empty());
}

TEST(FigmaLinks, ALinkIsCheckedAndItsNameTakenFromItsWords) {
  auto link = open_figma_link("  https://figma.com/file/AbC123/My-First%20Sketch?node-id=1#x ");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->link, "https://www.figma.com/file/AbC123/My-First%20Sketch?node-id=1#x");
  EXPECT_EQ(link->key, "AbC123");
  EXPECT_EQ(link->name, "My First Sketch");
  auto bare = open_figma_link("https://www.figma.com/design/K/---");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->name, std::nullopt);
  EXPECT_EQ(open_figma_link("https://www.figma.com/design/K/%E2%9C%93%zz-x")->name, "\u2713%zz x");
}

TEST(FigmaLinks, AnythingElseIsRefusedQuotingAtMost120Characters) {
  std::string long_link = "https://www.figma.com/other/" + std::string(200, 'x');
  struct Case {
    std::string link;
    std::string quoted;
  } cases[] = {
      {"https://www.figma.com/design/Ab C/x", "https://www.figma.com/design/Ab C/x"},
      {"https://www.figma.com/design/Ab<C", "https://www.figma.com/design/Ab<C"},
      {"https://www.figma.com/other/AbC123", "https://www.figma.com/other/AbC123"},
      {"https://www.figma.com/design/a/b\"", "https://www.figma.com/design/a/b\""},
      {"https://WWW.figma.com/design/AbC", "https://WWW.figma.com/design/AbC"},
      {"https://www.figma.com", "https://www.figma.com"},
      {long_link, long_link.substr(0, 120)},
  };
  for (const Case& c : cases) {
    auto refused = open_figma_link(c.link);
    ASSERT_FALSE(refused) << c.link;
    EXPECT_EQ(refused.error(), road::Refusal("Only a Figma file's link opens this way — https://www.figma.com/design/… "
                                             "— not “" + c.quoted + "”."));
  }
}

TEST(FigmaLinks, TheFileIsNamedAsFigmaShowsItElseByTheLink) {
  FigmaFiles files{{{"Open name", "l", "K1"}}, {{"Recent name", "l", "K2"}}};
  EXPECT_EQ(figma_file_path({"l", "K1", "Link name"}, &files), "Open name");
  EXPECT_EQ(figma_file_path({"l", "K2", "Link name"}, &files), "Recent name");
  EXPECT_EQ(figma_file_path({"l", "K3", "Link name"}, &files), "Link name");
  EXPECT_EQ(figma_file_path({"l", "K3", std::nullopt}, &files), std::nullopt);
  EXPECT_EQ(figma_file_path({"l", "K1", std::nullopt}, nullptr), std::nullopt);
  EXPECT_EQ(base::to_compact(figma_file_entry({"N", "https://www.figma.com/design/K", "K"})),
            R"({"name":"N","link":"https://www.figma.com/design/K"})");
}

TEST(FigmaTexts, NamesMatchOnTheirLettersAndDigits) {
  EXPECT_TRUE(loose_name_match("Main menu", "main-menu"));
  EXPECT_TRUE(loose_name_match("Ärger", "ärger"));
  EXPECT_TRUE(loose_name_match("v2 (draft)", "V2_DRAFT"));
  EXPECT_FALSE(loose_name_match("", ""));
  EXPECT_FALSE(loose_name_match("--", "  "));
  EXPECT_FALSE(loose_name_match("menu 1", "menu 2"));
}

TEST(FigmaTexts, ShortenedTextsAreOneLineCutWithAnEllipsis) {
  EXPECT_EQ(shorten_text("a\tb   c", 40), "a b c");
  EXPECT_EQ(shorten_text("  a\nb\x01" "c  ", 40), "a b c");
  std::string body(300, 'x');
  body[238] = ' ';
  EXPECT_EQ(shorten_text(body, 240), std::string(238, 'x') + "\u2026");
  EXPECT_EQ(shorten_text(std::string(240, 'y'), 240), std::string(240, 'y'));
  EXPECT_EQ(shorten_text("äöüß", 3), "äö\u2026");
  EXPECT_EQ(shorten_text("abc", 0), "\u2026");
  EXPECT_EQ(shorten_text("", 0), "");
}

}  // namespace
}  // namespace dovrik::computer::figma
