/*
 * Checks how files, folders and links are deleted for good, mostly by driving erase_for_good
 * against a temporary home. The usual path takes two calls: the first changes nothing and answers
 * with a drawing, its hash and an id of the state on disk, and the second hands these back as a
 * sign-off and deletes. The computer keeps state between calls, namely spent sign-off ids, digests
 * of seen files and the pairs that tell where trashed items went, so the order of calls within a
 * test matters. The last two tests call the measuring walk and the size text directly.
 */
#include "computer/files_for_good/erase.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/digest.h"
#include "computer/member_files/file_acts_fixture.h"
#include "computer/road/ledger.h"
#include "computer/files_for_good/trash_item.h"
#include "computer/files_for_good/trashed_records.h"
#include "platform/host/file_writes.h"
#include "support/acts.h"

namespace dovrik::computer::files_for_good {
namespace {

using member_files::FileActsTest;
using base::Json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A clock on which every reading is one second later than the one before.
class SteppingClock final : public base::Clock {
 public:
  // The counter goes up before it is used, so the first reading is 1 s and the twelfth is 12 s. It
  // is mutable because now() is const.
  TimePoint now() const override { return TimePoint(std::chrono::seconds(++readings_)); }
  std::chrono::system_clock::time_point wall_now() const override { return {}; }
  // Gives the answer of ready() at once, since time on this clock passes only when it is read and
  // a real wait could not end by itself.
  bool wait_until(TimePoint, const std::function<bool()>& ready, std::stop_token) override { return ready(); }
  void notify() override {}

 private:
  mutable std::atomic<int> readings_ = 0;
};

// 2024-01-02T03:04:05.678Z, in milliseconds since 1970.
constexpr std::int64_t kWritten = 1'704'164'645'678;

// File times run on file_clock, whose epoch the standard leaves open, so the Unix milliseconds go
// through from_sys. A negative ms gives a time before 1970.
void set_written(const fs::path& path, std::int64_t ms) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
                                std::chrono::milliseconds(ms))));
}

// The drawing travels as a string inside the answer, because its hash is taken over those exact
// bytes, so single fields need a second parse.
Json drawing_of(const Json& held) { return Json::parse(held["held"]["drawing"].get<std::string>()); }

using testing::signoff_of;

// Adds short calls of erase_for_good to the shared fixture. A refusal comes back on the error
// side, while a held answer is a value with success false, so ASSERT_TRUE on the result passes for
// held and done alike.
class Erase : public FileActsTest {
 protected:
  // With the defaults there are neither approvals nor a sign-off, which leads to a held answer for
  // a path that may go. Passing on swaps in another Computer, as the test of a failing deletion
  // does.
  std::expected<Json, road::Refusal> erase(const std::string& path, const Json& arguments = Json::object(),
                                           const Json* signoff = nullptr, Computer* on = nullptr) {
    return erase_for_good(on ? *on : computer, services, arguments, signoff, folders, path);
  }
  // An empty list says that no class of act needs asking about, so the first call deletes without
  // a sign-off.
  static Json erase_at_once() { return Json{{"approvals", Json::array()}}; }
};

TEST_F(Erase, HoldsAFileUntilItsSignoffThenDeletesItForGood) {
  // The write time is fixed because the id of the state is derived from it; with the current time
  // the expected id could not be written down.
  set_written(home.write("Docs/notes.txt", "x"), kWritten);
  // Puts the file into the ledger first, so that the last check of this test can show the erase
  // takes it out again.
  road::note_file_seen(computer, at("Docs/notes.txt").native(),
                       road::file_facts(*home.platform.writes, at("Docs/notes.txt")));

  // The blanks around the path are dropped before it is used: the drawing below shows it without
  // them.
  auto held = erase(" ~/Docs/notes.txt ");
  ASSERT_TRUE(held);
  const std::string drawing =
      R"({"class":["erases"],"files":"1","kind":"file","press":{"kind":"file","label":"Delete notes.txt for good"},"site":"notes.txt","size":"1 MB","where":"~/Docs/notes.txt"})";
  // The id is the file count, a colon and the first 32 hex digits of a SHA-256. For one file the
  // hashed text is its size and its time in milliseconds, here 1:1704164645678.
  Json expected = {
      {"success", false},
      {"error", "held"},
      {"receipt", "Deleting notes.txt for good waits for the member's approval; nothing was changed."},
      {"record", {{"act", "erase"}, {"subject", "notes.txt"}, {"changed", false}}},
      {"held",
       {{"class", {"erases"}},
        {"drawing", drawing},
        {"hash", base::sha256_hex(drawing)},
        {"doc", "1:" + base::sha256_hex("1:" + std::to_string(kWritten)).substr(0, 32)}}}};
  // Comparing the compact text makes the order of the keys part of the check, which comparing
  // single fields would not.
  EXPECT_EQ(base::to_compact(*held), base::to_compact(expected));
  EXPECT_EQ(read("Docs/notes.txt"), "x");
  EXPECT_EQ(erase("~/Docs/notes.txt"), held) << "the same state draws the same document";

  Json signoff = signoff_of(*held, "s-1");
  auto done = erase("~/Docs/notes.txt", Json::object(), &signoff);
  ASSERT_TRUE(done);
  EXPECT_EQ(base::to_compact(*done),
            R"({"success":true,"receipt":"Deleted notes.txt for good (1 files, 1 MB).","record":{"act":"erased","subject":"notes.txt","changed":true},"witness":[{"path":"~/Docs/notes.txt","before":null,"after":null,"gone":true}]})");
  // symlink_status looks at the path itself, so even a dangling link left there would make this
  // fail.
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("Docs/notes.txt"))));
  EXPECT_FALSE(road::seen_digest(computer, at("Docs/notes.txt").native()));
}

