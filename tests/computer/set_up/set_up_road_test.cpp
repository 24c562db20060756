// ComputerSetUp from the poll answer to the posted answer and the next poll: the hands' files laid in the data
// folder, the add-in registered in the registry's store, the plugin listed in Figma's settings.
#include <gtest/gtest.h>

#include "base/digest.h"
#include "computer/executor/loop_fixture.h"
#include "platform/registry.h"
#include "computer/set_up/office_add_in.h"
#include "support/program_process.h"
#include "test_paths.h"

namespace dovrik::computer::executor {
namespace {

namespace fs = std::filesystem;
using base::Json;

// Appears word for word in the middle of the Office receipt, so a change of wording in the product
// has to be repeated here.
constexpr std::string_view kOfficeGuidance =
    "Their own first press is the arrow beside Insert → My Add-ins → Developer Add-ins → dovrik, which puts a dovrik "
    "button on the Home tab; that button opens it. Each app lists it at its next start, so an app open now lists it "
    "once they close and reopen it.";
constexpr std::string_view kFigmaGuidance =
    "ComputerOpen with a design file's `link` and `hand` opens it and runs dovrik there — it works in the file it is "
    "run in; their own press is Plugins → Development → dovrik.";

// The search moves on by one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa". The exact counts let the tests rule out extra copies, which a plain find would
// miss.
std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Runs acts through the real executor loop: perform delivers an act and returns the posted answer,
// and the tests then look at the files, the registry store and the next poll.
class SetUpRoad : public LoopTest {
 protected:
  void SetUp() override {
    // The carried hands lie beside the built program; 2026-01-02 00:00:10 UTC.
    home.programs->set_own_executable(fs::path(DOVRIK_BINARY));
    // The clock is fixed one day and ten seconds past its base because the written manifest
    // carries a version that depends on it. The Office test expects that version to end in 1.10.
    clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1767225600 + 86400 + 10)));
    switch_on(*computer, home.path().string());
    pair();
    // The loop starts last, when the computer is already switched on and paired.
    start();
  }

  // Makes an Office app look installed by writing only its desktop entry into the home. The
  // program named in Exec is not created.
  void install(const std::string& id, const std::string& program) {
    home.write(".local/share/applications/" + id,
               "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=/opt/office/" + program + " %F\n");
  }
  fs::path hands() const { return home.data_folder() / "hands"; }
  fs::path figma_settings() const { return home.path() / ".config" / "Figma" / "settings.json"; }

  // The status the poll after the act reports.
  std::string next_poll() {
    // Counted before the answer is queued, so the wait for seen + 1 cannot be met by a poll made
    // earlier. The query returned is then that of a later poll.
    std::size_t seen = polls().size();
    server.queue_poll(answer(R"({"acts":[]})"));
    EXPECT_TRUE(await_polls(seen + 1));
    return polls().back().query;
  }
};

