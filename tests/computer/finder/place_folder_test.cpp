// A place running for real: its folder a FUSE mount, the fake server behind the pairing and a fake clock, so
// that each cycle runs when the test says.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "computer/finder/finder.h"
#include "computer/finder/place_pull.h"
#include "computer/finder/place_push.h"
#include "computer/finder/place_threads.h"
#include "computer/finder/places.h"
#include "computer/finder/workspace_calls.h"
#include "platform/host/cloud_files.h"
#include "startup/startup.h"
#include "support/cloud_mount.h"
#include "support/facility.h"
#include "support/fake_server.h"
#include "support/temp_home.h"

namespace dovrik::computer::finder {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::reply;

// The content mark is derived from the id, so an entry made twice with one id looks unchanged. A
// test that wants new content under the same id overwrites "bytes" itself. The size is only what
// the server claims; no body has to exist for it.
std::string file_entry(const std::string& path, const std::string& id, std::size_t size) {
  return Json::object({{"id", id}, {"path", path}, {"folder", false}, {"bytes", "b-" + id}, {"size", size},
                       {"modified", "2024-03-05T14:30:00Z"}})
      .dump();
}

// The entries are already serialised and are joined as they are. The tag goes in unescaped, so it
// must hold no quote or backslash.
std::string listing(const std::string& tag, const std::vector<std::string>& entries) {
  std::string items;
  for (const auto& e : entries) items += (items.empty() ? "" : ",") + e;
  return R"({"tag":")" + tag + R"(","items":[)" + items + "]}";
}

// Truncates what is there. On a path inside the mount this is an ordinary program's write, which
// the place must take for the member's own change.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A file that can't be opened reads as an empty string, so comparing with non-empty content also
// proves that the file exists. On a placeholder in the mount the read makes the place fetch the
// body.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds one home, one fake server and one set of places for each test. The tests call run_cycle or
// pull_place themselves: the first also sends local changes, the second only takes in the
// server's, which leaves a local edit unsent on purpose.
class PlaceFolder : public ::testing::Test {
 protected:
  // The cloud files go into home.platform before the Computer is built from it, so that the places
  // and the test's own state checks share one instance. The pairing's base address is the fake
  // server's, which is how the requests get there.
  void SetUp() override {
    if (!testing::CloudMountSession::fuse_here()) SKIP_OR_FAIL_UNDER_CI("no FUSE on this machine");
    cloud = std::make_shared<platform::host::HostCloudFiles>(home.data_folder(), clock);
    home.platform.cloud_files = cloud;
    Config config;
    config.pairing = Pairing{"dk_test", server.base(), "ana"};
    computer = std::make_shared<Computer>(home.settings_file(), config, home.platform, *clock);
    places = std::make_unique<Places>(home.data_folder(), computer);
    // The lock is needed because several tests run a cycle on a second thread while the test
    // thread goes on.
    places->set_log([this](std::string_view name, std::string_view what) {
      std::lock_guard lock(log_mutex);
      logged.push_back(std::string(name) + ": " + std::string(what));
    });
  }
  // The places go first, as they use the cloud files and the computer and their log callback
  // writes into this fixture. Both shared pointers to the cloud files are then dropped, and mounts
  // still standing under the home are detached last.
  void TearDown() override {
    places.reset();
    cloud.reset();
    home.platform.cloud_files.reset();
    computer.reset();
    testing::detach_mounts_under(home.path());
  }

  // The list handed over is the full set of workspaces, not an addition: an empty one takes a
  // folder away, and the same id under another name renames it. The result may be null, so tests
  // that could meet this check it first.
  std::shared_ptr<Place> show(const std::string& name = "Plans", const std::string& id = "w1") {
    places->sync_places(Json::array({Json::object({{"id", id}, {"name", name}})}));
    return places->find(id);
  }
  fs::path folder(const std::string& name = "Plans") const { return home.path() / "dovrik" / name; }
  fs::path at(const std::string& relative, const std::string& name = "Plans") const {
    return folder(name) / relative;
  }
  // Sets the standing answer for listings; a later call replaces it, which is how a test moves the
  // server from one state to the next.
  void list(const std::string& body) { server.on("GET", "/api/executor/files", reply(200, body)); }
  // The exact comparison matters because the path for one file's bytes is a prefix of the path for
  // the listing; without it a listing could be counted as a fetch.
  std::vector<testing::RecordedRequest> sent(const std::string& method, const std::string& path) const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : server.requests_to(method, path))
      if (r.path == path) out.push_back(r);
    return out;
  }
  std::vector<std::string> log_lines() {
    std::lock_guard lock(log_mutex);
    return logged;
  }
  // Copies the state under its mutex, so a test can look at the items without holding the lock or
  // racing with a cycle.
  PlaceFile place_file(Place& place) {
    std::lock_guard lock(place.state_mutex);
    return place.file;
  }

  testing::FakeServer server;
  testing::TempHome home;
  // Time stands still until a test moves it, so whether a file counts as recently written is the
  // test's choice.
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  std::shared_ptr<platform::host::HostCloudFiles> cloud;
  std::shared_ptr<Computer> computer;
  std::unique_ptr<Places> places;
  // The log callback uses these two members, which are destroyed before the places declared above
  // them; TearDown therefore has to reset the places by hand.
  std::mutex log_mutex;
  std::vector<std::string> logged;
};

