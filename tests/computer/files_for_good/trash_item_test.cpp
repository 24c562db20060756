// The agent's trash and restore, on the desktop trash of a private home and on a bin of Windows' form.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "base/text.h"

#include "computer/road/ledger.h"
#include "computer/road/member_paths.h"
#include "computer/files_for_good/recycle_moves.h"
#include "computer/files_for_good/trash_item.h"
#include "computer/files_for_good/trashed_records.h"
#include "support/fake_recycle_bin.h"
#include "support/folder_snapshot.h"
#include "computer/member_files/file_acts_fixture.h"
#include "platform/host/recycle_bin.h"

namespace dovrik::computer::files_for_good {
namespace {

namespace fs = std::filesystem;

// Gives the tests a view of the noted pairs, each an old place as shown to the member and the path
// in the bin, and a second Computer whose bin has the Windows layout. Both computers share one
// settings file, so records() sees what either of them noted.
class TrashAndRestore : public member_files::FileActsTest {
 protected:
  // Reads from disk on each call, taking in the journal as well as trashed.json, so it is right
  // before and after a fold.
  std::vector<Trashed> records() const { return read_trashed_records(home.settings_file()); }
  // As it stands once the journal is folded in.
  std::string trashed_json() const {
    // Trash and restore write to the journal and leave trashed.json alone, so without this fold
    // the file would lack the latest changes.
    fold_trashed_records(computer);
    return testing::read_file(trashed_file(home.settings_file()));
  }

  // A Computer on the same home whose bin is laid out as Windows lays it out.
  Computer& windows_bin_computer() {
    // Made on first use and then kept, so repeated calls within a test work on the same Computer.
    // The platform is copied and only its bin is swapped.
    if (!windows_) {
      platform::Platform platform = home.platform;
      platform.recycle_bin = windows_bin;
      windows_ = std::make_unique<Computer>(home.settings_file(), Config{}, platform, clock);
    }
    return *windows_;
  }

  // Built from home, which the base class has already set up. Tests hold on to it to switch its
  // faults on and off while the Computer shares it.
  std::shared_ptr<testing::FakeRecycleBin> windows_bin =
      std::make_shared<testing::FakeRecycleBin>(home.path() / "$Recycle.Bin");

