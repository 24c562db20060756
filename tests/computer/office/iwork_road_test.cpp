// Reads and edits of Keynote, Pages and Numbers files through the real poll loop, with a stand-in for the script
// runner on PATH that answers as the apps' script does.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "computer/executor/loop_fixture.h"
#include "computer/office/script_runner.h"
#include "platform/host/programs.h"
#include "support/sandbox_paths.h"
#include "support/zip_fixture.h"

namespace dovrik::computer::office {
namespace {

using base::Json;
namespace fs = std::filesystem;

// Reads in binary so that comparisons are exact to the byte. A file that cannot be opened gives an
// empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An osascript that notes its arguments and prints the answer laid beside it for the verb.
void lay_script_runner(const fs::path& folder, const std::string& body = {}) {
  fs::create_directories(folder);
  const std::string dir = folder.string();
  // Writes the arguments one to a line, leaving out `$4`, which in the JavaScript calls is the
  // script's own text. Arguments not given become empty lines. With no body of its own the script
  // prints the file named by `$5`, so the verb "read" answers with read.json and "edit" with
  // edit.json. It calls /bin/cat by its full path and so does not depend on PATH.
  std::ofstream(folder / "osascript")
      << "#!/bin/sh\nprintf '%s\\n' \"$1\" \"$2\" \"$3\" \"$5\" \"$6\" \"$7\" \"$8\" \"$9\" > '" << dir
      << "/args'\n"
      << (body.empty() ? "exec /bin/cat '" + dir + "/'\"$5\".json\n" : body);
  // The stream above is closed by now, as it was a temporary. A script still open for writing can
  // fail to start with "Text file busy".
  fs::permissions(folder / "osascript", fs::perms::owner_all);
}

class IworkRoad : public executor::LoopTest {
 protected:
  void SetUp() override {
    fs::create_directories(home.path() / "d");
    add_folder(*computer, (home.path() / "d").string());
    switch_on(*computer, home.path().string());
    pair();
    start();
  }
  fs::path bin = home.path() / "bin";
};

// Values and formulas are flat lists, row by row: with 3 columns, the first three entries are row
// 1 and the rest row 2. A1 has both a formula and its result, so it prints as "=A1*2 → 4". The
// second sheet holds a single null and prints as "(empty)".
constexpr const char* kNumbersAnswer = R"({"sheets":[{"name":"Sheet 1","tables":[{"name":"Table 1","rows":2,"cols":3,
  "values":[4,"a|b",2.5,3.0,true,null],"formulas":["=A1*2",null,null,null,null,null]}]},
  {"name":"Empty","tables":[{"name":"T","rows":1,"cols":1,"values":[null],"formulas":[null]}]}],"unsaved":false})";

TEST_F(IworkRoad, ANumbersFileIsReadAsTheAppsTablesAndEditedAfterThatRead) {
  lay_script_runner(bin);
  std::ofstream(bin / "read.json") << kNumbersAnswer;
  std::ofstream(bin / "edit.json") << R"({"applied":["Set Sheet 1/Table 1!B7."]})";
  home.write("d/s.numbers", "sheet bytes");
  testing::PathFor path(bin);

  Json read = perform("ComputerReadFile", {{"path", "~/d/s.numbers"}});
  EXPECT_EQ(read["receipt"], "Read s.numbers, in Numbers.") << read.dump();
  EXPECT_EQ(read["content"],
            "## Sheet 1 / Table 1\n\n|  | A | B | C |\n|---|---|---|---|\n| 1 | =A1*2 \u2192 4 | a\\|b | 2.5 |\n"
            "| 2 | 3 | true |  |\n\n## Empty / T\n\n(empty)");
  EXPECT_EQ(read["note"],
            "Each element is labelled with its address (a cell is Sheet 1/Table 1!B7 \u2014 the sheet, its table, then "
            "the column letter and row number). Change the Numbers file IN PLACE with ComputerEditFile(path, "
            "anchor={'at': <address>}, old_string?, new_string) \u2014 or several changes as edits=[\u2026] in one "
            "write. Numbers makes the change itself, so the file's look stays as it is. A value that starts with = is "
            "a formula.");
  // The answer said `unsaved` false, so the field is left out rather than given as false.
  EXPECT_FALSE(read.contains("unsaved"));
  EXPECT_TRUE(read["witness"]["files"][0]["after"].is_null());
  // The empty line before "quit" is the place of the changes, which a read does not have; the edit
  // below fills it with its list.
  EXPECT_EQ(read_text(bin / "args"),
            "-l\nJavaScript\n-e\nread\nNumbers\n" + (home.path() / "d/s.numbers").string() + "\n\nquit\n");

  Json edit = perform("ComputerEditFile", {{"path", "~/d/s.numbers"},
                                           {"anchor", {{"at", "Sheet 1/Table 1!b7"}}},
                                           {"new_string", "5"}});
  EXPECT_EQ(edit["receipt"], "Changed s.numbers on their computer, in Numbers. Set Sheet 1/Table 1!B7.") << edit.dump();
  EXPECT_EQ(edit["record"].dump(), R"({"act":"edited","subject":"s.numbers","changed":true})");
  EXPECT_EQ(read_text(bin / "args"),
            "-l\nJavaScript\n-e\nedit\nNumbers\n" + (home.path() / "d/s.numbers").string() +
                "\n[{\"op\":\"cell\",\"sheet\":\"Sheet 1\",\"table\":\"Table 1\",\"cell\":\"B7\","
                "\"old\":\"\",\"new\":\"5\"}]"
                "\nquit\n");

  // Saved in the app since: read again first.
  home.write("d/s.numbers", "sheet bytes saved in Numbers");
  // The file was read once, but its bytes differ now, so the reason is "unread" just as for a file
  // not read at all. The receipt tells the two apart.
  Json stale = perform("ComputerEditFile", {{"path", "~/d/s.numbers"},
                                            {"anchor", {{"at", "Sheet 1!B7"}}},
                                            {"new_string", "6"}});
  EXPECT_EQ(stale["record"]["reason"], "unread");
  EXPECT_EQ(stale["receipt"], "Nothing was changed: s.numbers has changed since you last read it \u2014 it was edited "
                            "outside dovrik. Read it again, then make the change.");
}

