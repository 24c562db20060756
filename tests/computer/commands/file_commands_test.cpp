// The member's own file commands from the page: the question, the per-path answers and the own report.
#include "computer/member_files/file_commands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "computer/settings_changes.h"
#include "support/fake_server.h"
#include "support/folder_snapshot.h"
#include "support/test_app.h"

namespace dovrik::computer::commands {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::TestApp;

constexpr const char* kOwn = "/api/executor/own";

// Grants ~/Docs, switches the computer on and pairs it with a fake server, so that commands may
// act and their reports have somewhere to go. The folder is created before it is granted.
class FileCommands : public ::testing::Test {
 protected:
  FileCommands() {
    fs::create_directories(at("Docs/Sub"));
    add_folder(*t.computer, at("Docs").string());
    switch_on(*t.computer, t.home.path().string());
    set_pairing(*t.computer, "tok-1", server.base(), "user-1");
  }

  fs::path at(const std::string& relative) const { return t.home.path() / relative; }
  // Checks only that the command was found and its arguments were read. A refusal by the command
  // itself is still an ok answer here, with "ok": false inside the returned value.
  Json call(const std::string& command, Json args) {
    auto answer = t.call(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command;
    return answer.value;
  }
  // Waits for the n-th report, counted from 1, before reading it. If too few arrive it returns a
  // null Json, so the test fails on its checks instead of reading past the end.
  Json own_report(std::size_t n = 1) {
    EXPECT_TRUE(server.await_requests("POST", kOwn, n));
    auto sent = server.requests_to("POST", kOwn);
    return sent.size() < n ? Json() : *base::parse_json_strict(sent[n - 1].body);
  }

  // Declared before the app, so it is destroyed after it: the address stored in the pairing stays
  // served for as long as the app lives.
  testing::FakeServer server;
  TestApp t;
};

TEST_F(FileCommands, TrashAsksOnceThenMovesTheAllowedPathsAndReportsThem) {
  t.home.write("Docs/a.txt", "a");
  t.home.write("Docs/b.txt", "b");
  t.home.write("Other/c.txt", "c");
  t.dialogs->press("Move to Recycle Bin");
  // Only the two files in ~/Docs lie in a granted folder. The question still says 3 items, because
  // it counts what was asked for and not what will be allowed.
  Json answer = call("computer_trash", {{"paths", {"~/Docs/a.txt", "~/Docs/b.txt", "~/Other/c.txt"}},
                                        {"workspaceId", "ws-7"}});

  ASSERT_EQ(t.dialogs->shown().size(), 1u);
  const shell::MessageDialog question = t.dialogs->shown()[0];
  EXPECT_EQ(question.title, "Move 3 items to the Recycle Bin?");
  EXPECT_EQ(question.message,
            "It leaves its folder on this computer and goes to the Recycle Bin, where you can take it back out. "
            "Nothing is deleted.");
  EXPECT_EQ(question.confirm_label, "Move to Recycle Bin");
  EXPECT_EQ(question.cancel_label, "Cancel");

  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["trashed"], Json::array({"~/Docs/a.txt", "~/Docs/b.txt"}));
  ASSERT_EQ(answer["refused"].size(), 1u);
  EXPECT_EQ(answer["refused"][0]["path"], "~/Other/c.txt");
  EXPECT_EQ(answer["refused"][0]["why"], "failed");
  EXPECT_FALSE(fs::exists(at("Docs/a.txt")));
  // The file is moved with its contents and not removed; the trash keeps it under files by its own
  // name.
  EXPECT_EQ(testing::read_file(t.home.trash() / "files" / "b.txt"), "b");
  EXPECT_EQ(testing::read_file(at("Other/c.txt")), "c");