 private:
  std::unique_ptr<Computer> windows_;
};

struct Refused {
  std::string path;
  std::optional<std::string> reason;
  std::string sentence;
};

// ASSERT leaves only this helper, so a loop in the caller goes on to its next path. The path is
// added to each message to tell which row failed.
void expect_refused(const std::expected<fs::path, Refusal>& result, const Refused& want) {
  ASSERT_FALSE(result.has_value()) << want.path;
  auto split = result.error();
  EXPECT_EQ(split.reason, want.reason) << want.path;
  EXPECT_EQ(split.sentence, want.sentence) << want.path;
}

TEST_F(TrashAndRestore, PathsThatNeverGoAreRefusedInOrderAndNothingMoves) {
  home.write("Docs/Sub/a.txt", "a");
  // A folder with this ending counts as a program whatever the case of the letters, and its name
  // is shown without the ending.
  fs::create_directories(at("Docs/Photos.APP"));
  fs::create_directories(at("Documents/Inner"));
  // The sentences repeat the path as it was given. The lookup drops blanks and closing slashes,
  // yet the refusal for missing.txt still shows them.
  const std::vector<Refused> granted_two = {
      {"notes.txt", "never", "notes.txt is not something dovrik moves or erases."},
      {"~", "never", "~ is not something dovrik moves or erases."},
      {"~/Docs/..", "never", "~/Docs/.. is not something dovrik moves or erases."},
      {"~/Docs/.secret", "never", "~/Docs/.secret is a hidden file or folder, which the agent never uses."},
      {"~/Docs/missing.txt", "no_means", "Nothing was done: nothing is at ~/Docs/missing.txt."},
      {"  ~/Docs/missing.txt// ", "no_means", "Nothing was done: nothing is at   ~/Docs/missing.txt// ."},
      {"~/Docs/Photos.APP", "no_means", "Nothing was done: Photos is a program. Delete program:Photos removes it."},
  };
  for (const Refused& r : granted_two) expect_refused(refusal_for_path(computer, folders, r.path), r);
  // The parent outside the grants: the resolution's own refusal, unchanged.
  auto outside = refusal_for_path(computer, folders, "~/Docs");
  // An item is judged through the folder that holds it. For ~/Docs that is the home folder, which
  // is not granted here, so both calls must end in the same refusal.
  auto parent = road::resolve_member_path(computer, folders, "~", true);
  ASSERT_FALSE(outside.has_value());
  ASSERT_FALSE(parent.has_value());
  EXPECT_EQ(outside.error(), parent.error());

  const std::string home_text = home.path().string();
  // ~/Docs is not granted by itself here, but it holds the granted Docs/Sub; moving it would take
  // the grant along, so it is refused in the same words.
  const std::vector<std::string> home_granted = {home_text, at("Docs/Sub").string()};
  const std::vector<Refused> with_home = {
      {"~/Docs/Sub", "never", "~/Docs/Sub is a folder they granted dovrik; it stays."},
      {"~/Docs/", "never", "~/Docs/ is a folder they granted dovrik; it stays."},
      {"~/Documents/", "never", "~/Documents/ is one of their computer's own folders; it stays. What is inside it can go."},
      {"~/Documents", "never", "~/Documents is one of their computer's own folders; it stays. What is inside it can go."},
  };
  for (const Refused& r : with_home) expect_refused(refusal_for_path(computer, home_granted, r.path), r);
  // Success gives back the resolved path, and what lies inside one of the computer's own folders
  // may go.
  EXPECT_EQ(refusal_for_path(computer, home_granted, "~/Documents/Inner"), at("Documents/Inner"));

  // The home folder itself, even when a granted folder holds it.
  const std::vector<std::string> above_home = {home.path().parent_path().string()};
  expect_refused(refusal_for_path(computer, above_home, home_text),
                 {home_text, "never", home_text + " is a folder they granted dovrik; it stays."});
  EXPECT_TRUE(fs::exists(at("Docs/Sub/a.txt")));
  // A refusal must come before the bin is touched at all, so not even its folder exists.
  EXPECT_FALSE(fs::exists(home.trash()));
}

TEST_F(TrashAndRestore, OwnFolderNamesAndProgramsCountOnlyAsTheyAre) {
  // The name differs from Documents in one letter's case, which is enough to make it an ordinary
  // folder.
  fs::create_directories(at("documents"));
  // A plain file, so its ending does not make it a program; that takes a folder.
  home.write("Docs/notes.app", "not a program");
  const std::vector<std::string> home_granted = {home.path().string()};
  EXPECT_EQ(refusal_for_path(computer, home_granted, "~/documents"), at("documents"));
  EXPECT_EQ(refusal_for_path(computer, folders, "~/Docs/notes.app"), at("Docs/notes.app"));
}

TEST_F(TrashAndRestore, TrashNotesWhereItWentAndRestorePutsItBackByteForByte) {
  // The length is given because the text holds a zero byte, at which a plain C string would end: 9
  // bytes for the first line, 1 for the zero, 6 for the word and 1 for the last byte make 17.
  const std::string content("line one\n\0binary\xff", 17);
  home.write("Docs/notes.txt", content);
  // The ledger has to know the file before it is trashed, or the check that trashing forgets its
  // digest would prove nothing.
  road::note_file_seen(computer, at("Docs/notes.txt").native(),
                       road::file_facts(*home.platform.writes, at("Docs/notes.txt")));

  auto trashed = trash_item(computer, services, folders, "~/Docs/notes.txt");
  ASSERT_TRUE(trashed) << trashed.error();
  EXPECT_EQ((*trashed)["receipt"], "Moved notes.txt to the Recycle Bin. Restore ~/Docs/notes.txt puts it back.");
  EXPECT_EQ((*trashed)["record"], (Json{{"act", "trashed"}, {"subject", "notes.txt"}, {"changed", true}}));
  EXPECT_EQ((*trashed)["witness"],
            Json::array({{{"path", "~/Docs/notes.txt"}, {"before", nullptr}, {"after", nullptr}, {"gone", true}}}));
  EXPECT_FALSE(fs::exists(at("Docs/notes.txt")));
  EXPECT_FALSE(road::seen_digest(computer, at("Docs/notes.txt").native()));
  fs::path in_bin = home.trash() / "files" / "notes.txt";
  EXPECT_EQ(testing::read_file(in_bin), content);
  // The bin's own record holds the full old path, which lets a later restore or erase tell whether
  // the item is still the one that was noted.
  EXPECT_NE(testing::read_file(home.trash() / "info" / "notes.txt.trashinfo").find("Path=" + at("Docs/notes.txt").native()),
            std::string::npos);
  // A pair is written as the place shown to the member first and the full path in the bin second.
  EXPECT_EQ(trashed_json(), "[[\"~/Docs/notes.txt\",\"" + in_bin.native() + "\"]]");

  auto restored = restore_item(computer, services, "~/Docs/notes.txt");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ((*restored)["receipt"], "Put notes.txt back at ~/Docs/notes.txt.");
  EXPECT_EQ((*restored)["record"], (Json{{"act", "restored"}, {"subject", "notes.txt"}, {"changed", true}}));
  EXPECT_FALSE(restored->contains("witness"));
  EXPECT_EQ(read("Docs/notes.txt"), content);
  // Data, info file and noted pair all have to go. A pair left behind would point at a name that
  // the bin may give out again.
  EXPECT_FALSE(fs::exists(in_bin));
  EXPECT_FALSE(fs::exists(home.trash() / "info" / "notes.txt.trashinfo"));
  EXPECT_EQ(trashed_json(), "[]");
}

TEST_F(TrashAndRestore, RestoreNeverReplacesWhatStandsAtTheOldPlace) {
  home.write("Docs/notes.txt", "old");
  ASSERT_TRUE(trash_item(computer, services, folders, "~/Docs/notes.txt"));
  home.write("Docs/notes.txt", "new");
  auto restored = restore_item(computer, services, "~/Docs/notes.txt");
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "Nothing was restored: something is at ~/Docs/notes.txt already.");
  EXPECT_EQ(read("Docs/notes.txt"), "new");
  // After the refusal the item and its pair are still there, so a restore can be tried again once
  // the place is free.
  EXPECT_EQ(testing::read_file(home.trash() / "files" / "notes.txt"), "old");
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(TrashAndRestore, RestoreMakesTheFolderAgainAndKnowsTheFullPathForm) {
  home.write("Docs/Old/Deep/plan.md", "plan");
  ASSERT_TRUE(trash_item(computer, services, folders, "~/Docs/Old/Deep/plan.md"));
  // Both folders above the file vanish after the trashing, so the restore has to make Old and Deep
  // again before it can put the file back.
  fs::remove_all(at("Docs/Old"));
  // The pair was noted under the ~ form. The full path, with blanks around it and a closing slash,
  // has to be brought to that form before it can match.
  auto restored = restore_item(computer, services, " " + at("Docs/Old/Deep/plan.md").string() + "/ ");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(read("Docs/Old/Deep/plan.md"), "plan");
}

TEST_F(TrashAndRestore, RestoreFollowsNoLinkPutOnTheWayToTheOldPlace) {
  struct Case {
    std::string trashed;  // below ~/Docs/sub
    std::string secret;   // what ~/Secret holds when ~/Docs/sub becomes a link to it
  };
  // The link stands at ~/Docs/sub in each case. The file lies directly below it, below a folder
  // that would have to be made behind the link, or below one that already exists there.
  const Case cases[] = {{"a.txt", ""}, {"deep/b.txt", ""}, {"deep/c.txt", "deep/kept.txt"}};
  for (const Case& c : cases) {
    home.write("Docs/sub/" + c.trashed, "mine");
    ASSERT_TRUE(trash_item(computer, services, folders, "~/Docs/sub/" + c.trashed));
    const fs::path in_bin = records().back().bin;
    fs::remove_all(at("Docs/sub"));
    fs::create_directories(at("Secret"));
    if (!c.secret.empty()) home.write("Secret/" + c.secret, "secret");
    fs::create_directory_symlink(at("Secret"), at("Docs/sub"));
    // Taken after the link is in place, so the later comparison shows even a folder that a refused
    // restore had made behind it.
    const auto before = testing::folder_snapshot(at("Secret"));

    auto refused = restore_item(computer, services, "~/Docs/sub/" + c.trashed);
    ASSERT_FALSE(refused) << c.trashed;
    EXPECT_EQ(refused.error().reason, "never") << c.trashed;
    EXPECT_EQ(refused.error().sentence,
              "Nothing was restored: a link stands on the way to ~/Docs/sub/" + c.trashed +
                  ", and dovrik follows none.")
        << c.trashed;
    EXPECT_EQ(testing::folder_snapshot(at("Secret")), before) << c.trashed;
    EXPECT_EQ(testing::read_file(in_bin), "mine") << c.trashed;
    // The refusal keeps the pair, so each round adds one, and the three cases end with three
    // pairs.
    EXPECT_EQ(records().back().bin, in_bin.native()) << c.trashed;
    // Removes the link and not its target; the folder behind it goes in the next line, so the
    // following round starts clean.
    fs::remove(at("Docs/sub"));
    fs::remove_all(at("Secret"));
  }
  EXPECT_EQ(records().size(), std::size(cases));
}

TEST_F(TrashAndRestore, OnlyTheNewestPairOfAPlaceCounts) {
  home.write("Docs/a.txt", "first");
  ASSERT_TRUE(trash_item(computer, services, folders, "~/Docs/a.txt"));
  home.write("Docs/a.txt", "second");
  ASSERT_TRUE(trash_item(computer, services, folders, "~/Docs/a.txt"));
  ASSERT_EQ(records().size(), 2u);

  // The member empties the newest from the bin by hand: the older pair is not consulted.
  fs::remove(records()[1].bin);
  auto restored = restore_item(computer, services, "~/Docs/a.txt");
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().reason, "no_means");
  EXPECT_EQ(restored.error().sentence,
            "Nothing was restored: dovrik did not move ~/Docs/a.txt to the Recycle Bin, or it has left it. If it is "
            "there, they put it back from the Recycle Bin themselves.");

