/*
 * Drives the settings commands by name through a test app and checks three things that can differ:
 * the JSON answer, the settings in memory and the settings file. Dialog answers are scripted
 * before the call that asks, because a call returns only once its question is settled. Where a
 * question must stay open, the test uses invoke, which hands back a future, and moves a fake clock
 * by hand. Many tests delete the settings file first, so that its return or absence shows whether
 * a command saved.
 */
#include "computer/commands/settings_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "computer/questions.h"
#include "resident/resident.h"
#include "support/test_app.h"

namespace dovrik::computer::commands {
namespace {

using shell::Answer;
using testing::TestApp;

// The parse result is dereferenced without a check, so pass only well-formed JSON literals.
base::Json parse(std::string_view text) { return *base::parse_json_strict(text); }

// Pins the server address so that the expected texts below do not depend on the address set by the
// build.
CommandContext local_server() {
  CommandContext c;
  c.server_address = "http://127.0.0.1:8765";
  return c;
}

base::Json pair_args(std::string token, std::string api, std::string user = "u-1") {
  return base::Json::object({{"token", token}, {"api", api}, {"user", user}});
}

TEST(ComputerPair, AcceptsOnlyTheBuiltInAddressAndATokenWithThePrefix) {
  struct Case {
    std::string token, api;
    bool ok;
  };
  // Slashes at the end of the address are ignored, however many there are. Otherwise the match is
  // exact: a trailing space, an upper-case scheme, a path or a shortened port is refused. The
  // token needs the whole prefix with its underscore, but nothing has to follow it, so "dk_"
  // passes and "dk" does not.
  const std::vector<Case> cases = {
      {"dk_secret", "http://127.0.0.1:8765", true},
      {"dk_secret", "http://127.0.0.1:8765//", true},
      {"dk_", "http://127.0.0.1:8765/", true},
      {"dk", "http://127.0.0.1:8765", false},
      {"xx_secret", "http://127.0.0.1:8765", false},
      {"dk_secret", "http://127.0.0.1:8765 ", false},
      {"dk_secret", "HTTP://127.0.0.1:8765", false},
      {"dk_secret", "http://127.0.0.1:8765/api", false},
      {"dk_secret", "http://127.0.0.1:876", false},
  };
  for (const auto& c : cases) {
    // A new app for each case, or the pairing left by an accepted case would still be there when
    // the next refusal is checked.
    TestApp t(local_server());
    // A refused pairing is still a successful answer. The refusal is told by ok being false inside
    // the value.
    EXPECT_EQ(t.call("computer_pair", pair_args(c.token, c.api)),
              Answer::success(base::Json::object({{"ok", c.ok}})))
        << c.token << " " << c.api;
    EXPECT_EQ(t.settings().pairing.has_value(), c.ok) << c.token << " " << c.api;
  }
}

TEST(ComputerPair, StoresTheAddressWithoutItsSlashesAndKeepsAnEarlierPairingOnRefusal) {
  TestApp t(local_server());
  ASSERT_TRUE(t.call("computer_pair", pair_args("dk_first", "http://127.0.0.1:8765//", "ana")).value["ok"]);
  EXPECT_EQ(t.settings().pairing, (Pairing{"dk_first", "http://127.0.0.1:8765", "ana"}));
  // The token here has the right prefix, so the address alone causes the refusal.
  EXPECT_FALSE(t.call("computer_pair", pair_args("dk_second", "https://elsewhere.example", "bob")).value["ok"]);
  EXPECT_EQ(t.settings().pairing, (Pairing{"dk_first", "http://127.0.0.1:8765", "ana"}));
  // The status names the paired user, not the token or the address.
  EXPECT_EQ(t.call("computer_status").value["paired"], "ana");
}

TEST(ComputerPair, TheBuildSettingIsTheDefaultAddress) {
  TestApp t;
  // No context is passed here, so the address comes from the build setting. The added slash must
  // be ignored for this address too.
  EXPECT_TRUE(t.call("computer_pair", pair_args("dk_x", std::string(DOVRIK_SERVER_ADDRESS) + "/")).value["ok"]);
}

TEST(ComputerStatus, ReportsTheSettingsInOrder) {
  TestApp t;
  // An empty computer name makes the "name" field predictable on whichever machine runs the test.
  t.home.computer_name->set("");
  auto status = t.call("computer_status");
  ASSERT_TRUE(status.ok);
  base::Json expected = parse(R"({"supported":true,"platform":"windows","paired":null,"enabled":false,"folders":[],
    "never_apps":[],"machine":"","name":"","full_disk":false,"switches":null})");
  // The machine id differs from one home to the next, so it is copied from the settings before
  // comparing.
  expected["machine"] = t.settings().machine;
  // The compact texts are compared, not the values, so that the order of the keys counts as well.
  EXPECT_EQ(base::to_compact(status.value), base::to_compact(expected));
  // The name this computer goes by, as the server is told it; a name that is not UTF-8 gives the empty text.
  t.home.computer_name->set("ANA-PC");
  EXPECT_EQ(t.call("computer_status").value["name"], "ANA-PC");
  t.home.computer_name->set("ANA\xff");
  EXPECT_EQ(t.call("computer_status").value["name"], "");
}

// file() reads what is on the disk, while t.settings() gives what is in memory. Tests compare
// both, since a command could change one without the other.
class SwitchOn : public ::testing::Test {
 protected:
  std::string file() const { return testing::read_file(t.home.settings_file()); }
  TestApp t;
};

TEST_F(SwitchOn, AllowGrantsTheHomeFolderAndSwitchesOn) {
  t.dialogs->press("Allow");
  EXPECT_EQ(t.call("computer_set_enabled", parse(R"({"enabled":true})")),
            Answer::success(parse(R"({"enabled":true})")));
  EXPECT_TRUE(t.settings().enabled);
  // No folder was granted before, so switching on grants the home folder. It is stored as a full
  // path and shown to the member as "~/".
  EXPECT_EQ(t.settings().folders, std::vector<std::string>{t.home.path().string()});
  EXPECT_EQ(t.call("computer_status").value["folders"], parse(R"(["~/"])"));
  ASSERT_EQ(t.dialogs->shown().size(), 1u);
  auto q = t.dialogs->shown()[0];
  EXPECT_EQ(q.title, "Let your dovrik agent use this PC?");
  EXPECT_EQ(q.confirm_label, "Allow");
  EXPECT_EQ(q.cancel_label, "Don't allow");
  EXPECT_EQ(t.computer->open_questions.load(), 0u);
}

TEST_F(SwitchOn, DontAllowChangesNothing) {
  std::string before = file();
  t.dialogs->press("Don't allow");
  // Declining is not an error: the call succeeds and reports that the switch is still off.
  EXPECT_EQ(t.call("computer_set_enabled", parse(R"({"enabled":true})")),
            Answer::success(parse(R"({"enabled":false})")));
  EXPECT_FALSE(t.settings().enabled);
  EXPECT_TRUE(t.settings().folders.empty());
  EXPECT_EQ(file(), before);
}

TEST_F(SwitchOn, NoAnswerWithinTenMinutesChangesNothingAndALatePressIsLost) {
  std::string before = file();
  t.dialogs->never_answer();
  auto answer = t.invoke("computer_set_enabled", parse(R"({"enabled":true})"));
  // The clock may move only once the command is waiting on it. Advancing earlier would start the
  // ten minutes from a later time, and the command would still be waiting at the end.
  ASSERT_TRUE(t.clock.await_waiting(1));
  EXPECT_EQ(t.computer->open_questions.load(), 1u);
  // 599 seconds is one short of the 600 allowed. The 50 ms wait is real time and shows that the
  // answer is still pending.
  t.clock.advance(std::chrono::seconds(599));
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  t.clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(answer.get(), Answer::success(parse(R"({"enabled":false})")));
  EXPECT_EQ(t.computer->open_questions.load(), 0u);
  // The question has already timed out and been answered with off, so this press must reach
  // neither the settings nor the file.
  t.dialogs->press_open("Allow");
  EXPECT_FALSE(t.settings().enabled);
  EXPECT_EQ(file(), before);
}

TEST_F(SwitchOn, TwoOpenQuestionsCountTwo) {
  t.dialogs->never_answer();
  auto first = t.invoke("computer_set_enabled", parse(R"({"enabled":true})"));
  auto second = t.invoke("computer_set_enabled", parse(R"({"enabled":true})"));
  // Both calls must have their question open before the press. Otherwise the second could find the
  // switch already on and ask nothing.
  ASSERT_TRUE(t.clock.await_waiting(2));
  EXPECT_EQ(t.computer->open_questions.load(), 2u);
  // One press settles both open questions. Both calls then grant the home folder, and the list
  // must still hold it once.
  t.dialogs->press_open("Allow");
  EXPECT_EQ(first.get().value["enabled"], true);
  EXPECT_EQ(second.get().value["enabled"], true);
  EXPECT_EQ(t.settings().folders.size(), 1u);
  EXPECT_EQ(t.computer->open_questions.load(), 0u);
}

TEST_F(SwitchOn, AlreadyOnAsksNothingAndWritesNothing) {
  t.dialogs->press("Allow");
  ASSERT_EQ(t.call("computer_set_enabled", parse(R"({"enabled":true})")).value["enabled"], true);
  // With the file gone, a save would bring it back, so its absence at the end proves that nothing
  // was written.
  std::filesystem::remove(t.home.settings_file());
  EXPECT_EQ(t.call("computer_set_enabled", parse(R"({"enabled":true})")).value["enabled"], true);
  EXPECT_EQ(t.dialogs->shown().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(t.home.settings_file()));
}

TEST_F(SwitchOn, SwitchingOffAlwaysSavesAndAnswersOff) {
  // The switch is off from the start, yet switching it off must still write the file. This is the
  // opposite of switching on twice.
  std::filesystem::remove(t.home.settings_file());
  EXPECT_EQ(t.call("computer_set_enabled", parse(R"({"enabled":false})")),
            Answer::success(parse(R"({"enabled":false})")));
  EXPECT_TRUE(std::filesystem::exists(t.home.settings_file()));
  EXPECT_TRUE(t.dialogs->shown().empty());
}

TEST_F(SwitchOn, KeepsGrantedFoldersAndNotesThatStartAtLoginWasOffered) {
  auto resident = std::make_shared<resident::Resident>();
  t.app->manage(resident);
  std::string docs = (t.home.path() / "Documents").string();
  // A folder is granted in advance, so switching on must keep that list and not add the home
  // folder.
  t.computer->change_settings([&](Config& c) { c.folders = {docs}; });
  t.dialogs->press("Allow");
  ASSERT_EQ(t.call("computer_set_enabled", parse(R"({"enabled":true})")).value["enabled"], true);
  EXPECT_EQ(t.settings().folders, std::vector<std::string>{docs});
  // The note is kept by the resident that the app manages, which is why one is attached before the
  // call.
  EXPECT_TRUE(resident->notes.offered_login);
}

TEST(AddFolder, GrantsTheHomeFolderOrAFolderInItOnly) {
  TestApp t;
  std::filesystem::path docs = t.home.path() / "Documents" / "Clients";
  // The "." step in the chosen path must be gone from both the stored path and the shown one.
  t.dialogs->choose(shell::Picked(t.home.path() / "Documents" / "." / "Clients"));
  EXPECT_EQ(t.call("computer_add_folder"), Answer::success(parse(R"({"ok":true,"folders":["~/Documents/Clients"]})")));
  EXPECT_EQ(t.settings().folders, std::vector<std::string>{docs.string()});

  t.dialogs->choose(shell::Picked(std::filesystem::path("/srv/work")));
  EXPECT_EQ(t.call("computer_add_folder"),
            Answer::success(parse(R"({"ok":false,"reason":"Choose your home folder, a folder in it, or a disk."})")));
  // This path begins with the same characters as the home folder but lies beside it. A plain text
  // prefix check would let it through, so the comparison must respect folder boundaries.
  t.dialogs->choose(shell::Picked(std::filesystem::path(t.home.path().string() + "-other")));
  EXPECT_FALSE(t.call("computer_add_folder").value["ok"]);

  // The home folder itself may be granted even when a folder inside it already is. The narrower
  // entry stays, and the new one goes after it.
  t.dialogs->choose(shell::Picked(t.home.path()));
  EXPECT_EQ(t.call("computer_add_folder").value["folders"], parse(R"(["~/Documents/Clients","~/"])"));
  // The same folder again: nothing added, the file written all the same.
  std::filesystem::remove(t.home.settings_file());
  EXPECT_EQ(t.call("computer_add_folder").value["folders"], parse(R"(["~/Documents/Clients","~/"])"));
  EXPECT_TRUE(std::filesystem::exists(t.home.settings_file()));
}

TEST(AddFolder, CancelledOrNotAPathAnswersTheFoldersUnchanged) {
  TestApp t;
  t.computer->change_settings([&](Config& c) { c.folders = {(t.home.path() / "Music").string()}; });
  // The empty pick is a cancelled chooser, and the other is a choice that has no file system path.
  // Both answer ok with the list as it was, and neither gives a reason.
  for (std::optional<shell::Picked> pick : {std::optional<shell::Picked>(), std::optional<shell::Picked>(shell::NotAPath{"content://x"})}) {
    t.dialogs->choose(pick);
    EXPECT_EQ(t.call("computer_add_folder"), Answer::success(parse(R"({"ok":true,"folders":["~/Music"]})")));
  }
  EXPECT_EQ(t.settings().folders.size(), 1u);
}

TEST(AddFolder, TheOpenChooserCountsAsAnOpenQuestion) {
  TestApp t;
  t.dialogs->hold_choosers();
  auto answer = t.invoke("computer_add_folder");
  // The count may be read only after the chooser has opened, since the command runs alongside the
  // test.
  ASSERT_TRUE(t.dialogs->await_choosers(1));
  EXPECT_EQ(t.computer->open_questions.load(), 1u);
  t.dialogs->release_choosers();
  EXPECT_TRUE(answer.get().ok);
  EXPECT_EQ(t.computer->open_questions.load(), 0u);
}

TEST(NeverApp, TrimsTheNameAndAsksOnlyToLetAnAppBackIn) {
  TestApp t;
  // The escape is a no-break space, so trimming covers more than ASCII blanks.
  EXPECT_EQ(t.call("computer_never_app", parse(R"({"appName":"  Word\u00a0","never":true})")),
            Answer::success(parse(R"({"never_apps":["Word"]})")));
  // Kept out already under other letter case: replaced by the new spelling at the end, no question.
  t.call("computer_never_app", parse(R"({"appName":"Excel","never":true})"));
  EXPECT_EQ(t.call("computer_never_app", parse(R"({"appName":"WORD","never":true})")).value["never_apps"],
            parse(R"(["Excel","WORD"])"));
  // Letting in an app that was never kept out: no question, the file is still written.
  std::filesystem::remove(t.home.settings_file());
  EXPECT_EQ(t.call("computer_never_app", parse(R"({"appName":"Paint","never":false})")).value["never_apps"],
            parse(R"(["Excel","WORD"])"));
  EXPECT_TRUE(std::filesystem::exists(t.home.settings_file()));
  EXPECT_TRUE(t.dialogs->shown().empty());

  t.dialogs->press("Keep it out");
  // Keeping the app out leaves the list as it was and adds "cancelled", which the other answers do
  // not carry.
  EXPECT_EQ(t.call("computer_never_app", parse(R"({"appName":" word ","never":false})")),
            Answer::success(parse(R"({"never_apps":["Excel","WORD"],"cancelled":true})")));
  ASSERT_EQ(t.dialogs->shown().size(), 1u);
  // The question uses the name as it was asked for, trimmed, and not the stored spelling "WORD".
  EXPECT_EQ(t.dialogs->shown()[0].title, "Let your dovrik agent work in word again?");
  EXPECT_EQ(t.dialogs->shown()[0].message,
            "You kept it out of word. It works there again when you ask it to, as in your other apps, and every step "
            "is listed in History. You can keep it out again at any time.");

  t.dialogs->press("Let it in");
  // Removal ignores letter case too, so "word" takes out the stored "WORD".
  EXPECT_EQ(t.call("computer_never_app", parse(R"({"appName":"word","never":false})")),
            Answer::success(parse(R"({"never_apps":["Excel"]})")));
}

TEST(FolderAndServerLists, RemoveByTextOrMemberFacingFormAndAnswerTheRest) {
  TestApp t;
  std::string docs = (t.home.path() / "Documents").string();
  std::string music = (t.home.path() / "Music").string();
  t.computer->change_settings([&](Config& c) {
    c.folders = {docs, music};
    c.servers = {"http://127.0.0.1:3000", "http://localhost:8080"};
  });
  // The first removal names the folder as the member sees it, the second by its stored full path.
  // Both must find the entry.
  EXPECT_EQ(t.call("computer_remove_folder", parse(R"({"folder":"~/Documents"})")),
            Answer::success(parse(R"({"folders":["~/Music"]})")));
  EXPECT_EQ(t.call("computer_remove_folder", base::Json::object({{"folder", music}})),
            Answer::success(parse(R"({"folders":[]})")));
  EXPECT_EQ(t.call("computer_servers").value, parse(R"({"servers":["http://127.0.0.1:3000","http://localhost:8080"]})"));
  EXPECT_EQ(t.call("computer_remove_server", parse(R"({"address":"http://localhost:8080"})")).value,
            parse(R"({"servers":["http://127.0.0.1:3000"]})"));
  // An address that is not in the list is no error; the answer is the unchanged list.
  EXPECT_EQ(t.call("computer_remove_server", parse(R"({"address":"http://nowhere"})")).value,
            parse(R"({"servers":["http://127.0.0.1:3000"]})"));
  EXPECT_EQ(t.call("computer_full_disk_access").value, parse(R"({"ok":false})"));
  EXPECT_EQ(t.call("computer_open_privacy", parse(R"({"pane":"screen"})")).value, parse(R"({"ok":false})"));
}

}  // namespace
}  // namespace dovrik::computer::commands