TEST_F(PlaceFolder, AListingBecomesPlaceholdersAndItsTagIsAskedAgain) {
  list(listing("t1", {file_entry("a.txt", "f1", 5), file_entry("Reports/q1.xlsx", "f2", 11),
                      file_entry("CON.txt", "f3", 3)}));
  auto place = show();
  ASSERT_TRUE(place);
  run_cycle(*places, *place);
  EXPECT_EQ(fs::file_size(at("a.txt")), 5u);
  EXPECT_EQ(fs::file_size(at("Reports/q1.xlsx")), 11u);
  EXPECT_FALSE(fs::exists(at("CON.txt")));
  // The name CON.txt is not laid down in the folder, but the member can still learn of it through
  // this count.
  EXPECT_EQ(places->locations()[0]["left_out"], 1);
  auto saved = load_place_file(home.data_folder() / "places" / "w1.json");
  EXPECT_EQ(saved.tag, "t1");
  // Three files were listed and one was left out. The folder Reports had no entry of its own in
  // the listing, so it adds no item.
  EXPECT_EQ(saved.items.size(), 2u);

  // A 304 carries no body, so the place must keep the tag and items it has.
  server.on("GET", "/api/executor/files", reply(304, ""));
  run_cycle(*places, *place);
  auto listings = sent("GET", "/api/executor/files");
  ASSERT_EQ(listings.size(), 2u);
  // The first listing has no tag to offer. The second sends the saved one in double quotes, as
  // HTTP writes an entity tag.
  EXPECT_EQ(listings[0].header("If-None-Match"), "");
  EXPECT_EQ(listings[1].header("If-None-Match"), "\"t1\"");
  EXPECT_EQ(place_file(*place).tag, "t1");
  EXPECT_EQ(log_lines(), std::vector<std::string>{});
}

// The member lists the folder again and again while its first pull brings thousands of files in: the mount reads
// each entry of the backing folder only as far as it is long, whatever lies after the last one in a buffer.
TEST_F(PlaceFolder, ListingTheFolderWhileThousandsOfFilesArriveSeesEachNameOnce) {
  constexpr int kMany = 10'000;
  std::vector<std::string> entries;
  // Padding of 0 to 39 letters gives the directory entries different lengths: number 41 becomes
  // "q41 n.txt", number 79 has 39 letters. The number keeps each name unique.
  for (int i = 0; i < kMany; ++i)
    entries.push_back(file_entry(fmt::format("q{} {}.txt", i, std::string(i % 40, 'n')), fmt::format("id{}", i), 10));
  list(listing("t1", entries));
  auto place = show();
  auto names = [&] {
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder().c_str());
    // An ASSERT can't be used in a lambda that returns a value, so the check is followed by a
    // plain return.
    EXPECT_NE(dir, nullptr);
    if (dir == nullptr) return out;
    while (dirent* e = ::readdir(dir))
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") out.emplace_back(e->d_name);
    ::closedir(dir);
    // Sorting puts equal names next to each other, which the search with adjacent_find relies on.
    std::sort(out.begin(), out.end());
    return out;
  };
  std::atomic<bool> pulled{false};
  std::thread pull([&] {
    auto done = pull_place(*places, *place);
    EXPECT_TRUE(done) << done.error().sentence;
    pulled = true;
  });
  int listings = 0;
  while (!pulled) {
    auto seen = names();
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a name listed twice";
    // While the pull runs, any count from none to the full 10,000 is right, so only the upper
    // bound is checked here; the exact count waits until the pull has ended.
    EXPECT_LE(seen.size(), static_cast<std::size_t>(kMany));
    ++listings;
  }
  pull.join();
  // Proves that the listings really overlapped the pull: had it finished before the loop began,
  // the checks above would have run on nothing.
  EXPECT_GT(listings, 1);
  EXPECT_EQ(names().size(), static_cast<std::size_t>(kMany));
  EXPECT_EQ(place_file(*place).items.size(), static_cast<std::size_t>(kMany));
}