TEST_F(Erase, ASignoffOpensOnlyTheStateItWasGivenFor) {
  set_written(home.write("Docs/Box/a.txt", "a"), kWritten);
  set_written(home.write("Docs/Box/Inner/b.txt", "bb"), kWritten + 1);
  // An empty folder inside the box must leave the count at 2 and add no entry to the hashed pairs.
  fs::create_directories(at("Docs/Box/Inner/Empty"));
  auto held = erase("~/Docs/Box/");
  ASSERT_TRUE(held);
  Json doc = drawing_of(*held);
  EXPECT_EQ(doc["files"], "2");
  EXPECT_EQ(doc["kind"], "folder");
  EXPECT_EQ(doc["where"], "~/Docs/Box");
  // Each counted file's path and state, keys in byte order; folders are not counted.
  const std::string box = fs::canonical(at("Docs/Box")).native();
  const std::string pairs = fmt::format(R"({{"{}/Inner/b.txt":"2:{}","{}/a.txt":"1:{}"}})", box, kWritten + 1, box,
                                        kWritten);
  EXPECT_EQ((*held)["held"]["doc"], "2:" + base::sha256_hex(pairs).substr(0, 32));
  Json signoff = signoff_of(*held, "s-2");

  // The size stays 2 and only the time moves by one millisecond, yet that changes the hashed pairs
  // and with them the id.
  set_written(at("Docs/Box/Inner/b.txt"), kWritten + 2);  // touched, nothing else
  // A sign-off for an older state is not an error. It is answered like a first call, with a new
  // held answer that describes the state as it is now.
  auto touched = erase("~/Docs/Box", Json::object(), &signoff);
  ASSERT_TRUE(touched);
  EXPECT_EQ((*touched)["error"], "held");
  EXPECT_NE((*touched)["held"]["doc"], (*held)["held"]["doc"]);
  EXPECT_EQ(read("Docs/Box/a.txt"), "a");

  Json fresh = signoff_of(*touched, "s-2");  // the refused sign-off used up nothing
  auto done = erase("~/Docs/Box", Json::object(), &fresh);
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["receipt"], "Deleted Box for good (2 files, 1 MB).");
  EXPECT_FALSE(fs::exists(at("Docs/Box")));

  home.write("Docs/other.txt", "o");
  // Hash and id of the state are right for other.txt here, so the spent id s-2 is the one thing
  // that can keep the erase shut.
  Json reused = signoff_of(*erase("~/Docs/other.txt"), "s-2");
  EXPECT_EQ((*erase("~/Docs/other.txt", Json::object(), &reused))["error"], "held") << "an id opens one erase";
  EXPECT_TRUE(fs::exists(at("Docs/other.txt")));
}

TEST_F(Erase, AnEmptyFolderIsZeroFilesOfNothing) {
  fs::create_directories(at("Docs/Empty"));
  auto held = erase("~/Docs/Empty");
  ASSERT_TRUE(held);
  Json doc = drawing_of(*held);
  EXPECT_EQ(doc["files"], "0");
  EXPECT_EQ(doc["size"], "0 MB");
  EXPECT_EQ(doc["kind"], "folder");
  // With no file to list, the hashed text is the empty object, and the count before the colon is
  // 0.
  EXPECT_EQ((*held)["held"]["doc"], "0:" + base::sha256_hex("{}").substr(0, 32));
}