  // Takes away one pair and not both, the newest, as the content restored next shows.
  forget_trashed_record(computer, "~/Docs/a.txt");
  ASSERT_EQ(records().size(), 1u);
  ASSERT_TRUE(restore_item(computer, services, "~/Docs/a.txt"));
  EXPECT_EQ(read("Docs/a.txt"), "first");
  EXPECT_TRUE(records().empty());
}

TEST_F(TrashAndRestore, ABinNameGivenAgainIsNotRestoredToTheOlderPlace) {
  home.write("Docs/a.txt", "first");
  ASSERT_TRUE(trash_item(computer, services, folders, "~/Docs/a.txt"));
  const fs::path in_bin = records()[0].bin;
  // The member empties it from the bin by hand; the next a.txt trashed takes the same name there.
  fs::remove(in_bin);
  // The info files go too, so that nothing in the bin still claims the name a.txt.
  for (const auto& entry : fs::directory_iterator(in_bin.parent_path().parent_path() / "info")) fs::remove(entry);
  home.write("Docs/Sub/a.txt", "other");
  ASSERT_TRUE(trash_item(computer, services, folders, "~/Docs/Sub/a.txt"));
  // The case depends on both pairs pointing at one path in the bin, so this is asserted before
  // going on.
  ASSERT_EQ(records()[1].bin, in_bin);

  // Something does lie at the noted path, but the bin's record gives ~/Docs/Sub/a.txt as its old
  // place. Going by the path alone would put another file's content at ~/Docs/a.txt.
  auto wrong = restore_item(computer, services, "~/Docs/a.txt");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().reason, "no_means");
  EXPECT_FALSE(fs::exists(at("Docs/a.txt")));
  ASSERT_TRUE(restore_item(computer, services, "~/Docs/Sub/a.txt"));
  EXPECT_EQ(read("Docs/Sub/a.txt"), "other");
}

