/*
 * Checks read_text_file: the text or note it answers, the facts it witnesses, and the digest it
 * leaves in the read ledger. A test lays a file, reads it, and looks the digest up by the file's
 * native path. Several tests use the fixture's faulty writes to count the bytes read or to change
 * the file in the middle of a read, with the fake clock set past the last write. The last test
 * goes through run_act instead, to see which kinds of file reach the text reader at all.
 */
#include "computer/member_files/read_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "base/digest.h"
#include "computer/member_files/file_acts_fixture.h"
#include "computer/road/held_facts.h"
#include "computer/road/ledger.h"
#include "computer/road/gates.h"
#include "computer/executor/act_performer.h"
#include "computer/settings_changes.h"
#include "support/acts.h"

namespace dovrik::computer::member_files {
namespace {

using executor::run_act;

namespace fs = std::filesystem;

// Begins with a space because the tests put the file's name in front of it.
constexpr const char* kNoWords =
    " holds no words dovrik can read. If an app on this computer opens it, open it there (ComputerOpen) and AppSee "
    "shows you that app's window.";
constexpr const char* kCut = "Only the start of the file is shown: it is longer than one read holds.";

class ReadFile : public FileActsTest {
 protected:
  // Lays the file and reads it in one go. On failure it records the error and returns a null Json,
  // so the caller's checks still run.
  Json read(const std::string& relative, std::string_view content) {
    home.write(relative, content);
    auto answer = read_text_file(computer, folders, "~/" + relative);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(Json());
  }