// The member's programs keep every thread that serves the folder waiting for a file's data, so the folder answers
// nothing more for the while: a whole cycle of the place still runs to its end, as the place reaches its items in
// the backing folder and never waits on the folder it serves itself.
TEST_F(PlaceFolder, ACycleRunsToItsEndWhileTheFolderAnswersNothing) {
  // Two readers more than there are serving threads, so that no thread stays free to answer by
  // chance.
  constexpr unsigned kBusy = platform::host::CloudMount::kServingThreads + 2;
  std::vector<std::string> entries;
  for (unsigned i = 0; i < kBusy; ++i)
    entries.push_back(file_entry(fmt::format("w{}.bin", i), fmt::format("w{}", i), 10));
  // Only the first listing has old.txt and gone.txt. They go into a copy, as entries is extended
  // later to form the second listing, where neither may appear.
  list(listing("t1", [&] {
    auto first = entries;
    first.push_back(file_entry("old.txt", "f-old", 5));
    first.push_back(file_entry("gone.txt", "f-gone", 5));
    return first;
  }()));
  auto place = show();
  run_cycle(*places, *place);
  // What the member did while the folder answered, every name known to the kernel.
  write_file(at("new.txt"), "fresh");
  fs::rename(at("old.txt"), at("renamed.txt"));
  fs::remove(at("gone.txt"));
  for (unsigned i = 0; i < kBusy; ++i) ASSERT_EQ(fs::file_size(at(fmt::format("w{}.bin", i))), 10u);
  // A file stamped with the clock's present counts as still being written and is passed over; an
  // hour later new.txt is ready to be sent.
  clock->set_wall(clock->wall_now() + std::chrono::hours(1));

  auto held = reply(200, std::string(10, 'x'), "application/octet-stream");
  // The body is held before its first byte, so each reader that reaches the server keeps its
  // serving thread waiting.
  held.hold_after = 0;
  server.on("GET", "/api/executor/file", held);
  // The second listing already shows the member's changes as the server will have them: the
  // renamed file keeps its id f-old, gone.txt is absent, and from-server.txt is the one thing left
  // for the pull to bring in.
  entries.push_back(file_entry("renamed.txt", "f-old", 5));
  entries.push_back(file_entry("new.txt", "f-new", 5));
  entries.push_back(file_entry("from-server.txt", "f-server", 7));
  list(listing("t2", entries));
  server.on("POST", "/api/executor/file", reply(200, file_entry("new.txt", "f-new", 5)));
  server.on("POST", "/api/executor/move", reply(200, file_entry("renamed.txt", "f-old", 5)));
  server.on("POST", "/api/executor/trash", reply(200, "{}"));
  std::vector<std::unique_ptr<testing::ToolProcess>> readers;
  // The reads happen in separate processes, so it is those that hang in the kernel and not a
  // thread of the test.
  for (unsigned i = 0; i < kBusy; ++i)
    readers.push_back(std::make_unique<testing::ToolProcess>(
        home.path(), std::vector<std::string>{"cat", at(fmt::format("w{}.bin", i)).string()}));
  // Waits for as many downloads as there are serving threads, not for kBusy: with each thread
  // taken, the last two reads can't reach the server yet.
  ASSERT_TRUE(server.await_held_polls(platform::host::CloudMount::kServingThreads))
      << "every thread of the folder waits for a download";

  std::atomic<bool> ended{false};
  std::thread cycle([&] {
    run_cycle(*places, *place);
    ended = true;
  });
  // Gives the cycle up to 2000 times 10 ms, about 20 seconds, before it counts as stuck.
  for (int i = 0; i < 2000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Noted before the downloads are released. Afterwards even a cycle that had waited on the folder
  // would end, and the check would prove nothing.
  const bool ended_while_busy = ended;
  // The answer without a hold must be in place before the release, since the two reads still
  // waiting for a thread fetch only then and would otherwise be held in turn.
  server.on("GET", "/api/executor/file", reply(200, std::string(10, 'x'), "application/octet-stream"));
  list(listing("t2", entries));
  server.release_polls();
  // The thread is joined before the assertion, as leaving the test with a joinable thread would
  // end the whole program.
  cycle.join();
  for (auto& reader : readers) EXPECT_EQ(reader->wait(), 0);
  ASSERT_TRUE(ended_while_busy) << "the cycle waited on the folder it serves";
  EXPECT_EQ(sent("POST", "/api/executor/file").size(), 1u);
  EXPECT_EQ(sent("POST", "/api/executor/move").size(), 1u);
  EXPECT_EQ(sent("POST", "/api/executor/trash").size(), 1u);
  EXPECT_EQ(fs::file_size(at("from-server.txt")), 7u);
  auto items = place_file(*place).items;
  EXPECT_TRUE(items.contains("renamed.txt") && items.contains("new.txt") && items.contains("from-server.txt"));
  EXPECT_FALSE(items.contains("gone.txt"));
  EXPECT_EQ(log_lines(), std::vector<std::string>{});
}

// The place takes names away in the backing folder: a name the member's programs had looked at is theirs to make
// again at once, as `cp` or a shell's `>` makes it, not refused as missing while the kernel still keeps it.
TEST_F(PlaceFolder, ANameThePullTookAwayCanBeMadeAgainAtOnce) {
  list(listing("t1", {file_entry("a.txt", "f1", 5), file_entry("b.txt", "f2", 5)}));
  auto place = show();
  ASSERT_TRUE(pull_place(*places, *place));
  // Asking for the sizes makes the kernel look both names up and remember them, which is the state
  // the test needs before the pull removes them.
  ASSERT_EQ(fs::file_size(at("a.txt")), 5u);
  ASSERT_EQ(fs::file_size(at("b.txt")), 5u);
  list(listing("t2", {file_entry("c.txt", "f2", 5)}));  // a.txt dropped, b.txt moved to c.txt
  ASSERT_TRUE(pull_place(*places, *place));
  EXPECT_EQ(fs::file_size(at("c.txt")), 5u);
  for (const char* name : {"a.txt", "b.txt"}) {
    // This lookup finds the name missing just before it is created, so a remembered "missing" must
    // not stand in the way of the open either.
    EXPECT_FALSE(fs::exists(at(name))) << name;
    int fd = ::open(at(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << name << ": " << std::strerror(errno);
    // Goes on with the other name instead of ending the test, so the dropped file and the moved
    // one are both tried.
    if (fd < 0) continue;
    EXPECT_EQ(::write(fd, "mine", 4), 4);
    ::close(fd);
    EXPECT_EQ(read_file(at(name)), "mine") << name;
  }
}

TEST_F(PlaceFolder, ReadingAPlaceholderFetchesTheServersBytes) {
  server.on("GET", "/api/executor/file", reply(200, "hello world", "application/octet-stream"));
  list(listing("t1", {file_entry("Reports/q1.xlsx", "f2", 11)}));
  auto place = show();
  run_cycle(*places, *place);
  EXPECT_EQ(read_file(at("Reports/q1.xlsx")), "hello world");
  auto fetches = sent("GET", "/api/executor/file");
  // The cycle itself fetched nothing; the single request comes from the read.
  ASSERT_EQ(fetches.size(), 1u);
  // The slash is percent-encoded, so the whole relative path travels as one query value.
  EXPECT_EQ(fetches[0].query, "path=Reports%2Fq1.xlsx");
  EXPECT_EQ(fetches[0].header("X-Workspace-Id"), "w1");
  EXPECT_EQ(fetches[0].header("Authorization"), "Bearer dk_test");
}

TEST_F(PlaceFolder, AFetchWhoseReaderWasKilledStopsAndLeavesThePlaceholderWithoutData) {
  constexpr std::size_t kSize = 16u << 20;
  std::string bytes(kSize, 'x');
  auto slow = reply(200, bytes, "application/octet-stream");
  // Holds the body after one and a half pieces: the first piece can be handed on whole, the second
  // is cut in the middle and has to wait.
  slow.hold_after = kPieceSize + kPieceSize / 2;
  server.on("GET", "/api/executor/file", slow);
  list(listing("t1", {file_entry("big.bin", "f1", kSize)}));
  auto place = show();
  run_cycle(*places, *place);

  testing::ToolProcess cat(home.path(), {"cat", at("big.bin").string()});
  ASSERT_TRUE(server.await_held_polls(1)) << "the first piece is on its way";
  ASSERT_EQ(::kill(cat.pid(), SIGKILL), 0);
  // The kill must have taken effect before the server goes on, or the remaining bytes could arrive
  // while the reader still counted as alive.
  ASSERT_TRUE(testing::killed_and_waiting(cat.pid()));
  server.release_polls();
  ASSERT_TRUE(cat.wait().has_value()) << "the mount lets the killed reader go";

  auto state = cloud->placeholder_state(at("big.bin"));
  // The piece that did arrive is not kept: the file is again a placeholder with nothing on disk,
  // though it still shows its full size of 16 MiB to programs.
  EXPECT_TRUE(state.placeholder && state.partial) << "the rest of the download was refused";
  EXPECT_EQ(state.on_disk_size, 0u);
  EXPECT_EQ(fs::file_size(at("big.bin")), kSize);

  server.on("GET", "/api/executor/file", reply(200, bytes, "application/octet-stream"));
  EXPECT_EQ(read_file(at("big.bin")), bytes) << "the next reader fetches it whole";
  // One fetch was for the killed reader and one for this read, so the second started over and did
  // not resume.
  EXPECT_EQ(sent("GET", "/api/executor/file").size(), 2u);
}

TEST_F(PlaceFolder, AFileTheServerDropsGoesButALocalChangeStays) {
  server.on("GET", "/api/executor/file", reply(200, "12345", "application/octet-stream"));
  list(listing("t1", {file_entry("a.txt", "f1", 5), file_entry("b.txt", "f2", 5)}));
  auto place = show();
  ASSERT_TRUE(pull_place(*places, *place));
  // Only pulls run in this test, so this edit stays unsent and is known to the folder alone when
  // the server drops the file.
  write_file(at("b.txt"), "mine, not sent yet");
  list(listing("t2", {}));
  ASSERT_TRUE(pull_place(*places, *place));
  EXPECT_FALSE(fs::exists(at("a.txt")));
  EXPECT_EQ(read_file(at("b.txt")), "mine, not sent yet");
  // Both items are forgotten, also the one whose file stays: b.txt is from here on a file the
  // server doesn't know.
  EXPECT_TRUE(place_file(*place).items.empty());
}

// Files the member put in the folder at paths the server lists, before the pull knew them: the pull lays a
// placeholder beside them, never over them, and leaves them to the push step.
TEST_F(PlaceFolder, APullLeavesTheMembersOwnFilesAtListedPaths) {
  list(listing("t1", {}));
  auto place = show();
  ASSERT_TRUE(pull_place(*places, *place));
  // The member made this folder too, and the pull must still lay q2.xlsx into it beside the
  // member's own q1.xlsx.
  fs::create_directories(at("Reports"));
  write_file(at("a.txt"), "mine");
  write_file(at("Reports/q1.xlsx"), "mine too");
  list(listing("t2", {file_entry("a.txt", "f1", 5), file_entry("b.txt", "f2", 6),
                      file_entry("Reports/q1.xlsx", "f3", 7), file_entry("Reports/q2.xlsx", "f4", 8)}));
  auto pulled = pull_place(*places, *place);
  ASSERT_TRUE(pulled) << pulled.error().sentence;
  EXPECT_EQ(read_file(at("a.txt")), "mine");
  EXPECT_EQ(read_file(at("Reports/q1.xlsx")), "mine too");
  EXPECT_EQ(fs::file_size(at("b.txt")), 6u);
  EXPECT_EQ(fs::file_size(at("Reports/q2.xlsx")), 8u);
  auto items = place_file(*place).items;
  // The member's files must not be recorded as known items, for that would claim that their
  // content came from the server and hide them from the push step.
  EXPECT_FALSE(items.contains("a.txt"));
  EXPECT_FALSE(items.contains("Reports/q1.xlsx"));
  EXPECT_TRUE(items.contains("b.txt"));
  EXPECT_TRUE(items.contains("Reports/q2.xlsx"));
  // A pull lays placeholders from the listing alone; bodies are fetched when somebody reads them.
  EXPECT_TRUE(sent("GET", "/api/executor/file").empty());
}

TEST_F(PlaceFolder, AServerChangeNeverOverwritesALocalChange) {
  server.on("GET", "/api/executor/file", reply(200, "12345", "application/octet-stream"));
  list(listing("t1", {file_entry("a.txt", "f1", 5)}));
  auto place = show();
  ASSERT_TRUE(pull_place(*places, *place));
  write_file(at("a.txt"), "edited here");
  auto changed = Json::parse(file_entry("a.txt", "f1", 7));
  // The id and path stay while the content mark changes, which is how a listing says that a file
  // has a new body.
  changed["bytes"] = "b-new";
  list(listing("t2", {changed.dump()}));
  ASSERT_TRUE(pull_place(*places, *place));
  EXPECT_EQ(read_file(at("a.txt")), "edited here");
  // The old mark has to stay. It says which server version the edit started from, and a later
  // upload sends it along; taking over "b-new" would make the edit look as if it were based on
  // content the member never saw.
  EXPECT_EQ(place_file(*place).items.at("a.txt").bytes, "b-f1");
}

TEST_F(PlaceFolder, ABodyAPullChangesIsWhatTheNextReadSees) {
  server.on("GET", "/api/executor/file", reply(200, "12345", "application/octet-stream"));
  list(listing("t1", {file_entry("a.txt", "f1", 5)}));
  auto place = show();
  ASSERT_TRUE(pull_place(*places, *place));
  ASSERT_EQ(read_file(at("a.txt")), "12345");
  ASSERT_EQ(read_file(at("a.txt")), "12345") << "read again from what the kernel keeps";
  auto changed = Json::parse(file_entry("a.txt", "f1", 7));
  changed["bytes"] = "b-new";
  // The new body is 7 bytes long and the old one 5, so a stale size in the kernel shows up as
  // clearly as stale content.
  server.on("GET", "/api/executor/file", reply(200, "abcdefg", "application/octet-stream"));
  list(listing("t2", {changed.dump()}));
  auto pulled = pull_place(*places, *place);
  ASSERT_TRUE(pulled) << pulled.error().sentence;
  EXPECT_EQ(fs::file_size(at("a.txt")), 7u);
  EXPECT_EQ(read_file(at("a.txt")), "abcdefg");
}

TEST_F(PlaceFolder, ARenameInTheFolderIsSentAsOneMove) {
  list(listing("t1", {file_entry("a.docx", "f1", 4)}));
  auto place = show();
  run_cycle(*places, *place);
  // From here on the listing reports no change. Repeating the first one would still name a.docx at
  // its old path.
  server.on("GET", "/api/executor/files", reply(304, ""));
  server.on("POST", "/api/executor/move", reply(200, file_entry("b.docx", "f1", 4)));
  fs::rename(at("a.docx"), at("b.docx"));
  run_cycle(*places, *place);
  auto moves = sent("POST", "/api/executor/move");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].body, R"({"path":"a.docx","new_path":"b.docx","folder":false})");
  // The rename is recognised as the same file, so no body goes up, neither as a new file nor as a
  // changed one.
  EXPECT_TRUE(sent("POST", "/api/executor/file").empty());
  EXPECT_TRUE(sent("PUT", "/api/executor/file").empty());
  auto items = place_file(*place).items;
  EXPECT_TRUE(items.contains("b.docx"));
  EXPECT_FALSE(items.contains("a.docx"));
}

TEST_F(PlaceFolder, ANewFileWhoseNameIsTakenGetsTheNextNumber) {
  list(listing("t1", {}));
  auto place = show();
  run_cycle(*places, *place);
  server.on("GET", "/api/executor/files", reply(304, ""));
  write_file(at("report.docx"), "draft");
  // Queued answers are used up one after another: report.docx and "report 2.docx" are refused with
  // 409, and "report 3.docx" is accepted.
  server.queue("POST", "/api/executor/file", reply(409, ""));
  server.queue("POST", "/api/executor/file", reply(409, ""));
  server.queue("POST", "/api/executor/file", reply(200, file_entry("report 3.docx", "f9", 5)));
  run_cycle(*places, *place);
  auto uploads = sent("POST", "/api/executor/file");
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[0].query, "path=report.docx");
  // The number goes before the extension, and the space is sent as a plus sign.
  EXPECT_EQ(uploads[1].query, "path=report+2.docx");
  EXPECT_EQ(uploads[2].query, "path=report+3.docx");
  EXPECT_EQ(uploads[2].body, "draft");
  // The local file takes the name the server accepted, so that folder and server agree on the
  // path.
  EXPECT_EQ(read_file(at("report 3.docx")), "draft");
  EXPECT_FALSE(fs::exists(at("report.docx")));
  auto items = place_file(*place).items;
  EXPECT_TRUE(items.contains("report 3.docx"));
  EXPECT_EQ(items.at("report 3.docx").id, "f9");
  auto state = cloud->placeholder_state(at("report 3.docx"));
  EXPECT_TRUE(state.placeholder && state.in_sync);
}