TEST_F(TrashAndRestore, TheFileKeepsTheNewest500) {
  std::vector<Trashed> many;
  // One more than is kept: of a0 to a500 the oldest, a0, falls out, and the order of the others
  // stays.
  for (int i = 0; i < 501; ++i) many.push_back({"~/a" + std::to_string(i), "/bin/" + std::to_string(i)});
  ASSERT_TRUE(write_trashed_records(computer, many));
  auto kept = records();
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.front().shown, "~/a1");
  EXPECT_EQ(kept.back().shown, "~/a500");
}

TEST_F(TrashAndRestore, AFileOfAnotherShapeCountsAsEmpty) {
  fs::create_directories(home.data_folder());
  // An object, a pair of one, a number in place of a path, broken text and a pair of three. One
  // bad shape makes the whole file count as empty, with no error for the caller.
  for (const char* text : {"{}", "[[\"a\"]]", "[[\"a\",1]]", "not json", "[[\"a\",\"b\",\"c\"]]"}) {
    home.write(".config/com.dovrik.desktop/trashed.json", text);
    EXPECT_TRUE(records().empty()) << text;
  }
  home.write("Docs/b.txt", "b");
  // The last bad text is still on disk at this point, so a trashing also has to get past it and
  // note its pair.
  ASSERT_TRUE(trash_item(computer, services, folders, "~/Docs/b.txt"));
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(TrashAndRestore, WhenTheRecordCannotBeWrittenTheReceiptPromisesNoRestore) {
  // A folder that is not empty stands where trashed.json belongs, so no file can be put in its
  // place.
  fs::create_directories(trashed_file(home.settings_file()) / "in-the-way");
  home.write("Docs/c.txt", "c");
  auto trashed = trash_item(computer, services, folders, "~/Docs/c.txt");
  // The item has moved by the time the noting fails, so the act still counts as done. Only the
  // receipt changes, since without a pair a restore would not find the item.
  ASSERT_TRUE(trashed);
  EXPECT_EQ((*trashed)["receipt"],
            "Moved c.txt to the Recycle Bin. They can put it back from the Recycle Bin themselves.");
  EXPECT_TRUE(fs::exists(home.trash() / "files" / "c.txt"));
}

TEST_F(TrashAndRestore, ABinOfWindowsFormIsReadThroughItsRecords) {
  Computer& windows = windows_bin_computer();
  home.write("Docs/w.txt", "w");
  // A record of an earlier item with the same former path is not taken for the new one.
  fs::create_directories(windows_bin->user_folder());
  std::ofstream(windows_bin->user_folder() / "$IOLD.txt", std::ios::binary)
      << testing::recycle_info_bytes(1, base::to_utf16(at("Docs/w.txt").native()));
  std::ofstream(windows_bin->user_folder() / "$ROLD.txt") << "old";

  ASSERT_TRUE(trash_item(windows, services, folders, "~/Docs/w.txt"));
  ASSERT_EQ(records().size(), 1u);
  fs::path in_bin = records()[0].bin;
  EXPECT_TRUE(in_bin.filename().native().starts_with("$R"));
  EXPECT_NE(in_bin.filename(), "$ROLD.txt");

  ASSERT_TRUE(restore_item(windows, services, "~/Docs/w.txt"));
  EXPECT_EQ(read("Docs/w.txt"), "w");
  // Dropping the first two characters leaves the shared tail, so $Rabc.txt would lead to
  // $Iabc.txt.
  fs::path record = in_bin.parent_path() / ("$I" + in_bin.filename().native().substr(2));
  EXPECT_FALSE(fs::exists(record));
  // The restore clears the record of its own item and leaves that of the earlier one, although the
  // old path is the same.
  EXPECT_TRUE(fs::exists(windows_bin->user_folder() / "$IOLD.txt"));
}

TEST_F(TrashAndRestore, AMoveThatFailsOrLeavesNoRecordIsSaidSo) {
  Computer& windows = windows_bin_computer();
  home.write("Docs/x.txt", "x");
  // The fake bin turns the move down, so the file has to stay where it was and the answer must say
  // so.
  windows_bin->refuse_moves = true;
  auto refused = trash_item(windows, services, folders, "~/Docs/x.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Nothing was deleted: It could not be moved to the Recycle Bin.");
  EXPECT_EQ(read("Docs/x.txt"), "x");

  windows_bin->refuse_moves = false;
  windows_bin->write_no_records = true;
  auto unread = trash_item(windows, services, folders, "~/Docs/x.txt");
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(),
            "Nothing was deleted: it was moved to the Recycle Bin, but where it went there could not be read, so "
            "Restore cannot put it back.");
  EXPECT_FALSE(fs::exists(at("Docs/x.txt")));
  EXPECT_TRUE(records().empty());
}

