// The laid plugin in Figma's list of development plugins, and the pairing written into its page.
#include <gtest/gtest.h>

#include <atomic>

#include "computer/set_up/figma_plugin.h"
#include "base/refusal.h"
#include "support/faulty_file_writes.h"
#include "support/program_process.h"
#include "support/temp_home.h"

namespace dovrik::plugins {
namespace {

namespace fs = std::filesystem;
using base::Json;

// Keeps Figma's settings and the laid plugin inside a temporary home. The write, read and list
// helpers let a test set the settings text, register the plugin and compare the result byte for
// byte, since text that is not dovrik's must survive unchanged.
class FigmaListingTest : public ::testing::Test {
 protected:
  fs::path settings() const { return home.path() / ".config" / "Figma" / "settings.json"; }
  fs::path laid() const { return home.path() / ".config" / "com.dovrik.desktop" / "hands" / "figma"; }
  std::string in_laid(const std::string& name) const { return (laid() / name).string(); }
  void write(const std::string& text) { home.write(".config/Figma/settings.json", text); }
  std::string read() const { return testing::read_file(settings()); }
  // Calls the code under test with this home's platform, which also supplies the file writes and
  // the list of running apps that a test can alter.
  std::expected<FigmaListing, base::Refusal> list() { return register_figma_plugin(home.platform, settings(), laid()); }
  // Gives the ids in the order in which they are listed, so comparing them checks both the
  // numbering and the order of the entries that were kept.
  std::vector<std::int64_t> ids() const {
    std::vector<std::int64_t> out;
    Json settings = Json::parse(read());
    for (const Json& entry : settings["localFileExtensions"]) out.push_back(entry["id"]);
    return out;
  }
  // A manifest entry names its code file and its pages by id. The name "x" is fixed because the
  // tests tell entries apart by path and plugin id.
  Json manifest_entry(int id, const std::string& path, const std::string& plugin, Json code, Json pages) const {
    return {{"id", id}, {"manifestPath", path}, {"lastKnownName", "x"}, {"lastKnownPluginId", plugin},
            {"fileMetadata", {{"type", "manifest"}, {"codeFileId", code}, {"uiFileIds", pages}}}};
  }
  // The reverse link: a code or page entry names its manifest by id, which is how files belonging
  // to a listing can be found even when the manifest does not name them.
  Json file_entry(int id, const std::string& path, const std::string& type, int manifest) const {
    return {{"id", id}, {"manifestPath", path}, {"fileMetadata", {{"type", type}, {"manifestFileId", manifest}}}};
  }
  // Three entries that point at one another under id, id + 1 and id + 2, all in the laid folder.
  // The plugin id is deliberately not dovrik's, so only the paths and the links can show that the
  // listing is complete.
  Json complete(int id) const {
    return Json::array({manifest_entry(id, in_laid("manifest.json"), "renamed", id + 1, {id + 2}),
                        file_entry(id + 1, in_laid("code.js"), "code", id),
                        file_entry(id + 2, in_laid("ui.html"), "ui", id)});
  }