TEST_F(SetUpRoad, OfficeLaysAPairedWordAndAnUnpairedExcelAndThePollNamesBoth) {
  install("ms-word.desktop", "winword");
  install("ms-excel.desktop", "excel");
  // The spaces around office must be trimmed. A null pairing asks for Excel to be laid without
  // one, which differs from a malformed pairing that refuses the whole act.
  Json done = perform("ComputerSetUp", {{"hand", " office "}, {"pair", {{"Word", "ab.cd"}, {"Excel", nullptr}}}});

  EXPECT_EQ(done["success"], true);
  EXPECT_EQ(done["receipt"], fmt::format("Laid dovrik's add-in for Word and Excel on this PC, Word with a pairing it "
                                         "takes on first start. {} Excel carried no pairing of its own, so its pane "
                                         "offers Connect when it starts. PowerPoint is not on this PC.",
                                         kOfficeGuidance));
  EXPECT_EQ(done["record"], (Json{{"act", "set up"}, {"subject", "Microsoft Office"}, {"changed", true}}));
  // Compared as text to pin the key order. Excel is in laid but not in paired, and PowerPoint
  // counts as missing and not as failed.
  EXPECT_EQ(base::to_compact(done["office"]),
            R"({"supported":true,"laid":["Word","Excel"],"paired":["Word"],"missing":["PowerPoint"],)"
            R"("refused":[],"failed":[],"pc":true})");

  // Rows 0 and 1 are taken to be Word and Excel, so reordering the table would break these checks.
  const auto& word_row = plugins::kOfficeHosts[0];
  const auto& excel_row = plugins::kOfficeHosts[1];
  fs::path word_file = hands() / "office" / "dovrik-word.xml", excel_file = hands() / "office" / "dovrik-excel.xml";
  std::string word = testing::read_file(word_file), excel = testing::read_file(excel_file);
  EXPECT_NE(word.find(fmt::format("<Id>{}</Id>", word_row.add_in_id)), std::string::npos);
  EXPECT_NE(excel.find(fmt::format("<Id>{}</Id>", excel_row.add_in_id)), std::string::npos);
  EXPECT_NE(word.find("<Version>1.0.1.10</Version>"), std::string::npos);
  EXPECT_EQ(count_of(word, "<Host Name=\"Document\"/>"), 1u);
  EXPECT_EQ(count_of(word, "<Host xsi:type=\"Document\">"), 1u);
  // Together with the two counts above, this shows that Document is the only host: one match for
  // the exact element and one for its opening part leave no room for a second.
  EXPECT_EQ(count_of(word, "<Host Name="), 1u);
  EXPECT_EQ(count_of(word, "<Host xsi:type="), 1u);
  EXPECT_EQ(count_of(word, "https://dovrik.com/office/taskpane.html"), 2u);
  // The address occurs twice in all and twice with the pairing attached, so neither occurrence was
  // left without it.
  EXPECT_EQ(count_of(word, "https://dovrik.com/office/taskpane.html#pair=ab.cd\""), 2u);
  EXPECT_EQ(count_of(excel, "<Host Name=\"Workbook\"/>"), 1u);
  EXPECT_EQ(excel.find("#pair="), std::string::npos);
  EXPECT_FALSE(fs::exists(hands() / "office" / "dovrik-powerpoint.xml"));

  auto values = home.platform.registry->values(plugins::kOfficeDeveloperKey);
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 2u);
  // A missing value gives an empty text, so the comparison fails with a readable message instead
  // of following a null pointer.
  auto text_of = [&](std::string_view id) {
    const auto* value = platform::find_registry_value(*values, id);
    return value ? std::get<platform::RegistryText>(value->data).text : std::string();
  };
  EXPECT_EQ(text_of(word_row.add_in_id), word_file.string());
  EXPECT_EQ(text_of(excel_row.add_in_id), excel_file.string());

  // The hosts are reported as repeated keys, and the trailing figma_laid=0 shows that laying
  // Office does not mark the plugin as laid.
  EXPECT_NE(next_poll().find("&laid=Word&laid=Excel&figma_laid=0"), std::string::npos);
  // A value that names a file since removed is no laid host.
  fs::remove(word_file);
  // The registry value for Word is still in place here, so the status must come from checking the
  // file as well.
  EXPECT_NE(next_poll().find("&laid=Excel&figma_laid=0"), std::string::npos);
}

TEST_F(SetUpRoad, OfficeWithoutOfficeAppsSaysSoAndChangesNothing) {
  Json done = perform("ComputerSetUp", {{"hand", "office"}, {"pair", Json::object()}});
  EXPECT_EQ(done["success"], false);
  EXPECT_EQ(done["receipt"], "Nothing was set up. Word, Excel and PowerPoint are not on this PC.");
  EXPECT_EQ(done["record"]["changed"], false);
  EXPECT_EQ(done["office"]["missing"], Json::array({"Word", "Excel", "PowerPoint"}));
  // Neither the folder nor the registry key may be created when there is no app to lay for.
  EXPECT_FALSE(fs::exists(hands() / "office"));
  EXPECT_FALSE(home.platform.registry->values(plugins::kOfficeDeveloperKey));
}