// The desktop trash, counting how often its record folders are asked for: each time, the caller lists them.
class ListedTrash final : public platform::RecycleBin {
 public:
  explicit ListedTrash(fs::path trash) : real_(std::move(trash)) {}
  // Counts before passing the call on. The other calls go straight to the real trash, so counting
  // changes nothing in how the bin behaves.
  std::vector<fs::path> bin_folders(const fs::path& item) const override {
    ++listings;
    return real_.bin_folders(item);
  }
  std::optional<platform::RecycleRecord> read_recycle_record(const fs::path& entry) const override {
    return real_.read_recycle_record(entry);
  }
  fs::path recycle_data_path(const fs::path& record) const override { return real_.recycle_data_path(record); }
  std::error_code move_in(platform::OpenFolder& from, const fs::path& item) override {
    return real_.move_in(from, item);
  }
  void drop_recycle_info(const fs::path& item) override { real_.drop_recycle_info(item); }
  std::optional<std::expected<fs::path, std::error_code>> move_in_recorded(platform::OpenFolder& from,
                                                                           const fs::path& item) override {
    return real_.move_in_recorded(from, item);
  }
  std::optional<fs::path> record_path_of(const fs::path& item) const override { return real_.record_path_of(item); }

  // Mutable because bin_folders is const in the interface.
  mutable int listings = 0;