TEST_F(Erase, ATimeBefore1970CountsAsZero) {
  // Five seconds before 1970 would be -5000; the id below is hashed from size 3 and time 0
  // instead.
  set_written(home.write("Docs/old.txt", "old"), -5000);
  auto held = erase("~/Docs/old.txt");
  ASSERT_TRUE(held);
  EXPECT_EQ((*held)["held"]["doc"], "1:" + base::sha256_hex("3:0").substr(0, 32));
}

TEST_F(Erase, ApprovalsDecideWhetherToAsk) {
  struct Case {
    const char* approvals;  // nullptr: none given
    bool asks;
  };
  // A list asks only if it holds the exact word erases, so a capital letter does not match and the
  // number 3 is passed over. No approvals, or a value that is not a list, such as a bare string or
  // an object, leaves the asking on.
  const Case cases[] = {{nullptr, true},          {"[]", false},          {R"(["pays"])", false},
                        {R"(["Erases"])", false}, {R"(["erases"])", true}, {R"("erases")", true},
                        {R"([3,"erases"])", true}, {"{}", true}};
  for (const auto& c : cases) {
    const char* shown = c.approvals ? c.approvals : "none";
    // Written anew each round, because the rounds that do not ask have deleted it.
    home.write("Docs/f.txt", "f");
    Json arguments = Json::object();
    if (c.approvals) arguments["approvals"] = Json::parse(c.approvals);
    auto answer = erase("~/Docs/f.txt", arguments);
    ASSERT_TRUE(answer) << shown;
    EXPECT_EQ((*answer)["success"], !c.asks) << shown;
    EXPECT_EQ(fs::exists(at("Docs/f.txt")), c.asks) << shown;
  }
}

TEST_F(Erase, ALinkGoesAsALinkAndWhatItPointsToStays) {
  home.write("Backup/kept/inside.txt", "i");
  fs::create_directory_symlink(at("Backup/kept"), at("Docs/shortcut"));
  auto held = erase("~/Docs/shortcut");
  ASSERT_TRUE(held);
  EXPECT_EQ(drawing_of(*held)["kind"], "link");
  EXPECT_EQ(drawing_of(*held)["files"], "1");

  auto done = erase("~/Docs/shortcut", erase_at_once());
  ASSERT_TRUE(done);
  // A plain exists would follow the link to the kept folder; symlink_status tells whether the link
  // itself is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("Docs/shortcut"))));
  EXPECT_EQ(read("Backup/kept/inside.txt"), "i");
}

TEST_F(Erase, LinksInsideAFolderAreNeitherFollowedNorCounted) {
  home.write("Backup/kept/inside.txt", "i");
  home.write("Backup/file.txt", "f");
  home.write("Docs/Box/own.txt", "o");
  fs::create_directory_symlink(at("Backup/kept"), at("Docs/Box/to_folder"));
  fs::create_symlink(at("Backup/file.txt"), at("Docs/Box/to_file"));

  auto held = erase("~/Docs/Box");
  ASSERT_TRUE(held);
  // Each link counts as one entry of its own, so own.txt, to_folder and to_file make 3. The reads
  // at the end show that deleting the box did not reach through either link.
  EXPECT_EQ(drawing_of(*held)["files"], "3") << "one file and two links";

  ASSERT_TRUE(erase("~/Docs/Box", erase_at_once()));
  EXPECT_FALSE(fs::exists(at("Docs/Box")));
  EXPECT_EQ(read("Backup/kept/inside.txt"), "i");
  EXPECT_EQ(read("Backup/file.txt"), "f");
}

TEST_F(Erase, ARefusedPathIsRefusedWhateverTheSignoffAndApprovals) {
  home.write("Docs/.secret", "s");
  home.write("Elsewhere/x.txt", "x");
  Json signoff = {{"hash", "x"}, {"doc", "y"}, {"id", "z"}};
  struct Case {
    const char* path;
    const char* receipt;
  };
  // A null receipt means that the refusal is checked but not its words. The rows cover a hidden
  // file, a granted folder itself, a path with nothing there and a place outside the grants.
  const Case cases[] = {
      {"~/Docs/.secret", "~/Docs/.secret is a hidden file or folder, which the agent never uses."},
      {"~/Docs", nullptr},
      {"~/Docs/missing.txt", "Nothing was done: nothing is at ~/Docs/missing.txt."},
      {"~/Elsewhere/x.txt", nullptr},
  };
  for (const auto& c : cases) {
    // Tries both ways past the question, a sign-off with no approvals and an empty approvals list.
    // The refusal of the path has to come before either is looked at.
    for (const Json& arguments : {Json::object(), erase_at_once()}) {
      auto refused = erase(c.path, arguments, &signoff);
      ASSERT_FALSE(refused) << c.path;
      if (c.receipt) {
        EXPECT_EQ(receipt_of(refused), c.receipt) << c.path;
      }
    }
  }
  EXPECT_EQ(read("Docs/.secret"), "s");
  EXPECT_EQ(read("Elsewhere/x.txt"), "x");
  EXPECT_TRUE(fs::exists(at("Docs")));
}

