// ComputerFind: what the index is asked, the walk with its bounds, the text test and the receipts.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "computer/member_files/find_files.h"
#include "computer/member_files/file_acts_fixture.h"
#include "platform/host/cloud_files.h"
#include "platform/host/file_info.h"
#include "platform/listing_types.h"
#include "platform/search_index.h"
#include "support/cloud_mount.h"
#include "support/facility.h"

namespace dovrik::computer::member_files {
namespace {

namespace fs = std::filesystem;

// Exercises find_files and its helpers for the index text, the naming of hits and the text test. A
// find asks the platform's search index first, if it has one, and walks the folders itself when
// that gives nothing. FindByIndex swaps in an index that answers from a table, while FindFiles
// tests the walk with its limits on count, size and time. The fakes advance the same clock that
// the Computer reads, so time limits are reached without waiting. The granted folders are passed
// with each call, so a test can change them in between.
TEST(IndexQuery, MadeSafeForTheIndexText) {
  struct Case {
    std::string query, text;
  };
  // The words are handed to the index as a value, so a quote stays as the member wrote it.
  for (const Case& c : std::vector<Case>{{"O'Brien", "O'Brien"},
                                         {"  two   words ", "two words"},
                                         {"50% [draft]_*\"x\"", "50 draft x"},
                                         {"%_[]\"*", ""},
                                         {"tab\tand\u00a0nbsp", "tab and nbsp"},
                                         {"caf\u00e9", "caf\u00e9"}})
    EXPECT_EQ(index_query_text(c.query), c.text) << c.query;
}

TEST(IndexQuery, RowsBecomeHitsNamedByTheQueryAsGiven) {
  // The flag is true when the file's own name holds the query, in either case of letters. In
  // /d/plan/x.txt only the folder does, so it counts as a match by words. The rows keep their
  // order.
  auto hits = collect_search_rows({"/d/Plan.txt", "/d/notes.md", "/d/plan/x.txt"}, "PLAN");
  EXPECT_EQ(hits, (std::vector<SearchHit>{{"/d/Plan.txt", true}, {"/d/notes.md", false}, {"/d/plan/x.txt", false}}));
}

// An index that answers from a table of rows per folder, noting what it was asked and letting time pass.
class TableIndex final : public platform::SearchIndex {
 public:
  explicit TableIndex(base::FakeClock& clock) : clock_(clock) {}
  std::vector<fs::path> rows(const platform::IndexQuery& query, std::size_t top,
                             std::chrono::milliseconds limit) const override {
    // The call is const in the interface, so the record of questions is mutable. The limit is kept
    // too, which lets a test see how much time each folder was given.
    asked.push_back({query.folder, query.words, query.by_name, top, limit});
    // Time passes before the answer is returned, so the caller finds it spent when it works out
    // what is left for the next folder.
    clock_.advance(takes);
    // A folder missing from the table gives no rows, and the find then takes it that the index had
    // nothing to offer.
    auto found = table.find(query.folder);
    return found != table.end() ? found->second : std::vector<fs::path>{};
  }
  struct Asked {
    fs::path folder;
    std::string words;
    bool by_name;
    std::size_t top;
    std::chrono::milliseconds limit;
    // Lets a test compare the whole list of questions, in order, in one step.
    bool operator==(const Asked&) const = default;
  };
  std::map<fs::path, std::vector<fs::path>> table;
  base::Clock::Duration takes{};
  mutable std::vector<Asked> asked;