  Json report = own_report();
  EXPECT_EQ(report["said"], "Moved to the Trash");
  EXPECT_EQ(report["machine"], t.settings().machine);
  // The refused path is left out of the report: three were asked for, two went, two are told.
  ASSERT_EQ(report["files"].size(), 2u);
  EXPECT_EQ(report["files"][0]["path"], "~/Docs/a.txt");
  // A null after together with gone marks a file that no longer exists at its path.
  EXPECT_EQ(report["files"][0]["after"], nullptr);
  EXPECT_EQ(report["files"][0]["gone"], true);
  // The workspaceId argument reaches the server as a header and not in the body.
  EXPECT_EQ(server.requests_to("POST", kOwn)[0].header("X-Workspace-Id"), "ws-7");
  // The member's own trash is no pair the agent's Restore knows.
  EXPECT_FALSE(fs::exists(t.home.data_folder() / "trashed.json"));
}

TEST_F(FileCommands, TrashWordsTheQuestionForOneAndForMany) {
  t.dialogs->press("Cancel");
  // The path ends in a slash and names nothing that exists. The title still shows its last part,
  // Reports, so the question comes before any look at the disk. Cancelling is an ok answer with
  // both lists empty.
  Json one = call("computer_trash", {{"paths", {"~/Docs/Reports/"}}});
  EXPECT_EQ(t.dialogs->shown().back().title, "Move \u201cReports\u201d to the Recycle Bin?");
  EXPECT_EQ(one, (Json{{"ok", true}, {"trashed", Json::array()}, {"refused", Json::array()}, {"cancelled", true}}));

  t.dialogs->press("Move to Recycle Bin");
  Json many_paths = Json::array();
  // 250 paths are cut to 200 before the question is worded. The other 50 appear neither in trashed
  // nor in refused, so the two lists add up to 200.
  for (int i = 0; i < 250; ++i) many_paths.push_back("~/Nowhere/" + std::to_string(i));
  Json many = call("computer_trash", {{"paths", many_paths}});
  EXPECT_EQ(t.dialogs->shown().back().title, "Move 200 items to the Recycle Bin?");
  EXPECT_EQ(many["trashed"].size() + many["refused"].size(), 200u);

  // Kept to show that an empty list opens no question. Its answer also lacks the cancelled key,
  // since nobody was asked.
  std::size_t asked = t.dialogs->shown().size();
  EXPECT_EQ(call("computer_trash", {{"paths", Json::array()}}),
            (Json{{"ok", true}, {"trashed", Json::array()}, {"refused", Json::array()}}));
  EXPECT_EQ(t.dialogs->shown().size(), asked);
  EXPECT_TRUE(server.requests_to("POST", kOwn).empty());
}

TEST_F(FileCommands, TrashRefusesAGrantedFolderAndTellsNothingWhenNothingWent) {
  t.dialogs->press("Move to Recycle Bin");
  // ~/Docs is the granted folder itself and not an item inside one, so it is refused with its own
  // reason even though the member confirmed.
  Json answer = call("computer_trash", {{"paths", {"~/Docs"}}});
  ASSERT_EQ(answer["refused"].size(), 1u);
  EXPECT_EQ(answer["refused"][0]["reason"],
            "That is a folder you granted dovrik \u2014 it is not moved to the Trash from here.");
  EXPECT_TRUE(fs::exists(at("Docs")));
}

TEST_F(FileCommands, ANewFolderTakesThePermissionsOfAFolderMadeTheUsualWay) {
  // Made by the standard library in the same process, hence under the same umask. Comparing with
  // it holds on any machine, where a fixed mode would not.
  fs::create_directory(at("Docs/Usual"));
  EXPECT_EQ(call("computer_new_folder", {{"parent", "~/Docs"}, {"name", "New"}})["ok"], true);
  EXPECT_EQ(fs::status(at("Docs/New")).permissions(), fs::status(at("Docs/Usual")).permissions());
}

TEST_F(FileCommands, SwitchedOffAnswersAtOnceWithoutAQuestion) {
  switch_off(*t.computer);
  // The five commands that act share this refusal. computer_list answers in a shorter form, with
  // the reason "off" and no why.
  const Json off = {{"ok", false}, {"why", "failed"}, {"reason", "Switch on This computer in the dovrik app first."}};
  EXPECT_EQ(call("computer_trash", {{"paths", {"~/Docs/a.txt"}}}), off);
  // No destination is given, which would normally open the folder chooser. The switch is looked at
  // first, so the count of choosers below stays 0.
  EXPECT_EQ(call("computer_move", {{"paths", {"~/Docs/a.txt"}}}), off);
  EXPECT_EQ(call("computer_rename", {{"path", "~/Docs/a.txt"}, {"name", "b.txt"}}), off);
  EXPECT_EQ(call("computer_new_folder", {{"parent", "~/Docs"}, {"name", "New"}}), off);
  EXPECT_EQ(call("computer_reveal", {{"path", "~/Docs"}}), off);
  EXPECT_EQ(call("computer_list", {{"path", "~/Docs"}}), (Json{{"ok", false}, {"reason", "off"}}));
  EXPECT_TRUE(t.dialogs->shown().empty());
  EXPECT_EQ(t.dialogs->choosers_opened(), 0u);
}

TEST_F(FileCommands, MoveTestsEachPathAndReportsWhatMoved) {
  t.home.write("Docs/x.txt", "x");
  t.home.write("Docs/Sub/y.txt", "y");
  t.home.write("Docs/Sub/x.txt", "other x");
  t.home.write("Docs/z.txt", "z");
  fs::create_directories(at("Docs/Folder/Inner"));
  // Each path is judged alone and one refusal does not stop the rest. z.txt and Folder move; x.txt
  // meets a file of the same name, y.txt is in Sub already, and Docs is the granted folder. Both
  // lists keep the order of the request.
  Json answer = call("computer_move", {{"paths", {"~/Docs/z.txt", "~/Docs/x.txt", "~/Docs/Sub/y.txt", "~/Docs/Folder",
                                                  "~/Docs"}},
                                       {"to", "~/Docs/Sub"},
                                       {"workspaceId", "ws-9"}});
  EXPECT_EQ(answer["moved"], Json::array({{{"from", "~/Docs/z.txt"}, {"path", "~/Docs/Sub/z.txt"}},
                                          {{"from", "~/Docs/Folder"}, {"path", "~/Docs/Sub/Folder"}}}));
  ASSERT_EQ(answer["refused"].size(), 3u);
  EXPECT_EQ(answer["refused"][0]["reason"], "~/Docs/Sub/x.txt is already there \u2014 nothing was moved.");
  EXPECT_EQ(answer["refused"][1]["reason"], "It is already in that folder.");
  EXPECT_EQ(answer["refused"][2]["reason"],
            "That is a folder you granted dovrik \u2014 it is moved in this computer's own file browser.");
  // The file already at the destination keeps its own contents; the one that met it was not
  // written over it.
  EXPECT_EQ(testing::read_file(at("Docs/Sub/x.txt")), "other x");
  EXPECT_EQ(testing::read_file(at("Docs/Sub/z.txt")), "z");

  // Two items moved but only z.txt is in the report, with its new path as path and its old one as
  // from.
  Json report = own_report();
  EXPECT_EQ(report["said"], "Moved in dovrik");
  ASSERT_EQ(report["files"].size(), 1u);  // a folder makes no record
  EXPECT_EQ(report["files"][0]["path"], "~/Docs/Sub/z.txt");
  EXPECT_EQ(report["files"][0]["from"], "~/Docs/z.txt");
  EXPECT_EQ(server.requests_to("POST", kOwn)[0].header("X-Workspace-Id"), "ws-9");

  // Builds on the move above, which took Folder and the Inner inside it to ~/Docs/Sub.
  Json into_itself = call("computer_move", {{"paths", {"~/Docs/Sub/Folder"}}, {"to", "~/Docs/Sub/Folder/Inner"}});
  EXPECT_EQ(into_itself["refused"][0]["reason"], "A folder cannot be moved into itself.");
  Json onto_a_file = call("computer_move", {{"paths", {"~/Docs/Sub/z.txt"}}, {"to", "~/Docs/Sub/y.txt"}});
  EXPECT_EQ(onto_a_file["refused"][0]["reason"], "That is not a folder.");
}

TEST_F(FileCommands, MoveWithoutADestinationAsksForAFolder) {
  t.home.write("Docs/x.txt", "x");
  t.dialogs->choose(std::nullopt);
  // A destination of blanks counts as none, so the chooser opens. Closing it without a choice is a
  // cancelled answer and not a failure.
  EXPECT_EQ(call("computer_move", {{"paths", {"~/Docs/x.txt"}}, {"to", "   "}}),
            (Json{{"ok", true}, {"moved", Json::array()}, {"refused", Json::array()}, {"cancelled", true}}));
  t.dialogs->choose(shell::Picked(at("Docs/Sub")));
  Json chosen = call("computer_move", {{"paths", {"~/Docs/x.txt"}}});
  EXPECT_EQ(chosen["moved"][0]["path"], "~/Docs/Sub/x.txt");
  // One chooser for the blank destination and one for the absent one.
  EXPECT_EQ(t.dialogs->choosers_opened(), 2u);
}

TEST_F(FileCommands, RenameNeverReplacesAndReportsTheOldPath) {
  t.home.write("Docs/a.txt", "a");
  t.home.write("Docs/b.txt", "b");
  // The target name is taken, so the rename is refused rather than replacing b.txt.
  Json taken = call("computer_rename", {{"path", "~/Docs/a.txt"}, {"name", "b.txt"}});
  EXPECT_EQ(taken, (Json{{"ok", false}, {"why", "failed"}, {"reason", "~/Docs/b.txt is already there \u2014 nothing was renamed."}}));
  EXPECT_EQ(call("computer_rename", {{"path", "~/Docs"}, {"name", "Papers"}})["reason"],
            "That is a folder you granted dovrik \u2014 it is renamed in this computer's own file browser.");
  // A name with a slash would be a path into another folder and not a new name.
  EXPECT_EQ(call("computer_rename", {{"path", "~/Docs/a.txt"}, {"name", "a/b"}})["ok"], false);

  // Blanks around the name are trimmed, so "  c.txt " becomes c.txt on disk and in the answer.
  Json renamed = call("computer_rename", {{"path", "~/Docs/a.txt"}, {"name", "  c.txt "}, {"workspaceId", "ws-1"}});
  EXPECT_EQ(renamed, (Json{{"ok", true}, {"path", "~/Docs/c.txt"}}));
  EXPECT_EQ(testing::read_file(at("Docs/c.txt")), "a");
  Json report = own_report();
  EXPECT_EQ(report["said"], "Renamed in dovrik");
  EXPECT_EQ(report["files"][0]["from"], "~/Docs/a.txt");
  // The three refused renames before this one sent nothing; only the one that changed the disk is
  // reported.
  EXPECT_EQ(server.requests_to("POST", kOwn).size(), 1u);
}

TEST_F(FileCommands, NewFolderListAndReveal) {
  EXPECT_EQ(call("computer_new_folder", {{"parent", "~/Docs"}, {"name", "New"}}),
            (Json{{"ok", true}, {"path", "~/Docs/New"}}));
  EXPECT_TRUE(fs::is_directory(at("Docs/New")));
  // Asking again for the same name is an error and does not pass for success because the folder
  // exists.
  EXPECT_EQ(call("computer_new_folder", {{"parent", "~/Docs"}, {"name", "New"}})["reason"],
            "~/Docs/New is already there.");
  t.home.write("Docs/file.txt", "f");
  EXPECT_EQ(call("computer_new_folder", {{"parent", "~/Docs/file.txt"}, {"name", "x"}})["reason"],
            "That is not a folder.");

  Json listed = call("computer_list", {{"path", "~/Docs"}});
  EXPECT_EQ(listed["ok"], true);
  // The three are New, file.txt and the Sub made by the fixture, with New first and file.txt last.
  ASSERT_EQ(listed["entries"].size(), 3u);
  EXPECT_EQ(listed["entries"][0]["name"], "New");
  EXPECT_EQ(listed["entries"][2]["path"], "~/Docs/file.txt");
  EXPECT_EQ(call("computer_list", {{"path", "~/Docs/file.txt"}}), (Json{{"ok", false}, {"reason", "That is not a folder."}}));

  EXPECT_EQ(call("computer_reveal", {{"path", "~/Docs/file.txt"}}), (Json{{"ok", true}}));
  EXPECT_EQ(t.home.file_browser->shown(), std::vector<fs::path>{at("Docs/file.txt")});
  EXPECT_EQ(call("computer_reveal", {{"path", "~/Docs/none.txt"}})["ok"], false);
  // From here on the file browser turns each request down, and its own sentence becomes the reason
  // in the answer.
  t.home.file_browser->refuse("No file browser answers.");
  EXPECT_EQ(call("computer_reveal", {{"path", "~/Docs/file.txt"}}),
            (Json{{"ok", false}, {"why", "failed"}, {"reason", "No file browser answers."}}));
  // Nothing of these is told to the server.
  EXPECT_TRUE(server.requests_to("POST", kOwn).empty());
}


// Runs `swap` once: at the first use of the file writes, or at the first look at an item that follows no link,
// which is where a command has made its last check and begins to act.
class SwapAfterChecks {
 public:
  explicit SwapAfterChecks(std::function<void()> swap) : swap_(std::move(swap)) {}
  // The flag is set before the swap runs, so of all the calls that arrive here only the first one
  // acts, until again is called.
  void now() {
    if (!std::exchange(done_, true)) swap_();
  }
  // Arms the swap for another round, so that one fixture can serve several cases.
  void again() { done_ = false; }