  // The program's clock well past the file's last write, as for a file that is not being written.
  void settle(const fs::path& file) {
    struct stat st {};
    // A failed ASSERT leaves settle but not the test that called it, which then goes on with the
    // clock unmoved.
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // The file's time comes from the real file system while the clock is the test's own, so the
    // distance has to be worked out. If the file was written 10 s ahead of the clock, the gap is
    // 10 s plus kSettle. A gap of zero or less means the clock is already far enough on and it
    // stays put.
    auto gap = written + kSettle - clock.wall_now();
    if (gap > gap.zero()) clock.advance(std::chrono::duration_cast<base::Clock::Duration>(gap));
  }
};

TEST_F(ReadFile, TextUpToOneReadAndTheNotes) {
  const std::string three_bytes = "\xE2\x82\xAC";  // €
  // An unset text or note means that the key must be missing from the answer, which differs from
  // an empty one: empty.txt has a text of "". In cut.txt the euro sign takes bytes 59,998 to
  // 60,000 counted from zero, so a cut at 60,000 bytes would split it and the text ends before it,
  // at 59,998. The byte that is not UTF-8 in bad-early.txt costs the whole text, not just the part
  // after it.
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> text;
    std::optional<std::string> note;
  } cases[] = {
      {"empty.txt", "", "", {}},
      {"exact.txt", std::string(60'000, 'a'), std::string(60'000, 'a'), {}},
      {"longer.txt", std::string(60'001, 'a'), std::string(60'000, 'a'), kCut},
      {"cut.txt", std::string(59'998, 'a') + three_bytes + std::string(9'999, 'b'), std::string(59'998, 'a'), kCut},
      {"bad-early.txt", std::string(100, 'a') + "\xFF" + std::string(69'899, 'a'), {},
       std::string("bad-early.txt") + kNoWords},
      {"bad.txt", "caf\xE9 au lait", {}, std::string("bad.txt") + kNoWords},
      {"wide.txt", std::string("h\0i\0", 4), {}, std::string("wide.txt") + kNoWords},
      {"tool.bin", std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10), {}, std::string("tool.bin") + kNoWords},
      {"bom.txt", "\xEF\xBB\xBFhi", "\xEF\xBB\xBFhi", {}},
  };
  for (const auto& c : cases) {
    Json answer = read(std::string("Docs/") + c.name, c.content);
    EXPECT_EQ(answer["receipt"], std::string("Read ") + c.name + ".") << c.name;
    std::vector<std::string> keys;
    for (const auto& item : answer.items()) keys.push_back(item.key());
    // The order of the keys is part of the check: text and note, where present, stand between
    // receipt and witness.
    std::vector<std::string> expected = {"success", "receipt"};
    if (c.text) expected.push_back("text");
    if (c.note) expected.push_back("note");
    expected.push_back("witness");
    EXPECT_EQ(keys, expected) << c.name;
    if (c.text) {
      // A plain comparison keeps a failure from printing 60,000 characters twice, as EXPECT_EQ
      // would.
      EXPECT_TRUE(answer["text"] == *c.text) << c.name;
    }
    if (c.note) {
      EXPECT_EQ(answer["note"], *c.note) << c.name;
    }
  }
}

TEST_F(ReadFile, RecordsTheDigestAndWitnessesTheFacts) {
  Json answer = read("Docs/plan.md", "# Plan\n");
  const std::string digest = base::sha256_hex("# Plan\n");
  // The ledger is asked by the full native path, while the witness below names the file from "~/".
  EXPECT_EQ(seen_digest(computer, at("Docs/plan.md").native()), digest);
  ASSERT_EQ(answer["witness"].size(), 1u);
  const Json& record = answer["witness"][0];
  EXPECT_EQ(record["path"], "~/Docs/plan.md");
  EXPECT_EQ(record["before"]["sha256"], digest);
  EXPECT_EQ(record["before"]["bytes"], 7);
  // Reading changes nothing, so there are facts before the act and none after it.
  EXPECT_TRUE(record["after"].is_null());
}

TEST_F(ReadFile, AnArchiveIsNamedNotReadAndStillRecorded) {
  Json answer = read("Docs/backup.zip", "PK\x03\x04");
  EXPECT_EQ(answer["note"],
            "backup.zip is an archive: List it as a folder (backup.zip/), Read an entry by its path in it, and Copy it "
            "\u2014 or an entry \u2014 to a folder to unpack it.");
  EXPECT_FALSE(answer.contains("text"));
  // The digest is kept although no text was given, so the ledger entry does not depend on the file
  // having readable words.
  EXPECT_TRUE(seen_digest(computer, at("Docs/backup.zip").native()).has_value());
}

TEST_F(ReadFile, AFileThatHeldStillIsReadOnce) {
  // The zero bytes make this a file without words. The pattern repeats every 1,757 bytes (7 times
  // 251), which does not line up with blocks sized in powers of two, so blocks lost or put in the
  // wrong order would change the digest.
  std::string binary(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < binary.size(); i += 7) binary[i] = static_cast<char>(i % 251);
  struct Case {
    const char* name;
    std::string content;
    const char* key;
  } cases[] = {{"data.bin", binary, "note"}, {"long.txt", std::string(1024 * 1024, 'w'), "text"}};
  std::uint64_t read = 0;
  // Adds up what the reads deliver. The local counter hides the fixture's read helper inside this
  // test, which is why the files are laid with home.write.
  faulty_writes->after_read = [&](std::uint64_t, std::size_t n) { read += n; };
  for (const auto& c : cases) {
    const fs::path file = home.write(std::string("Docs/") + c.name, c.content);
    // Without this the file would look freshly written, and the exact byte count below is meant
    // for a file at rest.
    settle(file);
    read = 0;
    auto answer = read_text_file(faulty(), folders, std::string("~/Docs/") + c.name);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // One pass has to serve the text, the digest and the size. long.txt gives just 60,000
    // characters as text, yet its full 1,048,576 bytes are read, because the digest covers the
    // whole file.
    EXPECT_EQ(read, c.content.size()) << c.name;
    EXPECT_TRUE(answer->contains(c.key)) << c.name;
    const std::string digest = base::sha256_hex(c.content);
    EXPECT_EQ(seen_digest(faulty(), file.native()), digest) << c.name;
    EXPECT_EQ((*answer)["witness"][0]["before"]["sha256"], digest) << c.name;
    EXPECT_EQ((*answer)["witness"][0]["before"]["bytes"], c.content.size()) << c.name;
  }
  EXPECT_EQ(read_text_file(faulty(), folders, "~/Docs/data.bin")->value("note", ""),
            std::string("data.bin") + kNoWords);
  EXPECT_EQ(read_text_file(faulty(), folders, "~/Docs/long.txt")->value("text", ""), std::string(60'000, 'w'));
}

TEST_F(ReadFile, AFileWrittenWhileItIsReadIsNotRecordedAndIsWitnessedAsItNowIs) {
  const std::string content(1024 * 1024, 'a');
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> write;
    std::string now;
  } cases[] = {
      {"longer.txt", [](const fs::path& file) { std::ofstream(file, std::ios::app) << "more"; },
       content + "more"},
      // The same size: only the write time tells (set a tick on, as file times tick coarsely).
      {"same.txt",
       [](const fs::path& file) {
         // Taken before the write, so that the time set afterwards is certain to differ from the
         // one the reader saw.
         auto modified = fs::last_write_time(file);
         // Opening for both reading and writing keeps the content: one byte is replaced in place
         // and the size stays 1,048,576.
         std::fstream(file, std::ios::in | std::ios::out | std::ios::binary).write("b", 1);
         fs::last_write_time(file, modified + std::chrono::seconds(1));
       },
       "b" + content.substr(1)},
  };
  bool written = false;
  // The hook is installed once for both cases and calls through this variable, which the loop
  // points at the current case's change.
  std::function<void()> write;
  faulty_writes->after_read = [&](std::uint64_t offset, std::size_t) {
    // Fires at the first read at or past the halfway offset, 524,288. The exchange marks it as
    // done, so a further pass over the file finds it at rest instead of changing it again.
    if (offset >= content.size() / 2 && !std::exchange(written, true)) write();
  };
  for (const auto& c : cases) {
    const fs::path file = home.write(std::string("Docs/") + c.name, content);
    settle(file);
    written = false;
    write = [&] { c.write(file); };
    auto answer = read_text_file(faulty(), folders, std::string("~/Docs/") + c.name);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // If the hook had not fired, the checks below would be judging an undisturbed read.
    ASSERT_TRUE(written) << c.name;
    // No digest is recorded, since the text given may not match what the file now holds. The
    // witness still describes the file as it ended up: longer.txt has 1,048,580 bytes there, four
    // more than at the start.
    EXPECT_EQ(seen_digest(faulty(), file.native()), std::nullopt) << c.name;
    EXPECT_EQ((*answer)["witness"][0]["before"]["sha256"], base::sha256_hex(c.now)) << c.name;
    EXPECT_EQ((*answer)["witness"][0]["before"]["bytes"], c.now.size()) << c.name;
  }
}

TEST_F(ReadFile, AFileThatChangedWhileItWasReadIsNotRecorded) {
  // The process's own counters, which every read of this process changes.
  fs::path counters = fs::canonical("/proc/self") / "io";
  // The grant is the process's own folder under /proc. Resolving /proc/self first gives the real
  // path with the process number, so the grant, the read and the ledger lookup use the same one.
  folders = {counters.parent_path().string()};
  auto answer = read_text_file(computer, folders, counters.native());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The read itself succeeds and gives text; the changing content costs the ledger entry and
  // nothing more.
  EXPECT_TRUE((*answer)["text"].get<std::string>().starts_with("rchar:"));
  EXPECT_EQ(seen_digest(computer, counters.native()), std::nullopt);
}

TEST_F(ReadFile, FailuresAndRefusalsLeaveTheLedgerAlone) {
  fs::create_directories(at("Docs/Folder"));
  home.write("Private/a.txt", "p");
  struct Case {
    std::string path;
    std::string receipt;
  } cases[] = {
      {"~/Docs/Folder", "Could not read it: Is a directory"},
      {"~/Docs/none.txt", "~/Docs/none.txt does not exist."},
      {"~/Private/a.txt", "~/Private/a.txt is outside the folders they granted you (~/Docs, ~/Backup). Ask them to "
                          "add it in dovrik's Settings (This computer)."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read_text_file(computer, folders, c.path))["receipt"], c.receipt);
  // Checked once after the three refusals, so an entry left by one of them would show here.
  computer.with_ledger([](ReadLedger& ledger) { EXPECT_TRUE(ledger.empty()); });
}

TEST_F(ReadFile, APipeIsNotWaitedOn) {
  // Opening a pipe for reading would wait for a writer that never comes, and the act would never be answered.
  ASSERT_EQ(::mkfifo(at("Docs/pipe.txt").c_str(), 0600), 0);
  // The reason is built from the error code, so the wording follows the system library. A reader
  // that waited on the pipe would hang here instead of failing.
  EXPECT_EQ(receipt_of(read_text_file(computer, folders, "~/Docs/pipe.txt")),
            "Could not read it: " + std::make_error_code(std::errc::operation_not_supported).message());
  computer.with_ledger([](ReadLedger& ledger) { EXPECT_TRUE(ledger.empty()); });
}

TEST_F(ReadFile, TheRunnerHandsOnlyOtherKindsToTheTextReader) {
  // run_act is handed no folder list, so the folders have to be granted and the computer switched
  // on in its settings first.
  for (const auto& folder : folders) add_folder(computer, folder);
  switch_on(computer, home.path().string());
  // The files hold the same bytes, so a difference in the answers can come from the name alone.
  for (const char* name : {"data.csv", "photo.HEIC", "clip.mov", "talk.m4a", "deck.pages", "notes.txt"})
    home.write(std::string("Docs/") + name, "words");
  auto run = [&](const Json& arguments) {
    return run_act(computer, services, testing::act_of("ComputerReadFile", arguments));
  };
  // The spaces around the path are dropped before it is used.
  EXPECT_EQ(run({{"path", " ~/Docs/data.csv "}})["text"], "words");
  // Without text recognition on this platform, pictures are not reached; recordings are never heard here; a Pages
  // document goes to the app's scripting, which this machine has not.
  EXPECT_EQ(run({{"path", "~/Docs/photo.HEIC"}})["receipt"], kNotReachedSentence);
  EXPECT_EQ(run({{"path", "~/Docs/deck.pages"}})["receipt"], "Could not reach the app: program not found");
  for (const char* name : {"clip.mov", "talk.m4a"}) {
    Json answer = run({{"path", std::string("~/Docs/") + name}});
    EXPECT_EQ(answer["receipt"], fmt::format("Nothing was read: on a Windows computer the words of a recording are not "
                                             "heard yet ({}).",
                                             name));
    EXPECT_EQ(answer["record"]["reason"], "no_means");
  }
  // Spaces around the part are dropped too, so this is the plain word history.
  EXPECT_EQ(run({{"path", "~/Docs/notes.txt"}, {"part", " history "}})["receipt"],
            "Nothing was read: notes.txt's earlier versions are read on a Mac. On a PC, Windows keeps them only where "
            "File History is on: they find them themselves, in the file's Properties \u2192 Previous Versions.");
  // The word is matched by case: with a capital it is taken for the id of one version, and no such
  // version is found.
  EXPECT_EQ(run({{"path", "~/Docs/notes.txt"}, {"part", " History "}})["receipt"],
            "Nothing was read: notes.txt has no earlier version History on their computer \u2014 Read it with part "
            "history for the ids it has.");
  // A missing file is reported as missing before the question of earlier versions comes up.
  EXPECT_EQ(run({{"path", "~/Docs/missing.txt"}, {"part", "history"}})["receipt"], "~/Docs/missing.txt does not exist.");
  // An empty part counts as no part, and the file is read as usual.
  EXPECT_EQ(run({{"path", "~/Docs/notes.txt"}, {"part", ""}})["text"], "words");
}

}  // namespace
}  // namespace dovrik::computer::member_files