  testing::TempHome home;
};

TEST_F(FigmaListingTest, SettingsWithoutAListGainItAtTheEnd) {
  // The uneven spacing is there on purpose: it must come back exactly, which shows that the list
  // is inserted into the text and the settings are not parsed and written out anew.
  write("{\"a\": 1 }");
  EXPECT_EQ(list(), FigmaListing::written);
  std::string l = laid().string();
  // With no ids in use the numbering starts at 1, so the manifest is 1, the code 2 and the page 3.
  // The space before the last brace is kept after the new list.
  EXPECT_EQ(read(), "{\"a\": 1,\"localFileExtensions\":[{\"id\":1,\"manifestPath\":\"" + l +
                        "/manifest.json\",\"lastKnownName\":\"dovrik\",\"lastKnownPluginId\":\"dovrik-figma-plugin\","
                        "\"fileMetadata\":{\"type\":\"manifest\",\"codeFileId\":2,\"uiFileIds\":[3]}},{\"id\":2,"
                        "\"manifestPath\":\"" + l + "/code.js\",\"fileMetadata\":{\"type\":\"code\",\"manifestFileId\":1}},"
                        "{\"id\":3,\"manifestPath\":\"" + l + "/ui.html\",\"fileMetadata\":{\"type\":\"ui\","
                        "\"manifestFileId\":1}}] }");
  // An empty object must take the list without a comma before it, and the space and newline around
  // the object must stay.
  write(" {}\n");
  EXPECT_EQ(list(), FigmaListing::written);
  EXPECT_TRUE(read().starts_with(" {\"localFileExtensions\":[{\"id\":1,"));
  EXPECT_TRUE(read().ends_with("}]}\n"));
}

TEST_F(FigmaListingTest, DovriksEarlierListingGoesWholeAndTheNewIdsFollowTheLargest) {
  // Entries 41, 39, 40 and 38 form an earlier listing at another place, tied together by the
  // plugin id and the links to manifest 41. Entry 7 has a foreign plugin id but lies at the laid
  // manifest's path. Entries 5 and 4 belong to another plugin.
  Json entries = Json::array({
      file_entry(5, "/x/other/code.js", "code", 4),
      manifest_entry(41, "/old/place/manifest.json", "dovrik-figma-plugin", 39, {40}),
      file_entry(39, "/old/place/code.js", "code", 41),
      file_entry(40, "/old/place/ui.html", "ui", 41),
      file_entry(38, "/old/place/ui2.html", "ui", 41),  // left behind, not in uiFileIds
      manifest_entry(4, "/x/other/manifest.json", "other", 5, Json::array()),
      manifest_entry(7, in_laid("manifest.json"), "someone-else", 8, Json::array()),
  });
  write(base::to_compact(Json{{"localFileExtensions", entries}, {"z", true}}));
  EXPECT_EQ(list(), FigmaListing::written);
  // The new ids follow 41, the largest id before the old listing was removed, so no removed id is
  // used again. The other plugin's entries stay in front, in their old order.
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{5, 4, 42, 43, 44}));
  Json after = Json::parse(read());
  // The other plugin's manifest was sixth and is now second. It must be unchanged, and so must the
  // unrelated key z.
  EXPECT_EQ(after["localFileExtensions"][1], entries[5]);
  EXPECT_EQ(after["z"], true);
  EXPECT_TRUE(figma_plugin_listed(*home.platform.writes, settings()));
}

TEST_F(FigmaListingTest, ACompleteListingIsLeftAloneWhateverItsNames) {
  std::string text = base::to_compact(Json{{"localFileExtensions", complete(10)}});
  write(text);
  EXPECT_EQ(list(), FigmaListing::already_listed);
  // The text is compared and not just its meaning, so a rewrite that only changed the layout would
  // fail too.
  EXPECT_EQ(read(), text);
  // Without a page it is not complete.
  Json partial = complete(10);
  // The manifest no longer names its page, so the listing is replaced whole. Its ids 10 to 12
  // still count, and the new ones are 13 to 15.
  partial[0]["fileMetadata"]["uiFileIds"] = Json::array();
  write(base::to_compact(Json{{"localFileExtensions", partial}}));
  EXPECT_EQ(list(), FigmaListing::written);
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{13, 14, 15}));
}

// Figma keeps its list while any process of it runs: one with no window, on a computer with no display, counts.
TEST_F(FigmaListingTest, FigmaRunningIsToldWithoutReadingTheSettings) {
  {
    // The process lives as long as this variable, so the braces end it before the second half of
    // the test, which needs Figma not to be running.
    auto running = testing::process_named(home.path(), "figma");
    EXPECT_EQ(list(), FigmaListing::figma_running);
    // With no settings file, a call that read the settings first would have answered that Figma is
    // not on this computer. Getting figma_running shows that the process check comes first.
    EXPECT_FALSE(fs::exists(settings()));
  }
  // A window named Figma that no Figma process shows is not Figma.
  home.apps->set({platform::RunningApp{.name = "Figma", .pid = 3}});
  write("{}");
  EXPECT_EQ(list(), FigmaListing::written);
}

TEST_F(FigmaListingTest, SettingsThatAreNotFigmasAreLeftAsTheyAre) {
  // There is no settings file yet at this point, which has a message of its own, apart from the
  // one for settings in an unexpected shape.
  EXPECT_EQ(list(), std::unexpected(std::string("Figma is not on this computer, or has never been opened here, so it "
                                                "has no list of plugins to add to.")));
  const std::string shape = "Figma's settings are not in the shape dovrik reads, so they were left as they are.";
  // The refused texts are an object after a byte order mark, a root that is an array, a plugin
  // list that is an object, a key given twice, and JSON that is cut short.
  for (std::string text : {std::string("\xEF\xBB\xBF{}"), std::string("[]"), std::string("{\"localFileExtensions\":{}}"),
                           std::string("{\"a\":1,\"a\":2}"), std::string("{")}) {
    write(text);
    EXPECT_EQ(list(), std::unexpected(shape)) << text;
    EXPECT_EQ(read(), text);
  }
  // A refusal must not leave the temporary file behind beside the settings.
  EXPECT_FALSE(fs::exists(settings().parent_path() / ".settings.json.dovrik"));
}