 private:
  base::FakeClock& clock_;
};

class FindByIndex : public FileActsTest {
 protected:
  // Builds a second Computer on the same home and settings, differing only in its index. The
  // platform is copied first, so home.platform and the fixture's own computer stay without the
  // table.
  FindByIndex() {
    platform::Platform platform = home.platform;
    platform.search_index = index;
    with_index = std::make_unique<Computer>(home.settings_file(), Config{}, platform, clock);
  }
  Json find(std::string_view path, std::string_view query, std::string_view by = "") {
    auto result = find_files(*with_index, folders, path, query, by);
    return result ? *result : refusal_answer(result.error());
  }
  // The test keeps its own hold on the index, so it can fill the table and read the questions
  // after the Computer has been built.
  std::shared_ptr<TableIndex> index = std::make_shared<TableIndex>(clock);
  std::unique_ptr<Computer> with_index;
};

TEST_F(FindByIndex, EveryHitPassesTheGuardAndNoWalkFollows) {
  const fs::path docs = at("Docs");
  fs::path in_grant = home.write("Docs/notes.txt", "the plan for May");
  fs::path by_name = home.write("Docs/Plan.txt", "");
  fs::path outside = home.write("Private/plan-secret.txt", "plan");
  fs::path hidden = home.write("Docs/.old/plan.txt", "plan");
  // The index is never told of this file. A walk would find it by its name, so its absence from
  // the answer shows that no walk took place.
  home.write("Docs/plan-the-index-missed.txt", "");
  fs::create_symlink(outside, docs / "plan-link.txt");
  // Four of the six rows must be dropped: a file outside the grant, a link that leads to it, a
  // file in a hidden folder and one that does not exist. The two left keep the order of the rows,
  // not that of their names.
  index->table[docs] = {outside, in_grant, docs / "plan-link.txt", hidden, docs / "gone-plan.txt", by_name};
  Json answer = find("~/Docs", "plan");
  ASSERT_EQ(answer["items"].size(), 2u) << answer;
  EXPECT_EQ(answer["items"][0]["path"], "~/Docs/notes.txt");
  EXPECT_EQ(answer["items"][0]["matched"], "words");
  EXPECT_EQ(answer["items"][1]["path"], "~/Docs/Plan.txt");
  EXPECT_EQ(answer["items"][1]["matched"], "name");
  EXPECT_EQ(answer["receipt"], "Found 2 for \"plan\" under ~/Docs, by the computer's own index.");
  // One question for the one folder, with room for 100 rows, twice what an answer holds, so that
  // some can be dropped and the answer still be full.
  EXPECT_EQ(index->asked, (std::vector<TableIndex::Asked>{{docs, "plan", false, 100, kIndexTime}}));

  // Hits that are all refused still mean the index answered: nothing found, and no walk.
  index->table[docs] = {outside, hidden};
  EXPECT_EQ(find("~/Docs", "plan")["receipt"], "Found nothing for \"plan\" under ~/Docs, by the computer's own index.");
}

TEST_F(FindByIndex, AFullFolderEndsTheAskingAndTheAnswerHoldsFifty) {
  // The files are really written, because a row whose file does not exist would be dropped and the
  // count would fall short.
  for (int i = 0; i < 100; ++i) index->table[at("Docs")].push_back(home.write(fmt::format("Docs/r{}.txt", i), ""));
  index->table[at("Backup")] = {home.write("Backup/r.txt", "")};
  // An empty path means all granted folders. The spaces around "name" are trimmed, as the by_name
  // check below confirms.
  Json answer = find("", "r", " name ");
  EXPECT_EQ(answer["items"].size(), 50u);
  EXPECT_EQ(answer["receipt"], "Found 50 for \"r\" under the folders they granted, by the computer's own index \u2014 "
                               "the first 50; a narrower folder or query finds the rest.");
  ASSERT_EQ(index->asked.size(), 1u) << "the second folder is not asked once 50 hits are in hand";
  EXPECT_TRUE(index->asked[0].by_name);
}

TEST_F(FindByIndex, AnIndexThatGivesNothingOrTakesTooLongLeavesItToTheWalk) {
  folders.push_back(at("Third").string());
  fs::create_directories(at("Third"));
  home.write("Third/plan.txt", "");
  // The table is empty and each question costs 5 seconds, so the two questions use up 10 seconds
  // of fake time without a single row.
  index->takes = std::chrono::seconds(5);
  Json answer = find("", "plan");
  EXPECT_EQ(answer["receipt"], "Found 1 for \"plan\" under the folders they granted, by looking through 1 files.");
  // Each folder gets what is left of the index's time; the third is not asked once it is spent.
  ASSERT_EQ(index->asked.size(), 2u);
  EXPECT_EQ(index->asked[0].limit, kIndexTime);
  EXPECT_EQ(index->asked[1].limit, kIndexTime - std::chrono::seconds(5));

  // Only the index's own wildcards and quotes: nothing to ask it, and the walk looks for the query as given.
  index->asked.clear();
  home.write("Docs/100%.txt", "");
  // The query is trimmed to "%", which leaves no text for the index. The walk takes the sign
  // literally and finds it in the name 100%.txt.
  EXPECT_EQ(find("~/Docs", " % ")["items"][0]["path"], "~/Docs/100%.txt");
  EXPECT_TRUE(index->asked.empty());
}

class FindFiles : public FileActsTest {
 protected:
  Json find(std::string_view path, std::string_view query, std::string_view by = "") {
    auto result = find_files(computer, folders, path, query, by);
    return result ? *result : refusal_answer(result.error());
  }
  // Joins each hit's path and how it matched into one string, then sorts them, because the order
  // in which a walk meets the entries of a folder is not fixed.
  static std::vector<std::string> paths(const Json& answer) {
    std::vector<std::string> out;
    for (const Json& item : answer["items"]) out.push_back(item["path"].get<std::string>() + " " + item["matched"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(FindFiles, NamesAndWordsOfVisibleFilesOnly) {
  home.write("Docs/invoice-may.txt", "hello");
  home.write("Docs/notes.txt", "the INVOICE is late");
  home.write("Docs/Invoices/2024.txt", "nothing");
  home.write("Docs/.invoice-hidden.txt", "x");
  home.write("Docs/.private/invoice.txt", "x");
  // The length of 8 keeps the zero byte in the content. That byte makes the file no text, so the
  // word in it is not matched; in latin1.txt the bytes \xe9 do the same, being invalid UTF-8.
  home.write("Docs/binary.bin", std::string("invoice\0", 8));
  home.write("Docs/latin1.txt", "invoice \xe9t\xe9");
  Json answer = find("~/Docs", " invoice ");
  EXPECT_EQ(paths(answer), (std::vector<std::string>{"~/Docs/Invoices/ name", "~/Docs/invoice-may.txt name",
                                                     "~/Docs/notes.txt words"}));
  // Hidden entries and folders count as looked at, but a hidden folder is not entered: seven
  // entries directly in Docs and 2024.txt inside Invoices make 8, without the file in .private.
  EXPECT_EQ(answer["receipt"], "Found 3 for \"invoice\" under ~/Docs, by looking through 8 files.");
  for (const Json& item : answer["items"]) {
    if (item["path"] == "~/Docs/Invoices/") {
      // A folder can be a hit by its name. It is marked by a slash at the end and has null for its
      // size. The file inside it is no hit, since only an entry's own name is compared.
      EXPECT_EQ(item["name"], "Invoices/");
      EXPECT_TRUE(item["bytes"].is_null());
    } else {
      EXPECT_TRUE(item["bytes"].is_number());
    }
    EXPECT_TRUE(item["modified"].is_string());
  }
  EXPECT_EQ(paths(find("~/Docs", "invoice", " name ")),
            (std::vector<std::string>{"~/Docs/Invoices/ name", "~/Docs/invoice-may.txt name"}));
  // "Name" with a capital is not taken as "name", so the find falls back to names and words and
  // returns all three hits.
  EXPECT_EQ(find("~/Docs", "invoice", "Name")["items"].size(), 3u) << "the by test is exact";
}

TEST_F(FindFiles, TheAppDataFolderAndHiddenGrantsGiveNothing) {
  // With the home itself granted, its AppData folder lies inside the grant and is still passed
  // over.
  folders = {home.path().string()};
  home.write("AppData/Roaming/invoice.txt", "x");
  home.write("Docs/invoice.txt", "x");
  EXPECT_EQ(paths(find("", "invoice")), (std::vector<std::string>{"~/Docs/invoice.txt name"}));
  home.write(".hidden/Docs/invoice.txt", "x");
  // Neither Docs nor the file has a hidden name, but the granted folder lies under a hidden one,
  // and that alone keeps everything in it out.
  folders = {(home.path() / ".hidden" / "Docs").string()};
  EXPECT_EQ(find("", "invoice")["items"].size(), 0u);
}

TEST_F(FindFiles, LargeFilesAreMatchedByNameOnly) {
  std::string big(3 * 1024 * 1024, 'a');
  // The word stands near the start of a 3 MiB file, so only the file's size can keep it from being
  // found. Its twin big-invoice.log is found by name, which takes no reading.
  big.replace(100, 7, "invoice");
  home.write("Docs/big.txt", big);
  home.write("Docs/big-invoice.log", big);
  // The file is exactly as large as the limit allows and the word fills its last 7 bytes, so the
  // limit is inclusive and the text is searched to its very end. One byte more, in over.txt, and
  // the content is not searched.
  std::string edge(kLargestTestedText, 'b');
  edge.replace(kLargestTestedText - 7, 7, "invoice");
  home.write("Docs/edge.txt", edge);
  home.write("Docs/over.txt", edge + "b");
  EXPECT_EQ(paths(find("~/Docs", "invoice")),
            (std::vector<std::string>{"~/Docs/big-invoice.log name", "~/Docs/edge.txt words"}));
}

TEST_F(FindFiles, ACharacterCutByTheSampleIsNoFault) {
  // The two-byte character begins on the last byte of the sample and ends on the first byte after
  // it. Judged alone, the sample ends in broken UTF-8, which must not make the file count as
  // binary. The word comes after the sample, so finding it also shows that the search goes on past
  // it.
  std::string text(kTextSample - 1, 'x');
  text += "\xc3\xa9 invoice";  // é split across the sample's end
  home.write("Docs/cut.txt", text);
  auto docs = home.platform.writes->open_folder(at("Docs"));
  ASSERT_TRUE(docs);
  auto cut = (*docs)->open_file("cut.txt");
  ASSERT_TRUE(cut);
  EXPECT_TRUE(text_holds(**cut, "invoice"));
  EXPECT_FALSE(text_holds(**cut, "missing"));
}

TEST_F(FindFiles, RefusalsSayWhatToDoAndChangeNothing) {
  home.write("Docs/a.txt", "x");
  // A query of spaces is empty once trimmed and is refused, rather than matching every file.
  EXPECT_EQ(find("~/Docs", "  ")["receipt"], "No query given — a word or a phrase to find files by.");
  EXPECT_EQ(find("~/Docs/a.txt", "a")["receipt"], "~/Docs/a.txt is a file — Find looks under a folder; Read the file instead.");
  EXPECT_EQ(find("~/Elsewhere", "a")["record"]["reason"], "not_granted");
  // With no path given and no folder granted there is nowhere to look. This is a refusal with its
  // own sentence, not an empty result.
  folders.clear();
  Json none = find("", "a");
  EXPECT_EQ(none["receipt"],
            "Nothing was searched: no folder is granted. Ask them to add one in dovrik's Settings (This computer).");
  EXPECT_EQ(none["record"]["reason"], "not_granted");
}

TEST_F(FindFiles, TwoGrantedFoldersAndNothingFound) {
  home.write("Docs/a.txt", "x");
  // Several granted folders are named together as "the folders they granted", while a single one
  // is named by its path even when no path was given.
  EXPECT_EQ(find("", "zzz")["receipt"],
            "Found nothing for \"zzz\" under the folders they granted, by looking through 1 files.");
}

TEST_F(FindFiles, TheWalkStopsAtItsCountAndSaysSo) {
  fs::create_directories(at("Docs/many"));
  // These files and the folder that holds them make 20,011 entries, just past the 20,000 at which
  // the walk stops.
  for (int i = 0; i < 20'010; ++i) std::ofstream(at("Docs/many/f" + std::to_string(i)));
  Json answer = find("~/Docs", "nothing-matches");
  EXPECT_EQ(answer["receipt"],
            "Found nothing for \"nothing-matches\" under ~/Docs, by looking through 20000 files. Not everything was "
            "looked at — List a narrower folder and Find under it.");
  // 11,111 of the names begin with f1, so 50 hits are found whichever entries the walk leaves out.
  // The receipt then carries both notices, the one on the first 50 and the one on what was not
  // looked at.
  Json first50 = find("~/Docs", "f1");
  EXPECT_EQ(first50["items"].size(), 50u);
  EXPECT_TRUE(first50["receipt"].get<std::string>().ends_with(
      " — the first 50; a narrower folder or query finds the rest. Not everything was looked at — List a narrower "
      "folder and Find under it."))
      << first50["receipt"];
}

// This machine's own looks, counted; like this machine, it keeps the hidden mark in the name.
class CountedLooks final : public platform::FileInformation, public platform::HiddenMarkInName {
 public:
  std::optional<platform::FileInfo> info(const fs::path& path, bool follow) const override {
    ++calls;
    return host_.info(path, follow);
  }
  std::expected<fs::path, std::error_code> canonical(const fs::path& path) const override {
    ++calls;
    return host_.canonical(path);
  }
  mutable std::atomic<std::size_t> calls = 0;

 private:
  platform::host::HostFileInformation host_;
};

TEST_F(FindFiles, AWalkByNameLooksUpNoEntryByItsPath) {
  for (int i = 0; i < 4; ++i) fs::create_directories(at("Docs/sub" + std::to_string(i)));
  home.write("Docs/sub1/plan.txt", "");
  platform::Platform counted = home.platform;
  auto looks = std::make_shared<CountedLooks>();
  counted.files = looks;
  Computer on_host(home.settings_file(), Config{}, counted, clock);
  // Adds the given number of files, spread over the four folders, runs one find by name and
  // returns how many lookups it cost. The 5 in the expected count is the four folders and
  // plan.txt.
  auto calls_of_find = [&](int files) {
    for (int i = 0; i < files; ++i) home.write("Docs/sub" + std::to_string(i % 4) + "/f" + std::to_string(i), "");
    // Read after the files are written, so that the difference covers the find alone.
    std::size_t before = looks->calls;
    auto answer = find_files(on_host, folders, "~/Docs", "plan", "name");
    EXPECT_TRUE(answer);
    if (answer) {
      EXPECT_EQ(paths(*answer), (std::vector<std::string>{"~/Docs/sub1/plan.txt name"}));
      EXPECT_EQ((*answer)["receipt"],
                fmt::format("Found 1 for \"plan\" under ~/Docs, by looking through {} files.", files + 5));
    }
    return looks->calls - before;
  };
  // The act's own path and its hit are looked up, the same whether 5 or 405 entries are walked.
  std::size_t few = calls_of_find(0);
  // One lookup for each entry would make the second find dearer by 400, so equal counts show that
  // the cost does not grow with the number of entries.
  EXPECT_EQ(calls_of_find(400), few);
}

// Lets time pass with every item the walk looks at.
class SlowFiles final : public platform::FileInformation {
 public:
  SlowFiles(std::shared_ptr<platform::FileInformation> real, base::FakeClock& clock) : real_(std::move(real)), clock_(clock) {}
  std::optional<platform::FileInfo> info(const fs::path& path, bool follow) const override {
    // Moves the fake clock on by 100 ms for each lookup, while canonical costs nothing. At one
    // lookup a file, the 200 files of the next test would take 20 seconds.
    clock_.advance(std::chrono::milliseconds(100));
    return real_->info(path, follow);
  }
  std::expected<fs::path, std::error_code> canonical(const fs::path& path) const override { return real_->canonical(path); }

 private:
  std::shared_ptr<platform::FileInformation> real_;
  base::FakeClock& clock_;
};

TEST_F(FindFiles, TheWalkStopsAfterEightSeconds) {
  for (int i = 0; i < 200; ++i) home.write("Docs/f" + std::to_string(i) + ".txt", "");
  platform::Platform slow = home.platform;
  slow.files = std::make_shared<SlowFiles>(home.platform.files, clock);
  Computer computer_with_slow_disk(home.settings_file(), Config{}, slow, clock);
  auto answer = find_files(computer_with_slow_disk, folders, "~/Docs", "nothing", "");
  ASSERT_TRUE(answer);
  std::string receipt = (*answer)["receipt"];
  // Only the notice is checked, and that fewer than 200 files were looked at. The exact number
  // depends on how many lookups the walk makes along the way.
  EXPECT_NE(receipt.find("Not everything was looked at"), std::string::npos) << receipt;
  EXPECT_EQ(receipt.find("looking through 200 files"), std::string::npos) << receipt;
}

// A workspace folder mounted for real: a file whose data is still on the server is not opened, so a find downloads
// nothing, and the answer says how many were passed over; files with their data here are read as any other.
TEST_F(FindFiles, FilesKeptOnlyInTheCloudAreNotOpened) {
  if (!testing::CloudMountSession::fuse_here()) SKIP_OR_FAIL_UNDER_CI("no FUSE on this machine");
  const std::string words = "the quarter closed with every bill paid";
  const fs::path plans = at("dovrik/Plans");
  fs::create_directories(plans);
  auto cloud =
      std::make_shared<platform::host::HostCloudFiles>(home.data_folder(), std::make_shared<base::FakeClock>());
  std::atomic<int> fetches{0};
  platform::CloudCallbacks callbacks;
  // Counts each download and always sends the whole text from the start, whatever range was asked
  // for.
  callbacks.fetch_data = [&](const platform::CloudRequest& request, std::uint64_t, std::uint64_t) {
    ++fetches;
    (void)cloud->transfer(request, 0, words);
  };
  platform::SyncRoot root{"dovrik!S-1-5-21-1!ws-1", plans, "dovrik - Plans", "0.14.41", {}, {}};
  ASSERT_TRUE(cloud->register_sync_root(root));
  ASSERT_TRUE(cloud->connect_sync_root(plans, callbacks));
  for (const char* name : {"cloud-1.txt", "cloud-2.txt", "fetched.txt"}) {
    platform::NewPlaceholder item;
    item.name = name;
    // A placeholder states its full size though none of its data is here, so the size alone does
    // not tell a find that opening the file would download it.
    item.metadata.size = words.size();
    item.identity = name;
    ASSERT_TRUE(cloud->create_placeholder(plans, item));
  }
  // Reading the file through the mount downloads it. That is the one fetch counted below, and from
  // then on its data is here like that of local.txt.
  ASSERT_EQ(testing::read_file(plans / "fetched.txt"), words);
  home.write("dovrik/Plans/local.txt", words);
  ASSERT_EQ(fetches, 1);

  platform::Platform platform = home.platform;
  platform.cloud_files = cloud;
  Computer with_cloud(home.settings_file(), Config{}, platform, clock);
  auto answer = find_files(with_cloud, {plans.string()}, "", "quarter", "");
  ASSERT_TRUE(answer) << answer.error().sentence;
  // Still the one fetch from before: the find read fetched.txt and local.txt without opening the
  // two files whose data is not here.
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(paths(*answer),
            (std::vector<std::string>{"~/dovrik/Plans/fetched.txt words", "~/dovrik/Plans/local.txt words"}));
  // The two files that were not opened are still among the 4 looked through, since their names
  // were compared.
  EXPECT_EQ((*answer)["receipt"], "Found 2 for \"quarter\" under ~/dovrik/Plans, by looking through 4 files. 2 files "
                                  "kept only in the cloud were not opened.");
  cloud.reset();
  testing::detach_mounts_under(home.path());
}

}  // namespace
}  // namespace dovrik::computer::member_files