 private:
  platform::host::FreedesktopTrash real_;
};

TEST_F(TrashAndRestore, ABinThatTellsItsRecordsIsNotListedToTrashOrRestore) {
  auto bin = std::make_shared<ListedTrash>(home.trash());
  platform::Platform platform = home.platform;
  platform.recycle_bin = bin;
  Computer telling(home.settings_file(), Config{}, platform, clock);
  // Older items fill the bin first, the case in which listing its records for each act would cost
  // more the fuller it gets.
  for (std::string name : {"Docs/old-1.txt", "Docs/old-2.txt", "Docs/old-3.txt"}) {
    home.write(name, "old");
    ASSERT_TRUE(trash_item(telling, services, folders, "~/" + name));
  }
  home.write("Docs/notes.txt", "notes");
  ASSERT_TRUE(trash_item(telling, services, folders, "~/Docs/notes.txt"));
  ASSERT_TRUE(restore_item(telling, services, "~/Docs/notes.txt"));
  EXPECT_EQ(read("Docs/notes.txt"), "notes");
  // Neither trashing nor restoring asked for the record folders, so the work for one item does not
  // grow with the number of items in the bin.
  EXPECT_EQ(bin->listings, 0);
}

// The desktop trash, before whose move a folder on the way turns into a link to a folder outside the grants: after
// every check, as another program could.
class FlippingTrash final : public platform::RecycleBin {
 public:
  FlippingTrash(fs::path trash, std::function<void()> flip) : real_(std::move(trash)), flip_(std::move(flip)) {}
  std::vector<fs::path> bin_folders(const fs::path& item) const override { return real_.bin_folders(item); }
  std::optional<platform::RecycleRecord> read_recycle_record(const fs::path& entry) const override {
    return real_.read_recycle_record(entry);
  }
  fs::path recycle_data_path(const fs::path& record) const override { return real_.recycle_data_path(record); }
  std::error_code move_in(platform::OpenFolder& from, const fs::path& item) override {
    // Runs at the last moment before the real move. move_in_recorded does the same, so the swap
    // happens whichever of the two ways trash_item takes.
    flip_();
    return real_.move_in(from, item);
  }
  void drop_recycle_info(const fs::path& item) override { real_.drop_recycle_info(item); }
  std::optional<std::expected<fs::path, std::error_code>> move_in_recorded(platform::OpenFolder& from,
                                                                           const fs::path& item) override {
    flip_();
    return real_.move_in_recorded(from, item);
  }
  std::optional<fs::path> record_path_of(const fs::path& item) const override { return real_.record_path_of(item); }