TEST_F(FigmaListingTest, ListedMeansADovrikManifestEntryWhereverItsFilesLie) {
  // Missing settings count as not listed and are not an error.
  EXPECT_FALSE(figma_plugin_listed(*home.platform.writes, settings()));
  write(base::to_compact(Json{{"localFileExtensions", {manifest_entry(1, "/gone/manifest.json",
                                                                      "dovrik-figma-plugin", 2, {3})}}}));
  EXPECT_TRUE(figma_plugin_listed(*home.platform.writes, settings()));
  // A code file's entry alone does not count: it takes a manifest entry with dovrik's plugin id.
  write(base::to_compact(Json{{"localFileExtensions", {file_entry(1, "/gone/code.js", "code", 0)}}}));
  EXPECT_FALSE(figma_plugin_listed(*home.platform.writes, settings()));
}

TEST_F(FigmaListingTest, TheWatchReadsTheSettingsAgainOnlyOnceTheyChanged) {
  auto writes = std::make_shared<testing::FaultyFileWrites>();
  std::atomic<int> reads{0};
  // Counts every read that goes through these file writes, so the test can see whether an answer
  // came from the file or from what the watch remembered.
  writes->after_read = [&](std::uint64_t, std::size_t) { ++reads; };
  FigmaListingWatch watch;
  // The ids passed in below, dovrik-figma-plugin and xovrik-figma-plugin, are equally long, so the
  // file's size never changes with them and cannot give a change away.
  auto with_plugin = [&](const std::string& id) {
    return base::to_compact(Json{{"localFileExtensions", {manifest_entry(1, "/gone/manifest.json", id, 2, {3})}}});
  };
  EXPECT_FALSE(watch.listed(*writes, settings()));
  write(with_plugin("dovrik-figma-plugin"));
  EXPECT_TRUE(watch.listed(*writes, settings()));
  // Just written, under a time that may not move on a change of the same size: read each time.
  write(with_plugin("xovrik-figma-plugin"));
  EXPECT_FALSE(watch.listed(*writes, settings()));
  write(with_plugin("dovrik-figma-plugin"));
  // Setting the time ten seconds back makes the file look settled, so that the next answer may be
  // remembered. The test need not wait for that.
  fs::last_write_time(settings(), fs::file_time_type::clock::now() - std::chrono::seconds(10));
  EXPECT_TRUE(watch.listed(*writes, settings()));
  // Taken after the call that read the settled file, so any further read raises the count above
  // it.
  const int settled = reads.load();
  EXPECT_TRUE(watch.listed(*writes, settings()));
  EXPECT_EQ(reads.load(), settled) << "settled, unchanged settings were read again";
  // The new text has the same size, so only the newer file time can tell the watch to read again.
  write(with_plugin("xovrik-figma-plugin"));
  EXPECT_FALSE(watch.listed(*writes, settings()));
  // Removing the file must override the remembered state, and writing it again must be noticed
  // just as well.
  fs::remove(settings());
  EXPECT_FALSE(watch.listed(*writes, settings()));
  write(with_plugin("dovrik-figma-plugin"));
  EXPECT_TRUE(watch.listed(*writes, settings()));
}

TEST(InjectPairing, EveryPlaceholderTakesThePairingElseThePageStays) {
  // The empty placeholder appears twice, so replacing only the first would leave an unpaired one
  // in the page.
  std::string page = "a window.DOVRIK_PAIR = \"\"; b window.DOVRIK_PAIR = \"\";";
  EXPECT_EQ(inject_pairing(page, "ab.cd"),
            std::pair(std::string("a window.DOVRIK_PAIR = \"ab.cd\"; b window.DOVRIK_PAIR = \"ab.cd\";"), true));
  // The second value tells whether the pairing was put in. Without a placeholder the page comes
  // back as it was, with false.
  EXPECT_EQ(inject_pairing("<p>no place</p>", "ab.cd"), std::pair(std::string("<p>no place</p>"), false));
  // The byte 0xE9 followed by a space is not valid UTF-8. The page does hold a placeholder, yet it
  // must come back byte for byte with false.
  std::string latin1 = "\xE9 window.DOVRIK_PAIR = \"\";";
  EXPECT_EQ(inject_pairing(latin1, "ab.cd"), std::pair(latin1, false));
}

}  // namespace
}  // namespace dovrik::plugins