TEST_F(SetUpRoad, FigmaLaysThePluginAndListsItAfterTheOtherPluginsLeavingEveryOtherByte) {
  // The highest id in use is 41, so the new entries must take 42, 43 and 44. The escaped letter
  // and slash near the end are kept raw: parsing and writing the settings again could spell them
  // differently and fail the byte comparison.
  const std::string before =
      R"({"theme":"dark","localFileExtensions":[{"id":40,"manifestPath":"/home/x/other/manifest.json",)"
      R"("lastKnownName":"Other","lastKnownPluginId":"other-1","fileMetadata":{"type":"manifest","codeFileId":41,)"
      R"("uiFileIds":[]}},{"id":41,"manifestPath":"/home/x/other/code.js","fileMetadata":{"type":"code",)"
      R"("manifestFileId":40}}],"windows":[{"tabs":[]}],"zoom":1.25,"name":"Ana \u00e9\/x"})";
  home.write(".config/Figma/settings.json", before);
  // Figma takes one pairing text, where Office takes an object keyed by app.
  Json done = perform("ComputerSetUp", {{"hand", "figma"}, {"pair", "ab.cd"}});

  EXPECT_EQ(done["success"], true);
  EXPECT_EQ(done["receipt"],
            fmt::format("Laid dovrik's Figma plugin on this computer, with a pairing it takes on first run, and listed "
                        "it in Figma's own plugins. {}",
                        kFigmaGuidance));
  EXPECT_EQ(done["record"], (Json{{"act", "set up"}, {"subject", "Figma"}, {"changed", true}}));
  EXPECT_EQ(base::to_compact(done["figma"]),
            R"({"laid":"~/.config/com.dovrik.desktop/hands/figma/manifest.json","registered":true,"paired":true})");

  fs::path laid = hands() / "figma";
  fs::path carried = fs::path(DOVRIK_BINARY).parent_path() / "hands" / "figma";
  // The manifest and the code are copied unchanged. Only ui.html differs from the carried files,
  // since it holds the pairing.
  EXPECT_EQ(testing::read_file(laid / "manifest.json"), testing::read_file(carried / "manifest.json"));
  EXPECT_EQ(testing::read_file(laid / "code.js"), testing::read_file(carried / "code.js"));
  std::string page = testing::read_file(laid / "ui.html");
  EXPECT_NE(page.find("window.DOVRIK_PAIR = \"ab.cd\";"), std::string::npos);
  // The empty assignment must be gone, not merely joined by a second one, or the page would still
  // contain a line that clears the pairing.
  EXPECT_EQ(page.find("window.DOVRIK_PAIR = \"\";"), std::string::npos);

  const std::string l = laid.string();
  // Starts with a comma because it follows an existing entry. The three entries refer to each
  // other: manifest 42 names code 43 and page 44, and both of those name 42 as their manifest.
  std::string added =
      R"(,{"id":42,"manifestPath":")" + l + R"(/manifest.json","lastKnownName":"dovrik",)"
      R"("lastKnownPluginId":"dovrik-figma-plugin",)"
      R"("fileMetadata":{"type":"manifest","codeFileId":43,"uiFileIds":[44]}},)"
      R"({"id":43,"manifestPath":")" + l + R"(/code.js","fileMetadata":{"type":"code","manifestFileId":42}},)"
      R"({"id":44,"manifestPath":")" + l + R"(/ui.html","fileMetadata":{"type":"ui","manifestFileId":42}})";
  std::string after = before;
  // The insertion point is the end of the extensions array. The expected text is the old text plus
  // this one piece, so a change anywhere else in the settings fails the test.
  after.insert(after.find(R"(],"windows")"), added);
  EXPECT_EQ(testing::read_file(figma_settings()), after);
  // The temporary file beside the settings must not stay behind.
  EXPECT_FALSE(fs::exists(figma_settings().parent_path() / ".settings.json.dovrik"));

  // With no Office app laid, the laid key is still sent, with an empty value.
  EXPECT_NE(next_poll().find("&laid=&figma_laid=1"), std::string::npos);

  // Laid again: the listing is complete, so the settings stay as they are.
  Json again = perform("ComputerSetUp", {{"hand", "figma"}, {"pair", "ef.gh"}});
  EXPECT_EQ(again["success"], true);
  EXPECT_NE(again["receipt"].get<std::string>().find("it is already in Figma's own plugins"), std::string::npos);
  EXPECT_EQ(testing::read_file(figma_settings()), after);
  // The second run still rewrites the page: ef.gh replaces ab.cd although the listing did not
  // change.
  EXPECT_NE(testing::read_file(laid / "ui.html").find("window.DOVRIK_PAIR = \"ef.gh\";"), std::string::npos);
}

TEST_F(SetUpRoad, DamagedFigmaSettingsAreLeftAsTheyWereAndTheAnswerSaysHowToImport) {
  // The array is opened and not closed, so the text is no valid JSON even though the expected key
  // is there.
  const std::string damaged = "{\"localFileExtensions\":[{\"id\":1}";
  home.write(".config/Figma/settings.json", damaged);
  Json done = perform("ComputerSetUp", {{"hand", "figma"}, {"pair", "ab.cd"}});
  // The same sentence must appear inside the receipt and alone as the reason.
  std::string why = "Figma's settings are not in the shape dovrik reads, so they were left as they are.";
  EXPECT_EQ(done["success"], false);
  EXPECT_EQ(done["receipt"],
            "Laid dovrik's Figma plugin on this computer, with a pairing it takes on first run, but it could not be "
            "listed in Figma's own plugins: " + why + " In Figma it is imported from Plugins → Development → "
            "Import plugin from manifest…, choosing ~/.config/com.dovrik.desktop/hands/figma/manifest.json.");
  EXPECT_EQ(done["figma"]["registered"], false);
  EXPECT_EQ(done["figma"]["reason"], why);
  EXPECT_EQ(testing::read_file(figma_settings()), damaged);
  // The plugin files are laid and stay although the act reports failure, because the import by
  // hand described in the receipt needs them.
  EXPECT_TRUE(fs::exists(hands() / "figma" / "code.js"));
}