TEST_F(PlaceFolder, ANumberedNameTakenInTheFolderIsPassedOver) {
  list(listing("t1", {}));
  auto place = show();
  run_cycle(*places, *place);
  server.on("GET", "/api/executor/files", reply(304, ""));
  write_file(at("report.docx"), "draft");
  write_file(at("report 2.docx"), "still being written");
  // Stamps the file with the fake clock's present, which makes it count as still being written, so
  // this cycle doesn't send it.
  fs::last_write_time(at("report 2.docx"), std::chrono::file_clock::from_sys(clock->wall_now()));
  // One refusal is enough here. The next name would be "report 2.docx", but a local file has it,
  // so the second upload already asks for number 3; renaming the first file to 2 would have
  // overwritten the other.
  server.queue("POST", "/api/executor/file", reply(409, ""));
  server.queue("POST", "/api/executor/file", reply(200, file_entry("report 3.docx", "f9", 5)));
  run_cycle(*places, *place);
  auto uploads = sent("POST", "/api/executor/file");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[1].query, "path=report+3.docx");
  EXPECT_EQ(read_file(at("report 3.docx")), "draft");
  EXPECT_EQ(read_file(at("report 2.docx")), "still being written");
  auto items = place_file(*place).items;
  EXPECT_FALSE(items.contains("report 2.docx"));
  EXPECT_EQ(items.at("report 3.docx").id, "f9");
  // Once the hour has passed the second file may be sent too, but it must not be taken for an edit
  // of the item with id f9.
  clock->set_wall(clock->wall_now() + std::chrono::hours(1));
  run_cycle(*places, *place);
  EXPECT_TRUE(sent("PUT", "/api/executor/file").empty()) << "the other file is no change of the first";
}

