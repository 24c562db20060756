/*
 * Checks copy_files, which takes two written paths and answers with a receipt, a record and, for a
 * single file, a witness of both files. The form of the destination chooses the work: a trailing
 * slash or an existing folder receives the copy under the original's name, another path names the
 * copy, and a .zip name asks for packing when the original is a folder. Refusals are sentences
 * too, so the tests compare whole receipts and then look at the disk. Those using faulty() run the
 * same act through writes that can fail or call back between steps.
 */
#include "computer/member_files/copy_files.h"

#include <gtest/gtest.h>

#include "computer/computer_files.h"
#include "computer/member_files/file_acts_fixture.h"
#include "computer/road/ledger.h"
#include "computer/member_files/read_file.h"
#include "computer/member_files/write_file.h"
#include "computer/files/sibling_records.h"
#include "support/folder_snapshot.h"

namespace dovrik::computer::member_files {
namespace {

namespace fs = std::filesystem;
using testing::folder_snapshot;

class CopyFiles : public FileActsTest {
 protected:
  // Gives the sentence of a success or of a refusal alike, so one comparison serves both.
  std::string receipt(std::string_view from, std::string_view to) {
    return receipt_of(copy_files(computer, folders, from, to));
  }
};

TEST_F(CopyFiles, AFileIntoANewFolderWithBothRecords) {
  home.write("Docs/report.pdf", "%PDF-1.7 report");
  // The trailing slash makes Reports a folder that receives the file, and it is made since it does
  // not exist yet.
  auto answer = copy_files(computer, folders, "~/Docs/report.pdf", "~/Backup/Reports/");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(read("Backup/Reports/report.pdf"), "%PDF-1.7 report");
  EXPECT_EQ((*answer)["receipt"], "Copied report.pdf to ~/Backup/Reports/report.pdf. The original is as it was.");
  EXPECT_EQ(base::to_compact((*answer)["record"]), R"({"act":"copied","subject":"report.pdf","changed":true})");
  const Json& witness = (*answer)["witness"];
  ASSERT_EQ(witness.size(), 2u);
  EXPECT_EQ(witness[0]["path"], "~/Docs/report.pdf");
  // The witness has the original first and the copy second. The original has no after because it
  // was not changed, and the copy has no before because nothing stood there.
  EXPECT_TRUE(witness[0]["after"].is_null());
  EXPECT_FALSE(witness[0].contains("from"));
  EXPECT_EQ(witness[1]["path"], "~/Backup/Reports/report.pdf");
  EXPECT_TRUE(witness[1]["before"].is_null());
  EXPECT_EQ(witness[1]["after"]["sha256"], witness[0]["before"]["sha256"]);
  EXPECT_EQ(witness[1]["from"], "~/Docs/report.pdf");
  EXPECT_FALSE(fs::exists(at("Backup/Reports/.report.pdf.dovrik")));
}

TEST_F(CopyFiles, ACopyOfAFileReadAndUnchangedCountsAsRead) {
  home.write("Docs/read.txt", "seen");
  home.write("Docs/unread.txt", "not seen");
  // Has to come before the copy: whether the original was read is carried over to the copy when
  // that is made.
  ASSERT_TRUE(read_text_file(computer, folders, "~/Docs/read.txt").has_value());
  EXPECT_EQ(receipt("~/Docs/read.txt", "~/Backup/read.txt"),
            "Copied read.txt to ~/Backup/read.txt. The original is as it was.");
  EXPECT_EQ(receipt("~/Docs/unread.txt", "~/Backup/"),
            "Copied unread.txt to ~/Backup/unread.txt. The original is as it was.");
  // write_file goes over a file that counts as read and refuses one that does not. Both copies
  // exist by now, so the difference between these two answers comes from the originals.
  EXPECT_TRUE(write_file(computer, folders, "~/Backup/read.txt", "changed").has_value());
  EXPECT_FALSE(write_file(computer, folders, "~/Backup/unread.txt", "changed").has_value());
  EXPECT_EQ(read("Docs/read.txt"), "seen");
}

TEST_F(CopyFiles, AFolderTreeIntoAnExistingFolder) {
  home.write("Docs/Photos/a.jpg", "jpeg a");
  home.write("Docs/Photos/2024/b.jpg", "jpeg b");
  home.write("Docs/Photos/.thumbs/a.jpg", "thumb");
  auto answer = copy_files(computer, folders, "~/Docs/Photos", "~/Backup");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(base::to_compact(*answer), R"({"success":true,"receipt":"Copied Photos to ~/Backup/Photos (2 files).",)"
                                       R"("record":{"act":"copied","subject":"Photos","changed":true}})");
  // The hidden .thumbs folder is left out, which is why the receipt counts 2 files and not 3.
  EXPECT_EQ(folder_snapshot(at("Backup/Photos")),
            (std::map<std::string, std::string>{{"2024", "folder"}, {"2024/b.jpg", "jpeg b"}, {"a.jpg", "jpeg a"}}));
  EXPECT_EQ(receipt("~/Docs/Photos", "~/Backup"), "~/Backup/Photos already exists \u2014 nothing was copied.");
  EXPECT_EQ(receipt("~/Docs", "~/Docs/Inner"), "A folder is not copied into itself.");
  // With the trailing slash notes.zip is a folder to copy into, despite its extension; without it
  // the path would name an archive to pack.
  EXPECT_EQ(receipt("~/Docs/Photos", "~/Backup/notes.zip/"),
            "Copied Photos to ~/Backup/notes.zip/Photos (2 files).");
}

TEST_F(CopyFiles, AFolderCopysReceiptNamesTheCopy) {
  home.write("Docs/Archive/a.txt", "a");
  struct Case {
    const char* to;
    const char* receipt;
    const char* subject;
  } cases[] = {
      {"~/Backup/Archive2", "Copied Archive2 to ~/Backup/Archive2 (1 files).", "Archive2"},
      // Archive2 is a folder now: it receives the copy under the original's name.
      {"~/Backup/Archive2", "Copied Archive to ~/Backup/Archive2/Archive (1 files).", "Archive"},
      {"~/Backup/Kept/", "Copied Archive to ~/Backup/Kept/Archive (1 files).", "Archive"},
  };
  // The rows share one disk and their order matters: the first finds no Archive2 and makes it, so
  // the same path means something else to the second.
  for (const Case& c : cases) {
    auto answer = copy_files(computer, folders, "~/Docs/Archive", c.to);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["receipt"], c.receipt);
    EXPECT_EQ((*answer)["record"]["subject"], c.subject);
  }
}

TEST_F(CopyFiles, AFolderCopysFilesAreOnTheDiskBeforeAnyTakesItsName) {
  home.write("Docs/Photos/a.jpg", "jpeg a");
  home.write("Docs/Photos/2024/b.jpg", "jpeg b");
  ASSERT_TRUE(copy_files(faulty(), folders, "~/Docs/Photos", "~/Backup").has_value());
  // The steps carry resolved paths, so the expected ones are resolved too; a temporary folder can
  // be reached through a link.
  const std::string backup = fs::canonical(at("Backup")).string();
  const std::string photos = backup + "/Photos";
  auto steps = faulty_writes->steps();
  std::erase_if(steps, [&](const std::string& step) { return step.find(backup) == std::string::npos; });
  // One sync covers both files before the rename. The other way round, a power cut could leave
  // Photos under its final name with files not yet stored. Flushing the parent folder afterwards
  // makes the rename itself last.
  EXPECT_EQ(steps, (std::vector<std::string>{"sync " + backup, "rename " + backup + "/.Photos.dovrik to " + photos,
                                             "flush folder " + backup}));
}

TEST_F(CopyFiles, RefusalsChangeNothingOnTheDisk) {
  home.write("Docs/report.pdf", "pdf");
  home.write("Docs/Makefile", "all:");
  home.write("Docs/notes.txt", "mine");
  home.write("Backup/notes.txt", "theirs");
  // A zip copied into a folder is opened as an archive, and these two bytes are not one.
  home.write("Docs/archive.zip", "PK");
  home.write("Private/secret.txt", "s");
  auto before = folder_snapshot(home.path());
  // Some destinations lie in Backup/New, which does not exist: the refusal has to come before that
  // folder is made, or the snapshots would differ. The path with two steps up would cancel New and
  // Backup and end at ~/Private, but it is refused for its form alone.
  struct Case {
    std::string from, to, receipt;
  } cases[] = {
      {"~/Docs/report.pdf", "~/Backup/New/report-copy.docx",
       "Nothing was copied: a copy keeps its kind, so its name ends in .pdf as the original's does."},
      {"~/Docs/Makefile", "~/Backup/New/Makefile.txt",
       "Nothing was copied: a copy keeps its kind, so its name ends in no extension as the original's does."},
      {"~/Docs/notes.txt", "~/Backup/notes.txt",
       "~/Backup/notes.txt already exists \u2014 nothing was copied. Give the copy another name."},
      {"~/Docs/notes.txt", "~/Docs/notes.txt",
       "~/Docs/notes.txt already exists \u2014 nothing was copied. Give the copy another name."},
      {"~/Private/secret.txt", "~/Backup/", "~/Private/secret.txt is outside the folders they granted you (~/Docs, "
                                            "~/Backup). Ask them to add it in dovrik's Settings (This computer)."},
      {"~/Docs/notes.txt", "~/Backup/New/../../Private/", "A path may not step out with `..`."},
      {"~/Docs/none.txt", "~/Backup/", "~/Docs/none.txt does not exist."},
      {"", "~/Backup/", "No path given \u2014 write it from their home, like ~/Documents/Clients/notes.txt."},
      {"~/Docs/notes.txt", "", "No path given \u2014 write it from their home, like ~/Documents/Clients/notes.txt."},
      {"~/Docs", "~/Docs/Inner/docs.zip", "Nothing was packed: an archive is not made inside what it packs."},
      {"~/Docs/archive.zip", "~/Backup/", "archive.zip is not an archive dovrik can read (only a zip is)."},
      {"~/Docs/archive.zip/a.txt", "~/Backup/a.zip",
       "Nothing was packed: a.txt is inside an archive \u2014 Copy it to a folder first, then Copy that to "
       "~/Backup/a.zip."},
  };
  for (const auto& c : cases) EXPECT_EQ(receipt(c.from, c.to), c.receipt) << c.from << " -> " << c.to;
  EXPECT_EQ(folder_snapshot(home.path()), before);
}

TEST_F(CopyFiles, KindsCompareWithoutLetterCaseAndAnArchiveCopiesAsAFile) {
  home.write("Docs/Report.PDF", "pdf");
  // Four bytes are no readable archive, so the copy below succeeds only if a zip going to a .zip
  // name is taken as plain bytes.
  home.write("Docs/archive.zip", "PK\x03\x04");
  EXPECT_EQ(receipt("~/Docs/Report.PDF", "~/Backup/copy.pdf"),
            "Copied Report.PDF to ~/Backup/copy.pdf. The original is as it was.");
  EXPECT_EQ(receipt("~/Docs/archive.zip", "~/Backup/backup.zip"),
            "Copied archive.zip to ~/Backup/backup.zip. The original is as it was.");
  EXPECT_EQ(read("Backup/backup.zip"), "PK\x03\x04");
}

TEST_F(CopyFiles, ACopyThatCameMeanwhileOrArrivedSpoiledLeavesNothing) {
  home.write("Docs/notes.txt", "mine");

  faulty_writes->before_rename = [&](const fs::path&, const fs::path&) { home.write("Backup/notes.txt", "theirs"); };
  EXPECT_EQ(refusal_of(copy_files(faulty(), folders, "~/Docs/notes.txt", "~/Backup/"))["receipt"],
            "~/Backup/notes.txt already exists \u2014 nothing was copied. Give the copy another name.");
  EXPECT_EQ(read("Backup/notes.txt"), "theirs");

  // Cleared so that spoiled bytes are the only fault in this second half.
  faulty_writes->before_rename = nullptr;
  faulty_writes->spoil_bytes = true;
  EXPECT_EQ(refusal_of(copy_files(faulty(), folders, "~/Docs/notes.txt", "~/Backup/spoiled.txt"))["receipt"],
            "Nothing was copied: spoiled.txt did not arrive whole.");
  EXPECT_EQ(folder_snapshot(at("Backup")), (std::map<std::string, std::string>{{"notes.txt", "theirs"}}));
}

TEST_F(CopyFiles, AQuitStopsACopyAndLeavesNothingHalfMade) {
  home.write("Docs/big.bin", std::string(3u << 20, 'b'));
  home.write("Docs/Tree/one.bin", std::string(3u << 20, 'o'));
  fs::create_directories(home.data_folder());  // where the unfinished copies are recorded
  struct Case {
    const char* from;
    const char* to;
    const char* receipt;
    // What stays in Backup. A single file leaves nothing, while a stopped folder copy still gets
    // its final name with the files that were whole by then: here none, so Tree is empty.
    std::map<std::string, std::string> backup;
  } cases[] = {
      {"~/Docs/big.bin", "~/Backup/big.bin",
       "Nothing was copied: dovrik was quitting, so the copy of big.bin was stopped and nothing of it was left.", {}},
      {"~/Docs/Tree", "~/Backup/Tree",
       "Could not copy it: dovrik was quitting, so the copy stopped at one.bin; what was copied before it is whole.",
       {{"Tree", "folder"}}},
  };
  for (const auto& c : cases) {
    // A stop once requested cannot be taken back, so each round has its own source; the hook
    // refers to it and is set anew with it.
    std::stop_source quit;
    // The quit comes while the first bytes are written.
    faulty_writes->before_write = [&] { quit.request_stop(); };
    EXPECT_EQ(refusal_of(copy_files(faulty(), folders, c.from, c.to, quit.get_token()))["receipt"], c.receipt);
    EXPECT_EQ(folder_snapshot(at("Backup")), c.backup) << c.from;
    // An unfinished copy is recorded while it runs, and a stopped one has to clear its record as
    // well.
    EXPECT_TRUE(fs::is_empty(files::sibling_records(computer).folder())) << c.from;
    fs::remove_all(at("Backup/Tree"));
  }
}

}  // namespace
}  // namespace dovrik::computer::member_files