TEST_F(IworkRoad, WithoutTheScriptRunnerAReadIsRefusedAndAnEditNeedsARead) {
  // The folder exists but holds no osascript, so starting the program is what fails.
  fs::create_directories(bin);
  home.write("d/s.numbers", "sheet bytes");
  testing::PathFor path(bin);
  Json read = perform("ComputerReadFile", {{"path", "~/d/s.numbers"}});
  EXPECT_EQ(read["receipt"], "Could not reach the app: program not found");
  EXPECT_FALSE(read["record"].contains("reason"));
  Json edit = perform("ComputerEditFile", {{"path", "~/d/s.numbers"},
                                           {"anchor", {{"at", "Sheet 1!B7"}}},
                                           {"new_string", "5"}});
  // The read that failed did not count as one: the edit is refused for want of a read, not for
  // want of the app.
  EXPECT_EQ(edit["record"]["reason"], "unread");
  EXPECT_EQ(edit["receipt"], "Nothing was changed: you have not read s.numbers. Read it first \u2014 the read gives "
                            "the addresses a change is made at.");
}

TEST_F(IworkRoad, AnUnsavedDeckIsReadAsItStandsAndNotEdited) {
  lay_script_runner(bin);
  // The app reports changes not yet saved. That does not stop the read; it adds the `unsaved`
  // sentence to an answer that still has its content.
  std::ofstream(bin / "read.json") << R"({"slides":[{"skipped":false,"items":["Plan"],"notes":"","tables":[],)"
                                      R"("pictures":0}],"unsaved":true})";
  std::ofstream(bin / "edit.json") << R"({"refused":"unsaved"})";
  home.write("d/deck.key", "deck");
  testing::PathFor path(bin);
  Json read = perform("ComputerReadFile", {{"path", "~/d/deck.key"}});
  EXPECT_EQ(read["content"], "## Slide 1\n\n[s1/1] Plan");
  EXPECT_EQ(read["unsaved"], "deck.key is open in Keynote with changes they have not saved: this is the document as "
                             "it stands there, and it cannot be changed until they save or close it.");
  // The read counted, so this edit gets as far as the app, whose "unsaved" refusal becomes the
  // reason "busy" and a sentence telling what the member can do about it.
  Json edit =
      perform("ComputerEditFile", {{"path", "~/d/deck.key"}, {"anchor", {{"at", "s1/1"}}}, {"new_string", "x"}});
  EXPECT_EQ(edit["record"]["reason"], "busy");
  EXPECT_EQ(edit["receipt"], "Nothing was changed: deck.key is open in Keynote with changes they have not saved, and "
                           "saving yours would save theirs with it. Ask them to save it or close it, then make the "
                           "change.");

  // Opening the stream empties read.json, so the next read gets this answer alone. A `failed` text
  // is quoted in the receipt.
  std::ofstream(bin / "read.json") << R"({"failed":"AppleEvent timed out"})";
  EXPECT_EQ(perform("ComputerReadFile", {{"path", "~/d/deck.key"}})["receipt"],
            "Keynote could not read deck.key (AppleEvent timed out).");
  // An empty answer is not JSON. It gets a fixed sentence, as there is nothing to quote.
  std::ofstream(bin / "read.json") << "";
  EXPECT_EQ(perform("ComputerReadFile", {{"path", "~/d/deck.key"}})["receipt"],
            "Keynote did not answer in a way dovrik could read.");
}

