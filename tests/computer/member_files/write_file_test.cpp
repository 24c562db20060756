/*
 * Checks how `write_file` writes a whole text file and what it demands before replacing one. The
 * ledger of the computer in use links the acts: a read or a finished write leaves the file's
 * digest there, and a later write goes through while the file on disk still matches it. An
 * existing file that was not read, or that changed since, is refused and keeps its content. The
 * later tests use `faulty()`, whose `faulty_writes` hooks make a step fail or let something happen
 * just before the rename, to show that a failed write leaves both file and ledger as they were.
 */
#include "computer/member_files/write_file.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/digest.h"
#include "computer/member_files/file_acts_fixture.h"
#include "computer/road/ledger.h"
#include "computer/member_files/read_file.h"
#include "support/folder_snapshot.h"

namespace dovrik::computer::member_files {
namespace {

namespace fs = std::filesystem;

// The receipt expected for the cases whose ending names something other than text; the test of bad
// input uses it for .DOCX, .JPEG and .zip.
constexpr const char* kOnlyText =
    "Only a text file is written whole. An office file (Word, Excel, PowerPoint, Keynote, Pages, Numbers) changes "
    "with ComputerEditFile; a file made in the workspace is put here with ComputerSaveFile.";

class WriteFile : public FileActsTest {
 protected:
  std::expected<Json, Refusal> write(std::string_view path, std::string_view text) {
    return write_file(computer, folders, path, text);
  }
  // Gives the sentence of a finished write and of a refused one alike, so a test can compare
  // either with one string.
  std::string receipt(std::string_view path, std::string_view text) { return receipt_of(write(path, text)); }
  // Puts the file's present digest in the ledger, which is what lets the next write replace it. A
  // failed ASSERT leaves this helper but not the test that called it.
  void read_first(const std::string& path) { ASSERT_TRUE(read_text_file(computer, folders, path).has_value()); }
};

TEST_F(WriteFile, ANewFileIsWrittenThenReplacedWithoutAnotherRead) {
  auto answer = write("~/Docs/New/Sub/notes.txt", "Hello, world");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(read("Docs/New/Sub/notes.txt"), "Hello, world");
  const std::string digest = base::sha256_hex("Hello, world");
  EXPECT_EQ(base::to_compact((*answer)["record"]), R"({"act":"wrote","subject":"notes.txt","changed":true})");
  EXPECT_EQ((*answer)["receipt"], "Wrote notes.txt (12 characters).");
  const Json& record = (*answer)["witness"][0];
  EXPECT_EQ(record["path"], "~/Docs/New/Sub/notes.txt");
  // A null `before` marks a file that was not there; the second write below carries the first
  // one's digest in that place.
  EXPECT_TRUE(record["before"].is_null());
  EXPECT_EQ(record["after"]["sha256"], digest);
  // The write itself enters the digest of the new text in the ledger, so the replacement below
  // needs no read in between.
  EXPECT_EQ(seen_digest(computer, at("Docs/New/Sub/notes.txt").native()), digest);

  answer = write("~/Docs/New/Sub/notes.txt", "caf\u00E9");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Characters are counted, not bytes: "café" is 4 characters but 5 bytes in UTF-8.
  EXPECT_EQ((*answer)["receipt"], "Replaced notes.txt (4 characters).");
  EXPECT_EQ((*answer)["witness"][0]["before"]["sha256"], digest);
  EXPECT_EQ(read("Docs/New/Sub/notes.txt"), "caf\u00E9");
  // The hidden sibling named after the file must be gone once the write is done.
  EXPECT_FALSE(fs::exists(at("Docs/New/Sub/.notes.txt.dovrik")));
}

TEST_F(WriteFile, AnExistingFileOnlyAfterItWasReadAndWhileItIsAsRead) {
  home.write("Docs/plan.md", "old plan");
  EXPECT_EQ(receipt("~/Docs/plan.md", "new plan"),
            "Nothing written: plan.md already exists and you have not read it. Read it first, then write the whole "
            "new text.");
  EXPECT_EQ(read("Docs/plan.md"), "old plan");

  read_first("~/Docs/plan.md");
  // Changes the file after the read, so its digest no longer matches the ledger's and the write
  // must be refused with the other wording, "has changed" instead of "have not read it".
  home.write("Docs/plan.md", "edited elsewhere");
  EXPECT_EQ(receipt("~/Docs/plan.md", "new plan"),
            "Nothing written: plan.md has changed since you last read it \u2014 it was edited outside dovrik. Read it "
            "again, then write the whole new text, keeping what changed.");
  EXPECT_EQ(read("Docs/plan.md"), "edited elsewhere");

  // Reading again renews the ledger's digest, and the same write that was refused twice now goes
  // through.
  read_first("~/Docs/plan.md");
  EXPECT_EQ(receipt("~/Docs/plan.md", "new plan"), "Replaced plan.md (8 characters).");
  EXPECT_EQ(read("Docs/plan.md"), "new plan");
}

TEST_F(WriteFile, FoldersAndKinds) {
  // A path ending in a slash with empty text asks for a folder.
  EXPECT_EQ(receipt("~/Docs/Drafts/", ""), "Made the folder ~/Docs/Drafts/.");
  EXPECT_TRUE(fs::is_directory(at("Docs/Drafts")));
  // Asking again for a folder that exists is no error; the answer is the same, `changed` included.
  auto again = write("~/Docs/Drafts/", "");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(base::to_compact(*again), R"({"success":true,"receipt":"Made the folder ~/Docs/Drafts/.",)"
                                      R"("record":{"act":"wrote","subject":"Drafts","changed":true}})");
  // Without the slash the same name is taken as a file to write. The folder standing there counts
  // as something that exists and was not read, so it is left alone.
  EXPECT_EQ(receipt("~/Docs/Drafts", "x"),
            "Nothing written: Drafts already exists and you have not read it. Read it first, then write the whole new "
            "text.");
  for (const char* name : {"notes.md", "data.csv", "page.html"})
    EXPECT_EQ(receipt(std::string("~/Docs/") + name, "x"), std::string("Wrote ") + name + " (1 characters).");
}

TEST_F(WriteFile, BadInputIsRefusedAndNothingOnDiskChanges) {
  home.write("Docs/plan.md", "plan");
  home.write("Private/secret.txt", "s");
  // Taken after the two files are laid, so the comparison at the end covers just what the refused
  // writes might have done.
  auto before = testing::folder_snapshot(home.path());
  // Each path has its own receipt. Endings are matched whatever their case, as .DOCX and .JPEG
  // show. Two paths lead to ~/Private by way of `..` and are refused in different words: one for
  // stepping out, the other for lying outside the granted folders.
  struct Case {
    std::string path;
    std::string receipt;
  } cases[] = {
      {"", "No path given \u2014 write it from their home, like ~/Documents/Clients/notes.txt."},
      {"Docs/x.txt", "Docs/x.txt is not a full path \u2014 write it from their home, like ~/Documents/\u2026"},
      {"~/Private/new.txt", "~/Private/new.txt is outside the folders they granted you (~/Docs, ~/Backup). Ask them "
                            "to add it in dovrik's Settings (This computer)."},
      {"~/Docs/New/../../Private/x.txt", "A path may not step out with `..`."},
      {"~/Docs/../Private/secret.txt", "~/Docs/../Private/secret.txt is outside the folders they granted you (~/Docs, "
                                       "~/Backup). Ask them to add it in dovrik's Settings (This computer)."},
      {"~/Docs/.env", "~/Docs/.env is a hidden file or folder, which the agent never uses."},
      {"~/AppData/x.txt", "~/AppData/x.txt is in ~/AppData, which the agent never uses."},
      {"~/Docs/Report.DOCX", kOnlyText},
      {"~/Docs/New/photo.JPEG", kOnlyText},
      {"~/Docs/backup.zip", kOnlyText},
      {"~/Docs/plan.md", "Nothing written: plan.md already exists and you have not read it. Read it first, then "
                         "write the whole new text."},
  };
  for (const auto& c : cases) EXPECT_EQ(receipt(c.path, "text"), c.receipt) << c.path;
  EXPECT_EQ(testing::folder_snapshot(home.path()), before);
  // A refused write leaves no entry, not even for plan.md, which does exist; an entry there would
  // let a later write replace it unread.
  computer.with_ledger([](ReadLedger& ledger) { EXPECT_TRUE(ledger.empty()); });
}

TEST_F(WriteFile, AFailedWriteKeepsTheOldContentAndTheLedger) {
  home.write("Docs/plan.md", "old plan");
  // The read goes through `faulty()` because the write does too: the write has to find the file
  // known there, or it would be refused as unread before reaching the disk error.
  ASSERT_TRUE(read_text_file(faulty(), folders, "~/Docs/plan.md").has_value());
  auto seen = seen_digest(faulty(), at("Docs/plan.md").native());
  faulty_writes->write_error = std::make_error_code(std::errc::no_space_on_device);
  auto answer = write_file(faulty(), folders, "~/Docs/plan.md", std::string(100'000, 'n'));
  EXPECT_EQ(refusal_of(answer)["receipt"], "Could not write it: No space left on device");
  EXPECT_EQ(read("Docs/plan.md"), "old plan");
  // The ledger still holds the digest of the old text, which is also what is on disk, so the two
  // agree after the failure.
  EXPECT_EQ(seen_digest(faulty(), at("Docs/plan.md").native()), seen);
  EXPECT_FALSE(fs::exists(at("Docs/.plan.md.dovrik")));
}

TEST_F(WriteFile, TheWrittenBytesAreNotReadBackAndAFailedSyncChangesNothing) {
  std::atomic<std::size_t> read_bytes{0};
  // Adds up the bytes read through the faulty computer. The sum must stay 0 over the write, so the
  // digest and size in the witness have to come from the text in hand.
  faulty_writes->after_read = [&](std::uint64_t, std::size_t n) { read_bytes += n; };
  const std::string text(300'000, 't');
  auto answer = write_file(faulty(), folders, "~/Docs/big.txt", text);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(read_bytes.load(), 0u) << "the bytes just written were read back";
  const Json& after = (*answer)["witness"][0]["after"];
  EXPECT_EQ(after["sha256"], base::sha256_hex(text));
  EXPECT_EQ(after["bytes"], text.size());
  EXPECT_TRUE(after["modified"].is_string());
  EXPECT_EQ(seen_digest(faulty(), at("Docs/big.txt").native()), base::sha256_hex(text));

  // The disk loses what was written: neither the file nor what dovrik knows of it changes.
  faulty_writes->flush_error = std::make_error_code(std::errc::io_error);
  // The first write left big.txt in the ledger, so this one is not refused as unread and gets as
  // far as the failing flush.
  EXPECT_EQ(refusal_of(write_file(faulty(), folders, "~/Docs/big.txt", "short"))["receipt"],
            "Could not write it: Input/output error");
  EXPECT_EQ(read("Docs/big.txt"), text);
  EXPECT_EQ(seen_digest(faulty(), at("Docs/big.txt").native()), base::sha256_hex(text));
  // The same failure for a new file: the name must not appear at all, since there is no old
  // content to fall back on.
  EXPECT_EQ(refusal_of(write_file(faulty(), folders, "~/Docs/other.txt", "new"))["receipt"],
            "Could not write it: Input/output error");
  EXPECT_FALSE(fs::exists(at("Docs/other.txt")));
  // Looks at each name in the folder instead of one expected temporary name, so a leftover sibling
  // is caught whatever it is called.
  for (const auto& entry : fs::directory_iterator(at("Docs")))
    EXPECT_EQ(entry.path().filename().string(), "big.txt") << "a sibling was left behind";
}

TEST_F(WriteFile, AFileThatCameMeanwhileIsNotWrittenOver) {
  // Another file takes the name after the write has begun and just before its rename. The write
  // must notice at that last step: a check made at the start would have found the name free, and
  // the rename would then destroy "theirs".
  faulty_writes->before_rename = [&](const fs::path&, const fs::path&) { home.write("Docs/notes.txt", "theirs"); };
  auto answer = write_file(faulty(), folders, "~/Docs/notes.txt", "mine");
  EXPECT_EQ(refusal_of(answer)["receipt"],
            "Nothing written: notes.txt already exists and you have not read it. Read it first, then write the whole "
            "new text.");
  EXPECT_EQ(read("Docs/notes.txt"), "theirs");
  EXPECT_FALSE(fs::exists(at("Docs/.notes.txt.dovrik")));
}

}  // namespace
}  // namespace dovrik::computer::member_files