 private:
  std::function<void()> swap_;
  bool done_ = false;
};

// Passes each call on to the real writes after giving the swap its chance, so the real operation
// is the first to meet the link. It holds the swap by reference and must not outlive it.
class SwappingWrites final : public platform::FileWrites {
 public:
  SwappingWrites(std::shared_ptr<platform::FileWrites> real, SwapAfterChecks& swap)
      : real_(std::move(real)), swap_(swap) {}
  std::expected<std::unique_ptr<platform::NewFile>, std::error_code> create_new(const fs::path& path,
                                                                                const fs::path& like) override {
    swap_.now();
    return real_->create_new(path, like);
  }
  std::error_code rename_no_replace(const fs::path& from, const fs::path& to) override {
    swap_.now();
    return real_->rename_no_replace(from, to);
  }
  std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> open_folder(const fs::path& path) override {
    swap_.now();
    return real_->open_folder(path);
  }

 private:
  std::shared_ptr<platform::FileWrites> real_;
  SwapAfterChecks& swap_;
};

// Passes each look on to the real file information. Only a look that follows no link sets off the
// swap.
class SwappingLooks final : public platform::FileInformation {
 public:
  SwappingLooks(std::shared_ptr<platform::FileInformation> real, SwapAfterChecks& swap)
      : real_(std::move(real)), swap_(swap) {}
  std::optional<platform::FileInfo> info(const fs::path& path, bool follow_links) const override {
    // A look that follows links may belong to the checks. Swapping there would let the command see
    // the link early and refuse it as outside the grant, and the late case would go untested.
    if (!follow_links) swap_.now();
    return real_->info(path, follow_links);
  }
  std::expected<fs::path, std::error_code> canonical(const fs::path& path) const override {
    return real_->canonical(path);
  }

