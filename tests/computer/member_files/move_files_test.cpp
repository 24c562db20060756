/*
 * Checks move_files in a temporary home from three sides: the JSON it answers, the files left on
 * disk, and the digests held in the read ledger. A test lays files through the fixture's home,
 * calls move_files with paths written from "~/", and compares the result. read_text_file puts a
 * digest into the ledger before the move, and write_file afterwards shows whether that digest
 * followed the file. The last test reaches the rename itself, through a hook in the fixture's
 * faulty writes.
 */
#include "computer/member_files/move_files.h"

#include <gtest/gtest.h>

#include "computer/member_files/file_acts_fixture.h"
#include "computer/road/ledger.h"
#include "computer/member_files/read_file.h"
#include "computer/member_files/write_file.h"
#include "support/folder_snapshot.h"

namespace dovrik::computer::member_files {
namespace {

namespace fs = std::filesystem;

class MoveFiles : public FileActsTest {
 protected:
  std::string receipt(std::string_view from, std::string_view to) {
    return receipt_of(move_files(computer, folders, from, to));
  }
};

TEST_F(MoveFiles, ARenameCarriesTheFactsAndTheLedgerEntry) {
  home.write("Docs/notes.txt", "notes");
  // This read enters the digest under the old path. Without it the move would have no ledger entry
  // to carry, and the write_file check further down would not test the carrying.
  ASSERT_TRUE(read_text_file(computer, folders, "~/Docs/notes.txt").has_value());
  auto answer = move_files(computer, folders, "~/Docs/notes.txt", "~/Docs/renamed.txt");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["receipt"], "Moved notes.txt to ~/Docs/renamed.txt.");
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(base::to_compact((*answer)["record"]), R"({"act":"moved","subject":"notes.txt","changed":true})");
  const Json& record = (*answer)["witness"][0];
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "before", "after", "from"}));
  EXPECT_EQ(record["path"], "~/Docs/renamed.txt");
  EXPECT_EQ(record["from"], "~/Docs/notes.txt");
  EXPECT_EQ(record["before"]["sha256"], record["after"]["sha256"]);
  EXPECT_FALSE(fs::exists(at("Docs/notes.txt")));
  EXPECT_EQ(read("Docs/renamed.txt"), "notes");

  // The old path must lose its entry, or a new file laid there later could pass for one that was
  // already read.
  EXPECT_EQ(seen_digest(computer, at("Docs/notes.txt").native()), std::nullopt);
  // The replacement goes through without a fresh read of renamed.txt, because the entry from
  // notes.txt came with it. "more notes" is the 10 characters in the receipt.
  EXPECT_EQ(write_file(computer, folders, "~/Docs/renamed.txt", "more notes").value()["receipt"],
            "Replaced renamed.txt (10 characters).");
  // Same path as the file read at the start, but other content that was not read, so the write
  // must be refused.
  home.write("Docs/notes.txt", "a new file under the old name");
  EXPECT_FALSE(write_file(computer, folders, "~/Docs/notes.txt", "x").has_value());
}

TEST_F(MoveFiles, IntoAFolderNamedWithASlashAndFolderMoves) {
  home.write("Docs/notes.txt", "n");
  home.write("Docs/Project/a.txt", "a");
  // The slash at the end makes the destination a folder: the file keeps its name, giving
  // ~/Backup/Archive/notes.txt.
  EXPECT_EQ(receipt("~/Docs/notes.txt", "~/Backup/Archive/"), "Moved notes.txt to ~/Backup/Archive/notes.txt.");
  EXPECT_EQ(read("Backup/Archive/notes.txt"), "n");
  // Without a slash the last part is the new name itself, so the folder becomes ~/Backup/Project
  // and is not put inside one.
  auto answer = move_files(computer, folders, "~/Docs/Project", "~/Backup/Project");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // A folder move still carries the witness key, as an empty list.
  EXPECT_EQ((*answer)["witness"], Json::array());
  EXPECT_EQ(read("Backup/Project/a.txt"), "a");
}

TEST_F(MoveFiles, NothingIsReplacedAndBadInputChangesNothing) {
  home.write("Docs/notes.txt", "mine");
  home.write("Docs/same.txt", "mine");
  home.write("Docs/Project/a.txt", "a");
  home.write("Docs/Other/notes.txt", "other");
  home.write("Private/secret.txt", "s");
  auto before = testing::folder_snapshot(home.path());
  // The rows share one home with no reset, so a row that moved something would upset the snapshot.
  // Moving ~/Docs/Other/notes.txt to ~/Docs/ resolves to ~/Docs/notes.txt, which exists, and the
  // receipt names that full path. An existing folder given without a slash, as ~/Docs/Project,
  // counts as taken.
  struct Case {
    std::string from, to, receipt;
  } cases[] = {
      {"~/Docs/notes.txt", "~/Docs/same.txt", "~/Docs/same.txt already exists \u2014 nothing was moved."},
      {"~/Docs/notes.txt", "~/Docs/notes.txt", "~/Docs/notes.txt already exists \u2014 nothing was moved."},
      {"~/Docs/notes.txt", "~/Docs/Project", "~/Docs/Project already exists \u2014 nothing was moved."},
      {"~/Docs/Other/notes.txt", "~/Docs/", "~/Docs/notes.txt already exists \u2014 nothing was moved."},
      {"~/Docs/none.txt", "~/Docs/b.txt", "~/Docs/none.txt does not exist."},
      {"", "~/Docs/b.txt", "No path given \u2014 write it from their home, like ~/Documents/Clients/notes.txt."},
      {"~/Docs/notes.txt", "", "No path given \u2014 write it from their home, like ~/Documents/Clients/notes.txt."},
      {"~/Private/secret.txt", "~/Docs/secret.txt", "~/Private/secret.txt is outside the folders they granted you "
                                                    "(~/Docs, ~/Backup). Ask them to add it in dovrik's Settings "
                                                    "(This computer)."},
      {"~/Docs/notes.txt", "~/Docs/New/../../Private/notes.txt", "A path may not step out with `..`."},
      {"~/Docs/notes.txt", "~/Docs/.notes.txt", "~/Docs/.notes.txt is a hidden file or folder, which the agent "
                                                "never uses."},
  };
  for (const auto& c : cases) EXPECT_EQ(receipt(c.from, c.to), c.receipt) << c.from << " -> " << c.to;
  EXPECT_EQ(testing::folder_snapshot(home.path()), before);
}

TEST_F(MoveFiles, AnItemThatCameToTheDestinationMeanwhileIsNotReplaced) {
  home.write("Docs/notes.txt", "mine");
  // The rival file appears at the rename step, when the destination was still free at the start of
  // the move. A check made up front cannot see it, so the rename itself has to refuse a taken
  // name.
  faulty_writes->before_rename = [&](const fs::path&, const fs::path&) { home.write("Docs/moved.txt", "theirs"); };
  auto answer = move_files(faulty(), folders, "~/Docs/notes.txt", "~/Docs/moved.txt");
  EXPECT_EQ(refusal_of(answer)["receipt"], "~/Docs/moved.txt already exists \u2014 nothing was moved.");
  EXPECT_EQ(read("Docs/notes.txt"), "mine");
  EXPECT_EQ(read("Docs/moved.txt"), "theirs");
}

}  // namespace
}  // namespace dovrik::computer::member_files