TEST_F(Erase, WhatWasTrashedIsErasedFromTheRecycleBinByItsOldPath) {
  home.write("Docs/Old/a.txt", "a");
  ASSERT_TRUE(trash_item(computer, services, folders, "~/Docs/Old"));
  // The desktop trash keeps the data under files and a matching .trashinfo under info; an erase
  // from the bin has to remove both.
  fs::path in_bin = home.trash() / "files" / "Old";
  ASSERT_TRUE(fs::exists(in_bin / "a.txt"));

  auto held = erase("~/Docs/Old");
  ASSERT_TRUE(held);
  // The drawing names the old place, which the member knows, whereas the witness after the erase
  // names the path in the bin that really went.
  Json doc = drawing_of(*held);
  EXPECT_EQ(doc["site"], "Old");
  EXPECT_EQ(doc["where"], "~/Docs/Old");
  EXPECT_EQ(doc["files"], "1");
  EXPECT_TRUE(fs::exists(in_bin / "a.txt"));

  Json signoff = signoff_of(*held, "bin-1");
  auto done = erase("~/Docs/Old", Json::object(), &signoff);
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["receipt"], "Deleted Old for good (1 files, 1 MB).");
  EXPECT_EQ((*done)["witness"][0]["path"], "~/.local/share/Trash/files/Old");
  EXPECT_FALSE(fs::exists(in_bin));
  EXPECT_FALSE(fs::exists(home.trash() / "info" / "Old.trashinfo"));
  // The pair has to go with the item. The next call then finds nothing at the old path and nothing
  // to look up in the bin.
  EXPECT_TRUE(read_trashed_records(computer.settings_file()).empty());

  auto again = erase("~/Docs/Old");
  EXPECT_EQ(receipt_of(again), "Nothing was done: nothing is at ~/Docs/Old.");
}

TEST_F(Erase, AnItemOfAnotherPlaceThatTookTheNameInTheBinIsNeverErased) {
  fs::create_directories(at("Private"));
  // The bin changes before the first delivery, or between the held answer and the signed one.
  for (bool held_first : {false, true}) {
    set_written(home.write("Docs/notes.txt", "x"), kWritten);
    ASSERT_TRUE(trash_item(computer, services, folders, "~/Docs/notes.txt"));
    Json held;
    if (held_first) {
      auto first = erase("~/Docs/notes.txt");
      ASSERT_TRUE(first);
      ASSERT_EQ((*first)["error"], "held");
      held = *first;
    }
    // The member empties the bin and throws away their own notes.txt, alike to the byte and the moment.
    fs::remove_all(home.trash());
    // Name in the bin, size and time all match the agent's own item, so what is left to tell them
    // apart is the bin's info file, which names the other place.
    set_written(home.write("Private/notes.txt", "x"), kWritten);
    // Moves the file through the bin directly and not through trash_item, so no new pair is noted
    // and the old one now points at the wrong item. The ASSERT_FALSE below means that no error
    // code came back.
    auto private_folder = home.platform.writes->open_folder(at("Private"));
    ASSERT_TRUE(private_folder);
    ASSERT_FALSE(home.platform.recycle_bin->move_in(**private_folder, at("Private/notes.txt")));
    ASSERT_TRUE(fs::exists(home.trash() / "files" / "notes.txt"));

    Json signoff = held_first ? signoff_of(held, "other-place") : Json();
    auto refused = held_first ? erase("~/Docs/notes.txt", Json::object(), &signoff)
                              : erase("~/Docs/notes.txt", erase_at_once());
    EXPECT_EQ(receipt_of(refused), "Nothing was done: nothing is at ~/Docs/notes.txt.") << held_first;
    EXPECT_EQ(read(".local/share/Trash/files/notes.txt"), "x") << held_first;
    EXPECT_TRUE(fs::exists(home.trash() / "info" / "notes.txt.trashinfo")) << held_first;
    // The pair that no longer fits is dropped as well, so it cannot match on a later call.
    EXPECT_TRUE(read_trashed_records(computer.settings_file()).empty()) << held_first;
    fs::remove_all(home.trash());
  }
}