 private:
  std::shared_ptr<platform::FileInformation> real_;
  SwapAfterChecks& swap_;
};

// ~/Docs is granted; ~/Outside is not. Once a command has checked its paths, ~/Docs/Sub is put aside as
// ~/Docs/Kept and a link to ~/Outside takes its place.
class FolderSwappedForALink : public ::testing::Test {
 protected:
  // Changes two parts of a copy, so home.platform keeps the real ones. The swapping parts wrap
  // those and share one swap, whichever of them is used first.
  FolderSwappedForALink() {
    platform::Platform swapping = home.platform;
    swapping.writes = std::make_shared<SwappingWrites>(home.platform.writes, swap);
    swapping.files = std::make_shared<SwappingLooks>(home.platform.files, swap);
    computer = std::make_unique<Computer>(home.settings_file(), Config{}, swapping, clock);
  }

  fs::path at(const std::string& relative) const { return home.path() / relative; }

  testing::TempHome home;
  base::FakeClock clock;
  // The folder has to be moved away first, because the link takes over its name. Both steps use
  // the file system directly and so do not come back through the swapping parts.
  SwapAfterChecks swap{[this] {
    fs::rename(at("Docs/Sub"), at("Docs/Kept"));
    fs::create_directory_symlink(at("Outside"), at("Docs/Sub"));
  }};
  // Declared after home, clock and swap, so it is destroyed before them; its platform holds a
  // reference to swap.
  std::unique_ptr<Computer> computer;
  // The grant is handed to each command as an argument, so nothing has to be added to the
  // settings.
  const std::vector<std::string> folders{at("Docs").string()};
};

TEST_F(FolderSwappedForALink, NoCommandActsThroughTheLink) {
  // The system's text for ELOOP, the error of an open that must not follow a link and meets one.
  const std::string loop = "Too many levels of symbolic links";
  // Each command runs as a plain function on the computer and the granted folders. In two of the
  // cases the link is not the last part of the path but one in the middle, as in ~/Docs/Sub/Deep.
  struct Case {
    std::string name;
    std::function<ItemResult(Computer&, const std::vector<std::string>&)> command;
    std::string reason;
  } cases[] = {
      {"move into it", [](auto& c, auto& f) { return move_one(c, f, "~/Docs/x.txt", "~/Docs/Sub"); },
       "It could not be moved: " + loop},
      {"move into a folder in it", [](auto& c, auto& f) { return move_one(c, f, "~/Docs/x.txt", "~/Docs/Sub/Deep"); },
       "It could not be moved: " + loop},
      {"rename in it", [](auto& c, auto& f) { return rename_item(c, f, "~/Docs/Sub/a.txt", "b.txt"); },
       "It could not be renamed: " + loop},
      {"new folder in it", [](auto& c, auto& f) { return make_folder(c, f, "~/Docs/Sub", "New"); },
       "The folder could not be made: " + loop},
      {"new folder in a folder in it", [](auto& c, auto& f) { return make_folder(c, f, "~/Docs/Sub/Deep", "New"); },
       "The folder could not be made: " + loop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh tree, since the one before left Kept and a link behind.
    // remove_all deletes the link itself and does not go through it.
    fs::remove_all(at("Docs"));
    fs::remove_all(at("Outside"));
    home.write("Outside/a.txt", "outside");
    // Deep exists on both sides, so ~/Docs/Sub/Deep still leads to a real folder after the swap. A
    // command that followed the link would succeed there instead of failing on a missing path.
    fs::create_directories(at("Outside/Deep"));
    home.write("Docs/x.txt", "mine");
    home.write("Docs/Sub/a.txt", "mine too");
    fs::create_directories(at("Docs/Sub/Deep"));
    // Without this the swap would stay spent after the first case, and the later commands would
    // act on an ordinary folder and succeed.
    swap.again();
    const auto outside = testing::folder_snapshot(at("Outside"));

    ItemResult result = c.command(*computer, folders);
    // Should a command succeed, the text becomes "done at" and its path, so the failed comparison
    // shows where it acted.
    EXPECT_EQ(result ? "done at " + result->path : result.error().sentence, c.reason);
    EXPECT_EQ(testing::folder_snapshot(at("Outside")), outside);
    // Shows that the swap took place and that the command left the link as it was.
    EXPECT_EQ(fs::read_symlink(at("Docs/Sub")), at("Outside"));
    EXPECT_EQ(home.read("Docs/x.txt"), "mine");
    // The folder put aside still holds just what Sub held: a.txt was not renamed, x.txt did not
    // arrive and no New was made.
    EXPECT_EQ(testing::folder_snapshot(at("Docs/Kept")),
              (std::map<std::string, std::string>{{"Deep", "folder"}, {"a.txt", "mine too"}}));
  }
}

}  // namespace
}  // namespace dovrik::computer::commands