 private:
  platform::host::FreedesktopTrash real_;
  std::function<void()> flip_;
};

TEST_F(TrashAndRestore, AFolderTurnedIntoALinkAfterTheChecksTrashesNothingFromOutside) {
  home.write("Docs/Sub/x.txt", "granted");
  // Has the same name and the same parent name as the granted file, so a move that went by path
  // after the swap would find it and take it.
  home.write("Secret/Sub/x.txt", "outside");
  const auto outside = testing::folder_snapshot(at("Secret"));
  platform::Platform platform = home.platform;
  platform.recycle_bin = std::make_shared<FlippingTrash>(home.trash(), [&] {
    // The real folder is moved aside first to free its name for the link. x.txt then lies in
    // Sub-before, while the path Docs/Sub/x.txt leads to the outside file.
    fs::rename(at("Docs/Sub"), at("Docs/Sub-before"));
    fs::create_directory_symlink(at("Secret/Sub"), at("Docs/Sub"));
  });
  Computer flipping(home.settings_file(), Config{}, platform, clock);
  (void)trash_item(flipping, services, folders, "~/Docs/Sub/x.txt");
  EXPECT_EQ(testing::folder_snapshot(at("Secret")), outside);
  // The move works from the folder that was opened earlier, which stays the same folder after its
  // renaming. So the granted file lands in the bin, and the outside one is untouched.
  EXPECT_EQ(testing::read_file(home.trash() / "files" / "x.txt"), "granted");
}

TEST_F(TrashAndRestore, TrashesAtWorkTogetherLoseNoPair) {
  constexpr int kItems = 24;
  for (int i = 0; i < kItems; ++i) home.write("Docs/f" + std::to_string(i) + ".txt", "x");
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&, w] {
      // Worker w takes items w, w + 4 and so on, six each, so no file is trashed twice. w is
      // captured by value because the loop that starts the threads keeps changing it.
      for (int i = w; i < kItems; i += 4)
        EXPECT_TRUE(trash_item(computer, services, folders, "~/Docs/f" + std::to_string(i) + ".txt"));
    });
  for (auto& t : workers) t.join();
  // Two trashings that each read the record, added a pair and wrote it back could drop one
  // another's pair; the count shows that none was lost.
  EXPECT_EQ(records().size(), static_cast<std::size_t>(kItems));
}

TEST_F(TrashAndRestore, AChangeLeavesAFullRecordAsItWasUntilTheFold) {
  std::vector<Trashed> many;
  // Fills the record to its limit, so one more pair has to push out the oldest.
  for (int i = 0; i < 500; ++i) many.push_back({"~/a" + std::to_string(i), "/bin/" + std::to_string(i)});
  ASSERT_TRUE(write_trashed_records(computer, many));
  const std::string whole = testing::read_file(trashed_file(home.settings_file()));
  home.write("Docs/notes.txt", "notes");
  ASSERT_TRUE(trash_item(computer, services, folders, "~/Docs/notes.txt"));
  ASSERT_TRUE(restore_item(computer, services, "~/Docs/notes.txt"));
  home.write("Docs/other.txt", "other");
  ASSERT_TRUE(trash_item(computer, services, folders, "~/Docs/other.txt"));
  // Two trashings and a restore have gone by, and not a byte of trashed.json has changed; they
  // stand in the journal alone.
  EXPECT_EQ(testing::read_file(trashed_file(home.settings_file())), whole);
  auto kept = records();
  // The pair of notes.txt came and went, and that of other.txt stayed. With the 500 from the file
  // that makes 501, so a0 drops out when the two are read together.
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.front().shown, "~/a1");
  EXPECT_EQ(kept.back().shown, "~/Docs/other.txt");
  // Folded, the file holds the same.
  fold_trashed_records(computer);
  EXPECT_EQ(records(), kept);
  EXPECT_NE(testing::read_file(trashed_file(home.settings_file())), whole);
}