TEST_F(Erase, OnlyAPathWithNothingThereLooksInTheRecycleBin) {
  // A pair for a place outside the granted folders: its refusal is not one of nothing being there.
  fs::path in_bin = home.write(".local/share/Trash/files/x.txt", "x");
  ASSERT_TRUE(write_trashed_records(computer, {{"~/Elsewhere/x.txt", in_bin.native()}}));
  home.write("Elsewhere/y.txt", "y");
  auto refused = erase("~/Elsewhere/x.txt", erase_at_once());
  ASSERT_FALSE(refused);
  // The reason must be not_granted. A lookup in the bin for such a path would let a noted pair
  // open a place outside the grants.
  EXPECT_EQ(refusal_of(refused)["record"]["reason"], "not_granted");
  EXPECT_EQ(read(".local/share/Trash/files/x.txt"), "x");
  EXPECT_EQ(read_trashed_records(computer.settings_file()).size(), 1u);

  // Below a folder that is gone, the pair is found.
  fs::path other = home.write(".local/share/Trash/files/z.txt", "z");
  ASSERT_TRUE(write_trashed_records(computer, {{"~/Docs/Gone/z.txt", other.native()}}));
  // No info file was written for z.txt, and the erase still goes through; what stops one is a bin
  // record that names another place.
  ASSERT_TRUE(erase("~/Docs/Gone/z.txt", erase_at_once()));
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(Erase, AFailedDeletionSaysSoAndKeepsWhatItCouldNotRemove) {
  home.write("Docs/Box/a.txt", "a");
  home.write("Docs/Box/b.txt", "b");
  // Only b.txt resists, so the folder cannot be emptied and has to stay with it. Whether a.txt is
  // already gone is left open.
  faulty_writes->remove_fails_for = "b.txt";
  faulty_writes->remove_error = std::make_error_code(std::errc::permission_denied);
  auto refused = erase("~/Docs/Box", erase_at_once(), nullptr, &faulty());
  ASSERT_FALSE(refused);
  EXPECT_EQ(receipt_of(refused), "Could not delete it: Permission denied");
  EXPECT_EQ(read("Docs/Box/b.txt"), "b");
  EXPECT_TRUE(fs::exists(at("Docs/Box")));
}

TEST(EraseMeasure, StopsCountingAtItsBounds) {
  testing::TempHome home;
  for (int i = 0; i < 30; ++i) home.write("Many/f" + std::to_string(i), "x");
  platform::host::HostFileWrites writes;
  auto folder = writes.open_folder(home.path() / "Many");
  ASSERT_TRUE(folder);
  auto info = home.platform.files->info(home.path() / "Many", false);

  SteppingClock stepping;  // the walk starts at 1 s; the reading at 12 s is past 10 s
  // With one reading for each file, those at 2 s to 11 s let ten files through, as 11 s is exactly
  // 10 s after the start and not yet past it.
  EraseMeasure timed = measure_for_erase(stepping, *info, folder->get());
  EXPECT_TRUE(timed.cut_short);
  EXPECT_EQ(timed.files, 10u);
  // A count that was cut short is shown as a lower bound, so the member is not told that 10 is the
  // whole number.
  EXPECT_EQ(Json::parse(draw_erase(timed, "Many", "~/Many"))["files"], "more than 10");

  home.write("Many/Sub/deep", "x");
  base::FakeClock clock;
  // This clock is not moved, so the bound on files is what ends the walk. Each file holds one
  // byte, which makes 5 files and 5 bytes.
  EraseMeasure counted = measure_for_erase(clock, *info, folder->get(), {.files = 5});
  EXPECT_TRUE(counted.cut_short);
  EXPECT_EQ(counted.files, 5u);
  EXPECT_EQ(counted.bytes, 5u);
  EXPECT_EQ(erase_doc_id(counted).substr(0, 2), "5:");

  // Thirty files and Sub/deep make 31. Reaching the bound is no cut; there has to be a file beyond
  // it.
  EraseMeasure whole = measure_for_erase(clock, *info, folder->get(), {.files = 31});
  EXPECT_FALSE(whole.cut_short) << "exactly as many files as the bound";
  EXPECT_EQ(whole.files, 31u);
}

TEST(SizeText, MegabytesRoundUpAndGigabytesKeepOneDigit) {
  // Units are decimal. Megabytes round up, so one byte over a million gives 2 MB and one byte
  // short of a billion still gives 1000 MB; gigabytes start at exactly a billion.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 MB"},           {1, "1 MB"},          {1'000'000, "1 MB"},     {1'000'001, "2 MB"},
      {999'999'999, "1000 MB"}, {1'000'000'000, "1.0 GB"}, {1'234'000'000, "1.2 GB"}};
  for (auto [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace dovrik::computer::files_for_good