// The uploads of one push overlap: the server holds each one, and the push still has several on their way. Each
// answer reaches its own file.
TEST_F(PlaceFolder, ChangedFilesGoUpAFewAtOnceAndEachAnswerReachesItsFile) {
  constexpr int kFiles = 7;
  std::vector<std::string> entries;
  for (int i = 0; i < kFiles; ++i) entries.push_back(file_entry(fmt::format("f{}.txt", i), fmt::format("f{}", i), 5));
  list(listing("t1", entries));
  auto place = show();
  run_cycle(*places, *place);
  server.on("GET", "/api/executor/files", reply(304, ""));
  for (int i = 0; i < kFiles; ++i) write_file(at(fmt::format("f{}.txt", i)), fmt::format("edit {}", i));
  clock->set_wall(clock->wall_now() + std::chrono::hours(1));
  // One answer serves the seven uploads, and its path matches none of them, so a result can only
  // be placed by the request it belongs to.
  auto stored = Json::parse(file_entry("any.txt", "f-any", 6));
  stored["bytes"] = "b-stored";
  server.on("PUT", "/api/executor/file", reply(200, Json::object({{"item", stored}, {"beside", false}}).dump()));
  server.hold("PUT", "/api/executor/file");

  std::atomic<bool> ended{false};
  std::thread cycle([&] {
    run_cycle(*places, *place);
    ended = true;
  });
  const bool overlapped = server.await_held_polls(kUploadsAtOnce);
  // Read while the uploads are still held, so it catches both too few at once and more than the
  // limit.
  const std::size_t at_once = server.held_polls();
  // A release frees only the uploads held at that moment, and the next ones are held again, hence
  // the repetition, for at most 2000 rounds of 5 ms.
  for (int i = 0; i < 2000 && !ended; ++i) {
    server.release_polls();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  cycle.join();
  EXPECT_TRUE(overlapped) << "the uploads went one by one";
  EXPECT_EQ(at_once, kUploadsAtOnce);
  auto puts = sent("PUT", "/api/executor/file");
  ASSERT_EQ(puts.size(), std::size_t{kFiles});
  std::map<std::string, std::string> bodies;
  // Cuts the query at its first "&", so the key is just "path=f0.txt" and the like. A query
  // without one would be kept whole, as npos takes the rest.
  for (const auto& put : puts) bodies[put.query.substr(0, put.query.find('&'))] = put.body;
  auto items = place_file(*place).items;
  for (int i = 0; i < kFiles; ++i) {
    std::string name = fmt::format("f{}.txt", i);
    EXPECT_EQ(bodies["path=" + name], fmt::format("edit {}", i));
    EXPECT_EQ(items.at(name).bytes, "b-stored") << name;
    auto state = cloud->placeholder_state(at(name));
    EXPECT_TRUE(state.placeholder && state.in_sync) << name;
  }
  EXPECT_EQ(log_lines(), std::vector<std::string>{});
}

TEST_F(PlaceFolder, AnEditAfterAnUploadKeptBesideIsNotThrownAway) {
  server.on("GET", "/api/executor/file", reply(200, "12345", "application/octet-stream"));
  list(listing("t1", {file_entry("a.txt", "f1", 5)}));
  auto place = show();
  run_cycle(*places, *place);
  server.on("GET", "/api/executor/files", reply(304, ""));
  write_file(at("a.txt"), "first edit");
  auto kept = Json::parse(file_entry("a.txt", "f1", 5));
  // The mark in the answer is another one than the edit started from: the server kept its own
  // version in the item's place and stored the upload beside it.
  kept["bytes"] = "b-theirs";
  server.queue("PUT", "/api/executor/file", reply(200, Json::object({{"item", kept}, {"beside", true}}).dump()));
  {
    // An open handle during the cycle stands for the program still showing the file, so that the
    // local copy is in use when the answer arrives.
    std::ifstream open_in_its_app(at("a.txt"));
    ASSERT_TRUE(open_in_its_app.is_open());
    run_cycle(*places, *place);
  }
  ASSERT_EQ(sent("PUT", "/api/executor/file").size(), 1u);
  // Written after the answer was handled; the place must see this as a new change and not replace
  // the file with the server's copy.
  write_file(at("a.txt"), "second edit");
  clock->set_wall(clock->wall_now() + std::chrono::hours(1));
  run_cycle(*places, *place);
  auto puts = sent("PUT", "/api/executor/file");
  ASSERT_EQ(puts.size(), 2u) << "the second edit is sent, not given up for the server's copy";
  EXPECT_EQ(puts[1].body, "second edit");
  // The second upload still names b-f1, the version the member started from. Sending "b-theirs"
  // would let it replace a version the member never saw.
  EXPECT_NE(puts[1].query.find("expected_bytes=b-f1"), std::string::npos) << puts[1].query;
}

TEST_F(PlaceFolder, MoreThanTwentyFiveThingsGoneAtOnceAreHeld) {
  // The two sides of the limit: 26 are held, 25 go through. Each round shows a place of its own,
  // so the items held in the first can't change the count in the second.
  for (std::size_t count : {26u, 25u}) {
    server.forget_requests();
    std::vector<std::string> entries;
    // The two digits make the names sort in number order, so f00.txt is the first one sent. The
    // count within the id keeps the two rounds apart.
    for (std::size_t i = 0; i < count; ++i)
      entries.push_back(file_entry(fmt::format("f{:02}.txt", i), fmt::format("id{}-{}", count, i), 1));
    list(listing("t1", entries));
    std::string name = fmt::format("Plans {}", count);
    auto place = show(name, name);
    run_cycle(*places, *place);
    server.on("GET", "/api/executor/files", reply(304, ""));
    server.on("POST", "/api/executor/trash", reply(200, "{}"));
    for (std::size_t i = 0; i < count; ++i) fs::remove(at(fmt::format("f{:02}.txt", i), name));
    run_cycle(*places, *place);
    auto trashed = sent("POST", "/api/executor/trash");
    if (count == 26) {
      EXPECT_TRUE(trashed.empty());
      EXPECT_EQ(log_lines(),
                std::vector<std::string>{"Plans 26: 26 things gone at once — held, not sent to dovrik's Trash"});
      // The held items stay known. Dropping them would lose the record that the server still has
      // these files.
      EXPECT_EQ(place_file(*place).items.size(), 26u);
    } else {
      ASSERT_EQ(trashed.size(), 25u);
      EXPECT_EQ(trashed[0].body, R"({"path":"f00.txt","folder":false})");
      EXPECT_TRUE(place_file(*place).items.empty());
    }
  }
}

TEST_F(PlaceFolder, FilesInAFolderThePushStepDoesNotEnterAreNotSentToTheTrash) {
  // The push step enters none of these folders, so it doesn't meet their files on its walk. Not
  // met must not be read as deleted.
  for (std::string dir : {".notes", "20241231", "build.tmp"}) {
    server.forget_requests();
    // Built by hand because file_entry can only describe a file; a folder has neither content mark
    // nor size.
    std::string folder_item =
        Json::object({{"id", "d-" + dir}, {"path", dir}, {"folder", true}, {"modified", "2024-03-05T14:30:00Z"}})
            .dump();
    list(listing("t1", {folder_item, file_entry(dir + "/a.txt", "f-" + dir, 5)}));
    std::string name = "Plans " + dir;
    auto place = show(name, "w" + dir);
    run_cycle(*places, *place);
    ASSERT_TRUE(fs::exists(at(dir + "/a.txt", name))) << dir;
    server.on("GET", "/api/executor/files", reply(304, ""));
    server.on("POST", "/api/executor/trash", reply(200, "{}"));
    // Nothing changed between the two cycles, so a trash request here could only come from the
    // files the walk passed over.
    run_cycle(*places, *place);
    EXPECT_TRUE(sent("POST", "/api/executor/trash").empty()) << dir;
    EXPECT_TRUE(place_file(*place).items.contains(dir + "/a.txt")) << dir;
  }
}

TEST_F(PlaceFolder, ARenameTheServerFailsToMoveIsNotSentToTheTrash) {
  // Tries a single file and a folder with a file in it: when a folder's move fails, the items
  // below the old path are missing there as well and must not be trashed either.
  struct Case {
    std::string from, to;
  } cases[] = {{"a.docx", "b.docx"}, {"Reports", "Reports 2024"}};
  for (const auto& c : cases) {
    server.forget_requests();
    std::string folder_item =
        Json::object({{"id", "d1"}, {"path", "Reports"}, {"folder", true}, {"modified", "2024-03-05T14:30:00Z"}})
            .dump();
    list(listing("t1", {file_entry("a.docx", "f1", 4), folder_item, file_entry("Reports/q1.xlsx", "f2", 11)}));
    std::string name = "Plans " + c.from;
    auto place = show(name, "w" + c.from);
    run_cycle(*places, *place);
    server.on("GET", "/api/executor/files", reply(304, ""));
    // After a failed move the old path is empty on disk, which looks just like a deletion unless
    // the place remembers why.
    server.on("POST", "/api/executor/move", reply(500, "{}"));
    server.on("POST", "/api/executor/trash", reply(200, "{}"));
    fs::rename(at(c.from, name), at(c.to, name));
    run_cycle(*places, *place);
    auto moves = sent("POST", "/api/executor/move").size();
    EXPECT_GE(moves, 1u) << c.from;
    EXPECT_TRUE(sent("POST", "/api/executor/trash").empty()) << c.from;
    // Keeping the item under its old path is what lets the next cycle find the rename and ask
    // again.
    EXPECT_TRUE(place_file(*place).items.contains(c.from)) << c.from;
    run_cycle(*places, *place);
    EXPECT_GT(sent("POST", "/api/executor/move").size(), moves) << c.from << ": tried again";
    EXPECT_TRUE(sent("POST", "/api/executor/trash").empty()) << c.from;
  }
}

TEST_F(PlaceFolder, AFolderShownAfreshAfterItsOldFolderWasClearedSendsNothingToTheTrash) {
  // Three ways in which the folder can be emptied while the place may still have saved items: a
  // restart under another name, hiding and showing the workspace, and the removal of all places.
  // In each, files missing from the new folder were not deleted by the member.
  enum class Then { kRestartedRenamed, kHiddenAndShown, kPlacesRemoved };
  for (Then then : {Then::kRestartedRenamed, Then::kHiddenAndShown, Then::kPlacesRemoved}) {
    server.forget_requests();
    // Each round has its own id, so no place file left by an earlier round can influence it.
    std::string id = fmt::format("w{}", static_cast<int>(then));
    list(listing("t1", {file_entry("a.txt", "f1", 5), file_entry("b.txt", "f2", 5)}));
    auto place = show("Plans", id);
    run_cycle(*places, *place);
    // Drops the test's own reference, so the place can go away together with the Places object
    // that made it.
    place.reset();
    std::string name = "Plans";
    if (then == Then::kRestartedRenamed) {
      places.reset();  // the program ended; the workspace is renamed before it runs again
      places = std::make_unique<Places>(home.data_folder(), computer);
      name = "Plans 2024";
    } else if (then == Then::kHiddenAndShown) {
      places->sync_places(Json::array());
      ASSERT_FALSE(fs::exists(folder()));
    } else {
      places.reset();
      auto platform = home.platform;
      ASSERT_EQ(startup::main_entry({"dovrik", "--remove-places"}, [] { return shell::Services{}; },
                                    [&] { return platform; }),
                0);
      ASSERT_FALSE(fs::exists(folder()));
      // A new Places object on the same data folder stands for the next start of the program,
      // which knows only what is on disk.
      places = std::make_unique<Places>(home.data_folder(), computer);
    }
    server.on("POST", "/api/executor/trash", reply(200, "{}"));
    auto again = show(name, id);
    ASSERT_TRUE(again);
    // Looks at the name not in use this round: after the rename the old folder must be gone, and
    // in later rounds the renamed one from the first must not have come back.
    ASSERT_FALSE(fs::exists(folder(name == "Plans" ? "Plans 2024" : "Plans")));
    run_cycle(*places, *again);
    EXPECT_TRUE(sent("POST", "/api/executor/trash").empty()) << name;
    // The placeholder is back, so the cycle laid the missing file down again instead of reporting
    // it as gone.
    EXPECT_EQ(fs::file_size(at("a.txt", name)), 5u) << name;
    EXPECT_EQ(place_file(*again).items.size(), 2u) << name;
    // Hides the place again, so the next round can show its own folder under the same name.
    places->sync_places(Json::array());
  }
}

TEST_F(PlaceFolder, ARenamedWorkspaceMovesItsFolderWithItsItems) {
  list(listing("t1", {file_entry("a.txt", "f1", 5)}));
  auto place = show();
  run_cycle(*places, *place);
  // The id is still w1 and only the name differs, which makes this a rename and not a second
  // workspace.
  auto renamed = show("Plans 2024");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->folder, folder("Plans 2024"));
  // The rename yields a new Place and the old object is told to stop. The test still holds it, so
  // it is alive but must do no more work.
  EXPECT_TRUE(place->stopping());
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(fs::file_size(folder("Plans 2024") / "a.txt"), 5u);
  EXPECT_TRUE(cloud->placeholder_state(folder("Plans 2024") / "a.txt").placeholder);
  EXPECT_TRUE(testing::CloudMountSession::mounted(folder("Plans 2024")));
  // The tag moved along, so the next listing can still be asked for only if something changed.
  EXPECT_EQ(place_file(*renamed).tag, "t1");
}