TEST_F(SetUpRoad, FigmaRunningLeavesItsSettingsAlone) {
  // These settings are readable, so the running program is the only thing that keeps them from
  // being edited.
  home.write(".config/Figma/settings.json", "{}");
  // Figma in the tray, no window of it on the display.
  auto figma = testing::process_named(home.path(), "figma");
  Json done = perform("ComputerSetUp", {{"hand", "figma"}, {"pair", "ab.cd"}});
  // The act still counts as a success: the files are laid, and the reason records that the listing
  // is put off instead of failed.
  EXPECT_EQ(done["success"], true);
  EXPECT_EQ(base::to_compact(done["figma"]),
            R"({"laid":"~/.config/com.dovrik.desktop/hands/figma/manifest.json","registered":false,"paired":true,)"
            R"("reason":"added_at_open"})");
  EXPECT_EQ(testing::read_file(figma_settings()), "{}");
}

TEST_F(SetUpRoad, BadHandsAndPairingsAreRefusedBeforeAnythingIsWritten) {
  // With Word present, the Office rows have something to lay, so their refusals come from the
  // pairing and not from a missing app.
  install("ms-word.desktop", "winword");
  constexpr const char* kHand = "Name the hand to set up: office or figma.";
  constexpr const char* kPairing =
      "Nothing was set up: the pairing dovrik sent with this act is not one this app writes.";
  const Json refused_record = {{"act", "refused"}, {"subject", ""}, {"changed", false}};
  // An unknown hand carries the reason no_means, while a bad pairing carries none, so the two
  // expected records differ by this key alone.
  Json no_means = refused_record;
  no_means["reason"] = "no_means";
  struct Case {
    Json arguments;
    const char* receipt;
    // A reference to one of the two records above, which must outlive the table.
    const Json& record;
  } cases[] = {
      {{{"hand", "Office"}, {"pair", Json::object()}}, kHand, no_means},
      {{{"hand", 1}}, kHand, no_means},
      {Json::object(), kHand, no_means},
      {{{"hand", "figma"}}, kPairing, refused_record},
      {{{"hand", "figma"}, {"pair", 5}}, kPairing, refused_record},
      {{{"hand", "figma"}, {"pair", "a.b.c"}}, kPairing, refused_record},
      {{{"hand", "office"}, {"pair", "ab.cd"}}, kPairing, refused_record},
      {{{"hand", "office"}, {"pair", {{"Word", "ab.cd"}, {"Excel", "a b.c"}}}}, kPairing, refused_record},
      {{{"hand", "office"}, {"pair", {{"Word", 7}}}}, kPairing, refused_record},
  };
  // The hand is matched by case, so "Office" is refused although " office " passes elsewhere.
  // Figma needs a pairing text, and a missing one is refused like a malformed one. In the row with
  // a good Word pairing and a bad Excel one, the bad one refuses both.
  for (const Case& c : cases) {
    Json refused = perform("ComputerSetUp", c.arguments);
    EXPECT_EQ(refused["success"], false) << c.arguments;
    EXPECT_EQ(refused["receipt"], c.receipt) << c.arguments;
    EXPECT_EQ(refused["record"], c.record) << c.arguments;
  }
  // One check after the loop covers every row, since a folder created by an earlier row would
  // still be there.
  EXPECT_FALSE(fs::exists(hands()));
}

TEST_F(SetUpRoad, SwitchedOffIsRefusedWithItsReason) {
  // Switched off while the loop is already running, so the switch has to be read when the act
  // arrives. The arguments are valid ones, which leaves the switch as the only ground for refusal.
  switch_off(*computer);
  Json refused = perform("ComputerSetUp", {{"hand", "figma"}, {"pair", "ab.cd"}});
  EXPECT_EQ(refused["receipt"], "The member has switched This computer off in the dovrik app, so nothing was done.");
  EXPECT_EQ(refused["record"]["reason"], "off");
  EXPECT_FALSE(fs::exists(hands()));
}

}  // namespace
}  // namespace dovrik::computer::executor