TEST_F(IworkRoad, ADeckInsideAnArchiveIsReadByItsAppFromACopyThatGoesAfter) {
  const std::string dir = bin.string();
  // The copy the app is handed is kept aside, as the app saw it.
  lay_script_runner(bin, "/bin/cp \"$7\" '" + dir + "/seen'\nexec /bin/cat '" + dir + "/'\"$5\".json\n");
  std::ofstream(bin / "read.json") << R"({"slides":[{"skipped":false,"items":["Plan"],"notes":"","tables":[],)"
                                      R"("pictures":0}],"unsaved":false})";
  testing::write_zip(home.path() / "d/r.zip", {{.name = "talks/deck.key", .data = "deck bytes"}});
  testing::PathFor path(bin);

  Json read = perform("ComputerReadFile", {{"path", "~/d/r.zip/talks/deck.key"}});
  EXPECT_EQ(read["success"], true) << read.dump();
  EXPECT_EQ(read["receipt"], "Read talks/deck.key in r.zip.");
  EXPECT_EQ(read["content"], "## Slide 1\n\n[s1/1] Plan");
  EXPECT_EQ(read["note"], "This is inside an archive, where nothing is changed: Copy it to a folder to work on it "
                          "there.");
  // A read inside an archive carries no witness, unlike the read of the Numbers file that lies in
  // the folder itself.
  EXPECT_FALSE(read.contains("witness"));
  EXPECT_EQ(read_text(bin / "seen"), "deck bytes");
  std::istringstream args(read_text(bin / "args"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(args, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[3], "read");
  EXPECT_EQ(lines[4], "Keynote");
  const fs::path copy = lines[5];
  // The copy keeps the entry's own file name without the "talks" folder.
  EXPECT_EQ(copy.filename(), "deck.key");
  // The folder that held the copy must be gone too, not just the file in it.
  EXPECT_FALSE(fs::exists(copy.parent_path())) << "the entry's copy stays after the read";
}

// Calls `run_jxa` directly, without the loop, but with real processes. `home` is declared before
// `bin` because members are built in that order and `bin` is made from its path.
class ScriptRunnerTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path bin = home.path() / "bin";
  platform::host::SpawnPrograms programs;
};

TEST_F(ScriptRunnerTest, AFailedScriptGivesTheFirst300CharactersOfItsErrors) {
  // Prints two spaces and then 400 digits, 399 zeros and a 7. The spaces are trimmed before the
  // cut at 300, so what remains is 300 zeros.
  lay_script_runner(bin, "printf '  %0400d\\n' 7 >&2\nexit 1\n");
  testing::PathFor path(bin);
  base::RealClock clock;
  auto ran = run_jxa({&programs, &clock}, "id of application \"Pages\"", false, {});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().sentence, std::string(300, '0'));
  // With `false` as the third argument the script goes without "-l JavaScript", so `$1` is "-e"
  // and `$2` the script. The six arguments after them that are noted are empty.
  EXPECT_EQ(read_text(bin / "args"), "-e\nid of application \"Pages\"\n" + std::string(6, '\n'));
}

TEST_F(ScriptRunnerTest, ALongAnswerArrivesWhole) {
  // About 600 kB, far more than a pipe usually holds, so the runner has to take the output while
  // the script is still writing; waiting for its end first would leave both stuck.
  lay_script_runner(bin, "i=0\nwhile [ $i -lt 3000 ]; do printf '%0200d\\n' $i; i=$((i+1)); done\n");
  testing::PathFor path(bin);
  base::RealClock clock;
  auto ran = run_jxa({&programs, &clock}, "x", true, {});
  ASSERT_TRUE(ran) << ran.error().sentence;
  // Each line is 200 digits and a newline, 201 bytes, and 3000 of them make 603,000. One is taken
  // off because the last newline is trimmed.
  EXPECT_EQ(ran->size(), 3000u * 201 - 1);
}

TEST_F(ScriptRunnerTest, AScriptStillRunningPastTheLimitIsEnded) {
  lay_script_runner(bin, "exec /bin/sleep 30\n");
  testing::PathFor path(bin);
  // The limit is counted on this clock, so the test moves time itself and does not sit through the
  // real limit.
  base::FakeClock clock;
  std::optional<std::expected<std::string, road::Refusal>> ran;
  std::atomic<bool> done{false};
  const auto start = clock.now();
  std::thread runner([&] {
    ran = run_jxa({&programs, &clock}, "x", true, {});
    done = true;
  });
  // Waits until the runner sleeps towards its first poll. Advancing the clock earlier could let it
  // take its start time from the moved clock and shift the deadlines expected below.
  EXPECT_TRUE(clock.await_deadline(start + kScriptPoll));
  clock.advance(kScriptLimit);
  // Exactly at the limit it is still waited for.
  EXPECT_TRUE(clock.await_deadline(start + kScriptLimit + kScriptPoll));
  EXPECT_FALSE(done.load());
  // One poll beyond the limit, the first moment at which the runner gives up.
  clock.advance(kScriptPoll);
  // `ran` is a plain variable written by the other thread, so it may be read only after the join.
  runner.join();
  // Two questions in one: that a result was stored at all, and that it is a refusal.
  ASSERT_TRUE(ran && !*ran);
  EXPECT_EQ(ran->error().sentence, "The app did not answer in time.");
}

}  // namespace
}  // namespace dovrik::computer::office