TEST_F(TrashAndRestore, AJournalPastItsBoundIsFoldedIntoTheRecord) {
  const fs::path journal = home.data_folder() / "trashed.journal";
  // Makes each journal line a little over 1000 bytes, so twenty notes would come to more than
  // 20,000 without a fold.
  const std::string long_name = "~/" + std::string(1000, 'n');
  std::vector<Trashed> noted;
  for (int i = 0; i < 20; ++i) {
    noted.push_back({long_name + std::to_string(i), "/bin/" + std::to_string(i)});
    ASSERT_TRUE(note_trashed_record(computer, noted.back()));
    // The journal may be absent here, right after a fold, and then counts as size 0.
    ASSERT_LT(fs::exists(journal) ? fs::file_size(journal) : 0, 17'000u);
  }
  EXPECT_EQ(records(), noted);
  // The record has taken over more than 16,000 bytes, which shows that the journal was folded on
  // the way and not merely kept short.
  EXPECT_GT(testing::read_file(trashed_file(home.settings_file())).size(), 16'000u);
}

TEST_F(TrashAndRestore, AJournalLineACrashToreIsPassedOverAndTheNextStartFoldsTheRest) {
  ASSERT_TRUE(note_trashed_record(computer, {"~/Docs/a.txt", "/bin/a.txt"}));
  const fs::path journal = home.data_folder() / "trashed.journal";
  { std::ofstream(journal, std::ios::app | std::ios::binary) << "\n[\"+\",\"~/Docs/b.t"; }
  // The torn line has no end, so it is passed over alone and the whole line before it still
  // counts.
  EXPECT_EQ(records(), (std::vector<Trashed>{{"~/Docs/a.txt", "/bin/a.txt"}}));
  // A note after the torn line stands on a line of its own.
  ASSERT_TRUE(note_trashed_record(computer, {"~/Docs/c.txt", "/bin/c.txt"}));
  const std::vector<Trashed> both{{"~/Docs/a.txt", "/bin/a.txt"}, {"~/Docs/c.txt", "/bin/c.txt"}};
  EXPECT_EQ(records(), both);
  auto started = startup::open_computer(home.platform, clock);
  // Opening the computer folds the journal and removes it, so the torn line goes with it and the
  // two whole notes live on in trashed.json.
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(records(), both);
}

TEST_F(TrashAndRestore, AFoldACrashCutShortLosesNothingAndCountsNothingTwice) {
  // Starts with a whole trashed.json and no notes, so that the journal made next has something to
  // add to and something to take away.
  write_trashed_records(computer, {{"~/Docs/old.txt", "/bin/old.txt"}});
  ASSERT_TRUE(note_trashed_record(computer, {"~/Docs/a.txt", "/bin/a.txt"}));
  ASSERT_TRUE(note_trashed_record(computer, {"~/Docs/b.txt", "/bin/b.txt"}));
  forget_trashed_record(computer, "~/Docs/old.txt");
  const std::vector<Trashed> now{{"~/Docs/a.txt", "/bin/a.txt"}, {"~/Docs/b.txt", "/bin/b.txt"}};
  ASSERT_EQ(records(), now);
  const fs::path journal = home.data_folder() / "trashed.journal";
  // Keeps the journal as it was before the fold, so that the second half can put it back beside
  // the folded file.
  const std::string journal_bytes = testing::read_file(journal);
  // Before its rename: the new content lies in the sibling only.
  home.write(".config/com.dovrik.desktop/.trashed.json.dovrik", "[[\"~/Docs/a.t");
  // A half-written sibling is not read, so the old trashed.json together with its journal still
  // gives the full list.
  EXPECT_EQ(records(), now);
  startup::open_computer(home.platform, clock);
  EXPECT_EQ(records(), now);
  EXPECT_FALSE(fs::exists(journal));
  // After its rename, before the journal went: the journal follows the trashed.json before it.
  home.write(".config/com.dovrik.desktop/trashed.journal", journal_bytes);
  // The file already holds a.txt and b.txt at this point. Playing the old journal over it again
  // would list both twice, so a journal has to be passed over when it belongs to an earlier
  // trashed.json.
  EXPECT_EQ(records(), now);
  startup::open_computer(home.platform, clock);
  EXPECT_EQ(records(), now);
  // The next start also clears the leftover journal away, and the pairs stay as they were.
  EXPECT_FALSE(fs::exists(journal));
}

}  // namespace
}  // namespace dovrik::computer::files_for_good