TEST_F(PlaceFolder, RemovePlacesUnregistersEveryRootOfThisUserAndExitsZero) {
  list(listing("t1", {file_entry("a.txt", "f1", 5)}));
  auto place = show();
  run_cycle(*places, *place);
  places.reset();  // the program ended; its roots stay registered
  // Roots outlive the Places object on purpose of a later start, which is why the separate removal
  // run has something to find here.
  ASSERT_EQ(cloud->current_sync_roots()->size(), 1u);
  auto platform = home.platform;
  // Runs the program's entry with a copy of the same platform, so it sees the roots registered
  // under this test's home.
  EXPECT_EQ(startup::main_entry({"dovrik", "--remove-places"}, [] { return shell::Services{}; },
                                [&] { return platform; }),
            0);
  EXPECT_TRUE(cloud->current_sync_roots()->empty());
  EXPECT_FALSE(fs::exists(folder())) << "a folder of synced placeholders alone is removed";
}

TEST_F(PlaceFolder, LinksAreRefusedAndTheServicesMarksStayHidden) {
  list(listing("t1", {file_entry("a.txt", "f1", 5)}));
  auto place = show();
  run_cycle(*places, *place);
  std::error_code ec;
  // Uses the error_code form, as the refusal is the expected result and would otherwise be thrown
  // as an exception.
  fs::create_symlink("/etc/passwd", at("link"), ec);
  EXPECT_EQ(ec, std::errc::operation_not_permitted);
  fs::create_hard_link(at("a.txt"), at("hard"), ec);
  EXPECT_EQ(ec, std::errc::operation_not_permitted);
  char value[64];
  // Cleared first, since errno is only meaningful when the call fails and could hold an older
  // value.
  errno = 0;
  EXPECT_LT(::getxattr(at("a.txt").c_str(), "user.dovrik.placeholder", value, sizeof value), 0);
  // The mark is reported as absent, not as forbidden, so a program can't tell from the error that
  // it exists.
  EXPECT_EQ(errno, ENODATA);
  char names[1024];
  // The call returns a negative number on failure, so the length is clamped to 0 before it becomes
  // a size.
  auto n = ::listxattr(at("a.txt").c_str(), names, sizeof names);
  EXPECT_EQ(std::string(names, n > 0 ? static_cast<std::size_t>(n) : 0).find("dovrik"), std::string::npos);
  // Writing is refused as well; a program able to set the mark could change what the place
  // believes about the file.
  EXPECT_LT(::setxattr(at("a.txt").c_str(), "user.dovrik.placeholder", "1 0 1", 5, 0), 0);
  // Other user attributes pass through: the two bytes "ok" are stored and reading them back
  // returns the length 2.
  EXPECT_EQ(::setxattr(at("a.txt").c_str(), "user.xdg.comment", "ok", 2, 0), 0);
  EXPECT_EQ(::getxattr(at("a.txt").c_str(), "user.xdg.comment", value, sizeof value), 2);
}

}  // namespace
}  // namespace dovrik::computer::finder
