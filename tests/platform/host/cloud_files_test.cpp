// Cloud folders mounted for real: placeholders listed, fetched on first read, written, renamed, removed and
// dehydrated through a FUSE mount, with real programs reading the folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <csignal>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <semaphore>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/cloud_store.h"
#include "support/cloud_mount.h"
#include "support/facility.h"
#include "support/program_process.h"
#include "support/temp_home.h"

namespace dovrik::testing {
namespace {

using platform::CloudCallbacks;
using platform::CloudRequest;
namespace fs = std::filesystem;

// The text is 41 bytes long, so it fits the 64-byte read buffers used further down with zeros left
// after it, and its odd length makes the two pieces of a fetch differ in size.
const std::string kText = "The quarter closed with every bill paid.\n";

// What the callbacks saw, and how they answer.
struct Recorder {
  // Guards the lists of requests, which the callbacks fill while the test thread may be reading.
  // The fields that choose the answers are not guarded, so a test sets them before it starts the
  // program whose request they decide.
  std::mutex mutex;
  std::vector<CloudRequest> fetches, deletes, renames;
  std::vector<fs::path> rename_targets;
  // Raised after the request is put in its list. A test that sees a count of 1 can therefore rely
  // on entry 0 being there.
  std::atomic<int> fetch_count{0}, delete_count{0}, rename_count{0};
  // With silent the callback returns without sending anything, so the reader stays blocked until
  // the test hands over the data itself or moves the fake clock past the time-out.
  enum class Fetch { transfer, fail, silent } fetch = Fetch::transfer;
  enum class Ack { allow, refuse, silent } ack = Ack::allow;
  std::string content = kText;
  std::binary_semaphore* held = nullptr;  // when set, a fetch waits for it before its data comes, as on a network

  // The lambdas keep a pointer to this recorder and a reference to the given files object, so both
  // must outlive the connection the callbacks are handed to. The range a fetch asks for is
  // ignored: the answer covers the content from its start to its end.
  CloudCallbacks callbacks(platform::CloudFiles& files) {
    CloudCallbacks c;
    c.fetch_data = [this, &files](const CloudRequest& r, std::uint64_t, std::uint64_t) {
      {
        std::lock_guard lock(mutex);
        fetches.push_back(r);
      }
      ++fetch_count;
      // The wait comes after the count is raised and after the mutex is let go. A test can thus
      // see that the fetch has begun, and other callbacks can still record, while this one is
      // blocked.
      if (held != nullptr) held->acquire();
      if (fetch == Fetch::fail) {
        files.fail_transfer(r, 0, r.file_size);
      } else if (fetch == Fetch::transfer) {
        // Two pieces, as a download hands them over while they arrive.
        auto half = content.size() / 2;
        // For the 41 bytes of kText, half is 20: bytes 0 to 19 go first, then 21 bytes from offset
        // 20. The content must be as long as the size given to the placeholder, or the pieces
        // would not cover the file exactly.
        files.transfer(r, 0, std::string_view(content).substr(0, half));
        files.transfer(r, half, std::string_view(content).substr(half));
      }
    };
    c.notify_delete = [this, &files](const CloudRequest& r) {
      {
        std::lock_guard lock(mutex);
        deletes.push_back(r);
      }
      ++delete_count;
      // Silence is not a refusal: nothing is answered, and the program that asked for the removal
      // stays waiting until the time-out ends it.
      if (ack != Ack::silent) files.ack_delete(r, ack == Ack::allow);
    };
    c.notify_rename = [this, &files](const CloudRequest& r, const fs::path& target) {
      {
        std::lock_guard lock(mutex);
        renames.push_back(r);
        rename_targets.push_back(target);
      }
      ++rename_count;
      if (ack != Ack::silent) files.ack_rename(r, ack == Ack::allow);
    };
    return c;
  }
};

class CloudFilesMount : public ::testing::Test {
 protected:
  // A mount that was reported as made but is not in place would let the tests work on an ordinary
  // folder, where many checks would fail or pass for the wrong reason. The last assertion rules
  // that out before a test body runs.
  void SetUp() override {
    if (!CloudMountSession::fuse_here()) SKIP_OR_FAIL_UNDER_CI("no FUSE on this machine");
    session = std::make_unique<CloudMountSession>(clock);
    auto key = session->mount(recorder.callbacks(session->files()));
    ASSERT_TRUE(key.has_value()) << key.error();
    ASSERT_TRUE(CloudMountSession::mounted(session->folder()));
  }

  // Lays one dehydrated item, in the root of the mount when no folder is given. The folder need
  // not exist yet. A failed assertion here ends this helper but not the test that called it, which
  // goes on to its next line with the failure recorded.
  void add_placeholder(const std::string& name, std::uint64_t size, const std::string& id, const fs::path& in = {}) {
    platform::NewPlaceholder item;
    item.name = name;
    item.metadata.size = size;
    item.metadata.times.written = 133'540'000'000'000'000;  // 2024-03-05
    item.identity = id;
    auto made = session->files().create_placeholder(in.empty() ? session->folder() : in, item);
    ASSERT_TRUE(made.has_value()) << made.error();
  }

  // Names the item as a member's program would, through the mount. The same item seen past the
  // mount is under session->backing(), and several tests compare the two.
  fs::path file(const std::string& name) const { return session->folder() / name; }

  // Reading the file to its end in another process makes the mount fetch what is missing. On a
  // dehydrated item this adds one to fetch_count, which later checks must reckon with.
  void hydrate(const std::string& name) {
    auto cat = session->run({"cat", file(name).string()});
    ASSERT_EQ(cat.code, 0) << cat.err;
  }

  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  Recorder recorder;
  // Declared last so that it is destroyed first: the session's callbacks write into the recorder,
  // which must still be there while the mount is taken down.
  std::unique_ptr<CloudMountSession> session;
};

TEST_F(CloudFilesMount, ListingShowsNameAndLogicalSizeWithoutFetching) {
  add_placeholder("q1 report.txt", kText.size(), "item-1");
  auto ls = session->run({"ls", "-l", session->folder().string()});
  ASSERT_EQ(ls.code, 0) << ls.err;
  // The spaces on both sides make the size match as a whole column, \" 41 \", and not as digits
  // inside a larger number or a date.
  EXPECT_NE(ls.out.find(" " + std::to_string(kText.size()) + " "), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("q1 report.txt"), std::string::npos) << ls.out;
  EXPECT_EQ(recorder.fetch_count, 0);
  auto state = session->files().placeholder_state(file("q1 report.txt"));
  EXPECT_TRUE(state.placeholder);
  // In sync and partial hold together here: nothing differs from the server's copy, though the
  // data has not been brought. Changes to the state logic must keep these two apart.
  EXPECT_TRUE(state.in_sync);
  EXPECT_TRUE(state.partial);
  EXPECT_FALSE(state.has_data());
}

TEST_F(CloudFilesMount, EachNestedFolderListsItsOwnItems) {
  add_placeholder("top.txt", kText.size(), "item-top");
  fs::create_directories(file("many/inner"));
  add_placeholder("m.txt", kText.size(), "item-m", file("many"));
  add_placeholder("deep.txt", kText.size(), "item-deep", file("many/inner"));

  struct Case {
    std::string folder;
    std::string listed;
  };
  for (const Case& c : std::vector<Case>{{"", "many\ntop.txt\n"}, {"many", "inner\nm.txt\n"},
                                         {"many/inner", "deep.txt\n"}}) {
    auto ls = session->run({"ls", file(c.folder).string()});
    ASSERT_EQ(ls.code, 0) << ls.err;
    EXPECT_EQ(ls.out, c.listed) << c.folder;
  }
  // The doubled backslash passes \\n on to find, which turns it into a line break itself. %P
  // prints the path below the starting folder, and the least depth of 1 leaves that folder out of
  // the output.
  auto walked = session->run({"find", session->folder().string(), "-mindepth", "1", "-printf", "%P\\n"});
  ASSERT_EQ(walked.code, 0) << walked.err;
  std::vector<std::string> paths;
  // Takes the text before each line break as one path. find walks in the order the folder gives
  // its entries, which is not fixed, so the paths are sorted before they are compared.
  for (std::size_t start = 0, end; (end = walked.out.find('\n', start)) != std::string::npos; start = end + 1)
    paths.push_back(walked.out.substr(start, end - start));
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"many", "many/inner", "many/inner/deep.txt", "many/m.txt", "top.txt"}));
  EXPECT_EQ(recorder.fetch_count, 0);
}

// More entries than one request of the kernel holds: each later request goes on where the last one ended.
TEST_F(CloudFilesMount, AFolderOfManyItemsIsListedWholeAndEachOnce) {
  constexpr int kMany = 1500;
  fs::create_directories(file("many"));
  for (int i = 0; i < kMany; ++i)
    add_placeholder("file-" + std::to_string(i) + ".txt", 1000, "id-" + std::to_string(i), file("many"));
  // Sorted, so that a name listed twice ends up beside its twin, where adjacent_find sees it. With
  // the count right and no twins, no entry can have been dropped and made up for by a repeat.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(file("many"))) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  auto first = names();
  ASSERT_EQ(first.size(), static_cast<std::size_t>(kMany));
  EXPECT_EQ(std::adjacent_find(first.begin(), first.end()), first.end());
  // A program that goes back to a place it marked reads the same entries from there.
  {
    DIR* dir = ::opendir(file("many").c_str());
    ASSERT_NE(dir, nullptr);
    // Stopping at entry 700 and then reading 400 more ends at entry 1100, well inside the 1500.
    // readdir therefore has an entry to give each time, which matters because its result is used
    // below without a check for null.
    for (int i = 0; i < 700; ++i) ASSERT_NE(::readdir(dir), nullptr);
    long mark = ::telldir(dir);
    std::vector<std::string> read, reread;
    for (int i = 0; i < 400; ++i) read.emplace_back(::readdir(dir)->d_name);
    ::seekdir(dir, mark);
    for (int i = 0; i < 400; ++i) reread.emplace_back(::readdir(dir)->d_name);
    ::closedir(dir);
    EXPECT_EQ(reread, read);
  }
  // The folder has just been listed in full, so a listing kept from before would lack this name.
  // The count must rise from 1500 to 1501.
  add_placeholder("late.txt", 10, "id-late", file("many"));
  auto again = names();
  EXPECT_EQ(again.size(), static_cast<std::size_t>(kMany) + 1);
  EXPECT_TRUE(std::binary_search(again.begin(), again.end(), "late.txt"));
  EXPECT_EQ(recorder.fetch_count, 0);
}

// A listing hands the kernel each item's facts, which it keeps: `ls -l` asks the mount nothing per item. A mark
// changed in the backing folder behind the service's back is therefore not seen, which is how this test tells.
TEST_F(CloudFilesMount, FactsComeWithTheListingAndAreNotAskedForAgain) {
  add_placeholder("a.txt", 100, "item-a");
  add_placeholder("b.txt", 200, "item-b");
  std::size_t listed = 0;
  // Walking the folder is what gives the kernel the facts; the count also shows that both items
  // were really handed over before their marks are changed.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(session->folder())) ++listed;
  ASSERT_EQ(listed, 2u);
  for (const char* name : {"a.txt", "b.txt"}) {
    platform::host::UniqueFd item(::open((session->backing() / name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE(item);
    // Written straight to the backing item, so the service has no occasion to tell the kernel. If
    // the mount were asked for the facts again, the size 999 from this mark would show in place of
    // 100 and 200.
    ASSERT_EQ(platform::host::cloud::write_mark(item.get(), {true, true, 999}), 0);
  }
  EXPECT_EQ(fs::file_size(file("a.txt")), 100u);
  EXPECT_EQ(fs::file_size(file("b.txt")), 200u);
}

// What the service itself changes shows at once, though the kernel keeps names and facts for long: the item
// and every folder above it are dropped from what it keeps.
TEST_F(CloudFilesMount, ChangesOfTheServiceShowAtOnceAfterAListing) {
  add_placeholder("a.txt", 100, "item-a");
  // On common Linux file systems a folder's link count goes up by one for each folder directly
  // inside it. Making New/Inner therefore adds one to the root, for New, while Inner counts
  // towards New.
  auto links = [&](const fs::path& folder) {
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    return st.st_nlink;
  };
  // Asking for the sizes first puts the old facts in the kernel's keeping. Without this the checks
  // below could pass even if the service dropped nothing.
  for (const auto& entry : fs::directory_iterator(session->folder())) (void)fs::file_size(entry.path());
  auto root_links = links(session->folder());

  platform::PlaceholderUpdate update;
  update.metadata = platform::PlaceholderMetadata{150, {}};
  ASSERT_TRUE(session->files().update_placeholder(file("a.txt"), update).has_value());
  EXPECT_EQ(fs::file_size(file("a.txt")), 150u);

  // The folders on the way are made by the service, in the backing folder.
  add_placeholder("deep.txt", 10, "item-deep", file("New/Inner"));
  EXPECT_EQ(links(session->folder()), root_links + 1);
  EXPECT_EQ(fs::file_size(file("New/Inner/deep.txt")), 10u);
}

// A new item changes the times of the folder that holds it, which the kernel keeps from the listing above.
TEST_F(CloudFilesMount, AFolderShowsItsNewTimesOnceTheServicePutsAnItemInIt) {
  fs::create_directories(file("Box"));
  add_placeholder("old.txt", 10, "item-old", file("Box"));
  // Long ago, so the new item's times cannot be the same.
  timespec long_ago[2] = {{978'307'200, 0}, {978'307'200, 0}};
  // Set in the backing folder, past the mount, and before the listing that follows. The kernel
  // then takes up the old time from that listing, and the assertion below confirms it before the
  // new item is laid.
  ASSERT_EQ(::utimensat(AT_FDCWD, (session->backing() / "Box").c_str(), long_ago, 0), 0);
  for (const auto& entry : fs::directory_iterator(session->folder())) (void)fs::last_write_time(entry.path());
  // Seconds and nanoseconds are both returned, so the comparison with the backing folder also
  // catches a difference smaller than a second.
  auto modified = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  ASSERT_EQ(modified(file("Box")).first, 978'307'200);

  add_placeholder("new.txt", 10, "item-new", file("Box"));
  EXPECT_EQ(modified(file("Box")), modified(session->backing() / "Box"));
}

// Placeholders laid together, more than are laid under one hold of the lock: each shows at once with its logical
// size, the folder that holds them with its new times, and what was there already stays as it was.
TEST_F(CloudFilesMount, PlaceholdersLaidTogetherShowAtOnceAndLeaveWhatIsThere) {
  fs::create_directories(file("Box"));
  add_placeholder("old.txt", 10, "item-old", file("Box"));
  std::ofstream(file("Box/taken.txt")) << "the member's own";
  timespec long_ago[2] = {{978'307'200, 0}, {978'307'200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (session->backing() / "Box").c_str(), long_ago, 0), 0);
  for (const auto& entry : fs::directory_iterator(file("Box"))) (void)fs::file_size(entry.path());
  auto modified = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  ASSERT_EQ(modified(file("Box")).first, 978'307'200);

  // Two full groups and five more, so the work needs at least three holds of the lock and ends
  // with a group that is not full. The two names replaced below must be different items, and the
  // list must be longer than eight.
  constexpr std::size_t kMany = 2 * platform::host::HostCloudFiles::kLaidTogether + 5;
  std::vector<platform::NewPlaceholder> items(kMany);
  for (std::size_t i = 0; i < kMany; ++i) {
    items[i].name = "n" + std::to_string(i) + ".txt";
    items[i].metadata.size = 100 + i;
    items[i].identity = "id-" + std::to_string(i);
    // With this off, a name already in use is refused and not replaced. Item 7 depends on it: the
    // member's file of that name must keep its content and must not become a placeholder.
    items[i].supersede = false;
  }
  items[7].name = "taken.txt";
  // A name with a slash is refused. The two refusals belong to their own entries: the result list
  // keeps one entry per item, in the order given, and the other items are still laid.
  items[kMany - 1].name = "a/b";
  auto made = session->files().create_placeholders(file("Box"), items);
  ASSERT_EQ(made.size(), kMany);

  EXPECT_EQ(modified(file("Box")), modified(session->backing() / "Box"));
  std::set<std::string> listed;
  for (const auto& entry : fs::directory_iterator(file("Box"))) listed.insert(entry.path().filename().string());
  EXPECT_EQ(listed.size(), kMany);  // the old one and the taken one, less the refused name
  // Stops before the last item, whose name was refused, and passes over item 7. Since item i has
  // the size 100 + i, a size given to the wrong name would show: n3.txt must be 103 bytes long.
  for (std::size_t i = 0; i + 1 < kMany; ++i) {
    if (i == 7) continue;
    ASSERT_TRUE(made[i].has_value()) << items[i].name << ": " << made[i].error();
    EXPECT_EQ(fs::file_size(file("Box") / items[i].name), 100 + i) << items[i].name;
  }
  EXPECT_FALSE(made[7].has_value());
  EXPECT_FALSE(made[kMany - 1].has_value());
  std::ifstream taken(file("Box/taken.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "the member's own");
  EXPECT_FALSE(session->files().placeholder_state(file("Box/taken.txt")).placeholder);
  EXPECT_EQ(session->files().identity(file("Box/n3.txt")).value_or(""), "id-3");
  // None of the items has a name starting with a dot, so such a name in the backing folder would
  // be something left behind by the laying itself.
  for (const auto& entry : fs::directory_iterator(session->backing() / "Box"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  EXPECT_EQ(recorder.fetch_count, 0);
}

// The mount enforces no access lists and carries no security labels, and says so: `ls -l` then asks once
// rather than item by item. The member's own attributes pass.
TEST_F(CloudFilesMount, LabelsAndAccessListsAreNotTheMountsOwn) {
  add_placeholder("a.txt", 10, "item-a");
  auto path = file("a.txt");
  char value[64];
  for (const char* name : {"security.selinux", "system.posix_acl_access"}) {
    // Cleared first so that the value checked afterwards comes from this call and not from the one
    // before it.
    errno = 0;
    EXPECT_LT(::lgetxattr(path.c_str(), name, value, sizeof value), 0) << name;
    EXPECT_EQ(errno, EOPNOTSUPP) << name;
  }
  // The length 2 leaves out the closing null byte, so reading the attribute back gives 2 as well.
  // Setting and reading it on a dehydrated item brings no data, as the fetch count at the end
  // confirms.
  EXPECT_EQ(::setxattr(path.c_str(), "user.xdg.comment", "ok", 2, 0), 0);
  EXPECT_EQ(::getxattr(path.c_str(), "user.xdg.comment", value, sizeof value), 2);
  auto ls = session->run({"ls", "-l", session->folder().string()});
  ASSERT_EQ(ls.code, 0) << ls.err;
  EXPECT_NE(ls.out.find("-rw"), std::string::npos) << ls.out;
  EXPECT_EQ(recorder.fetch_count, 0);
}

TEST_F(CloudFilesMount, ReadingFetchesOnceAndLeavesTheFileInSyncWithData) {
  add_placeholder("notes.txt", kText.size(), "item-2");
  auto cat = session->run({"cat", file("notes.txt").string()});
  ASSERT_EQ(cat.code, 0) << cat.err;
  EXPECT_EQ(cat.out, kText);
  // An assertion and not a mere expectation, because the next lines use entry 0, which would not
  // exist if no fetch had come.
  ASSERT_EQ(recorder.fetch_count, 1);
  EXPECT_EQ(recorder.fetches[0].path, file("notes.txt"));
  EXPECT_EQ(recorder.fetches[0].identity, "item-2");
  EXPECT_EQ(recorder.fetches[0].file_size, kText.size());

  auto again = session->run({"cat", file("notes.txt").string()});
  EXPECT_EQ(again.out, kText);
  // The second read is answered from the data already brought. A count of 2 here would mean the
  // first fetch had not been recorded as complete.
  EXPECT_EQ(recorder.fetch_count, 1);
  auto state = session->files().placeholder_state(file("notes.txt"));
  EXPECT_TRUE(state.placeholder);
  EXPECT_TRUE(state.in_sync);
  EXPECT_FALSE(state.partial);
  EXPECT_EQ(state.on_disk_size, kText.size());
}

// The program's own road to its items: in the backing folder, shown as the member's programs see them, and every
// change it makes there seen by them at once.
TEST_F(CloudFilesMount, TheProgramsOwnFolderShowsWhatTheMemberSeesAndTellsTheMountWhatChanged) {
  add_placeholder("far.txt", kText.size(), "item-far");
  add_placeholder("near.txt", kText.size(), "item-near");
  // Leaves one item with its data and one without, so the checks below cover both kinds: far.txt
  // must still be listed with its logical size though its backing file does not hold the data.
  hydrate("near.txt");
  ASSERT_EQ(fs::file_size(file("far.txt")), kText.size());  // both names are the kernel's now
  auto folder = session->files().open_folder(session->folder());
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ((*folder)->path(), session->folder());
  std::map<std::string, std::uint64_t> sizes;
  // A false result means success here, as with an error code, which is why this call and the
  // renames and removals below are wrapped in ASSERT_FALSE.
  ASSERT_FALSE((*folder)->list([&](std::string_view name, const platform::FileInfo& info) {
    sizes[std::string(name)] = info.size;
    return true;
  }));
  EXPECT_EQ(sizes, (std::map<std::string, std::uint64_t>{{"far.txt", kText.size()}, {"near.txt", kText.size()}}));
  EXPECT_EQ((*folder)->open_file("far.txt").error(), std::errc::resource_unavailable_try_again)
      << "its data is on the server, not in the backing file";

  ASSERT_TRUE((*folder)->append("near.txt", "One more line.\n").has_value());
  EXPECT_FALSE(session->files().placeholder_state(file("near.txt")).in_sync) << "what was added is not sent";
  // The added line is 15 bytes with its line break, so the mount must show 41 + 15 = 56. The old
  // size would appear if the append had not told the kernel to drop what it kept.
  EXPECT_EQ(fs::file_size(file("near.txt")), kText.size() + 15);

  auto made = (*folder)->make_folders("Box/Inner");
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(fs::is_directory(file("Box/Inner")));
  // Moves the item while its data is still on the server. Its logical size must go with it, and
  // the name must vanish from the old folder and appear in the new one without a listing in
  // between.
  ASSERT_FALSE((*folder)->rename_no_replace("far.txt", **made, "far.txt"));
  EXPECT_FALSE(fs::exists(file("far.txt")));
  EXPECT_EQ(fs::file_size(file("Box/Inner/far.txt")), kText.size());
  ASSERT_FALSE((*folder)->remove("near.txt"));
  EXPECT_FALSE(fs::exists(file("near.txt")));
  std::ofstream again(file("near.txt"));
  EXPECT_TRUE(again << "mine") << "the name is the member's to make again";
  // The one fetch is that of the hydrate call at the start; moving, appending and removing through
  // this folder asked for no data.
  EXPECT_EQ(recorder.fetch_count, 1);
  EXPECT_EQ(recorder.rename_count + recorder.delete_count, 0) << "nothing went through the mount";
}

// The data's arrival changes nothing the member wrote: the file keeps the time the server gave it, whether the
// fetch brings the data or fails.
TEST_F(CloudFilesMount, FetchingLeavesTheFilesTimes) {
  // The same moment as in add_placeholder, counted differently. There it is 100-nanosecond steps
  // since 1601: 13,354,000,000 seconds, less the 11,644,473,600 between 1601 and 1970, leaves
  // 1,709,526,400. If one of the two is changed, the other must follow.
  constexpr time_t kWritten = 1'709'526'400;  // the placeholders' time
  for (auto fetch : {Recorder::Fetch::transfer, Recorder::Fetch::fail}) {
    recorder.fetch = fetch;
    std::string name = fetch == Recorder::Fetch::transfer ? "fetched.txt" : "failed.txt";
    add_placeholder(name, kText.size(), "item-" + name);
    auto cat = session->run({"cat", file(name).string()});
    EXPECT_EQ(cat.code == 0, fetch == Recorder::Fetch::transfer) << cat.err;
    struct stat st {};
    ASSERT_EQ(::stat(file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kWritten) << name;
    // Looked at on both sides, since the mount could go on showing a kept time after the backing
    // file's own had moved.
    ASSERT_EQ(::stat((session->backing() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kWritten) << name;
  }
}

TEST_F(CloudFilesMount, ConcurrentReadersShareOneFetch) {
  recorder.fetch = Recorder::Fetch::silent;  // the data comes later, from this test
  add_placeholder("shared.txt", kText.size(), "item-3");
  auto first = session->start({"cat", file("shared.txt").string()});
  // Returns once the first reader is blocked on the clock, which means its fetch is under way.
  // Starting the second reader earlier would leave open which of them began the fetch.
  ASSERT_TRUE(clock->await_waiting(1));
  auto second = session->start({"cat", file("shared.txt").string()});
  ASSERT_TRUE(clock->await_waiting(2));
  // Both readers are waiting and still just one request has come, so the second has joined the
  // first one's fetch. The single transfer below must then release them both.
  ASSERT_EQ(recorder.fetch_count, 1);
  CloudRequest request;
  {
    std::lock_guard lock(recorder.mutex);
    request = recorder.fetches.at(0);
  }
  ASSERT_TRUE(session->files().transfer(request, 0, kText).has_value());
  ASSERT_EQ(first->wait(), 0) << first->err();
  ASSERT_EQ(second->wait(), 0) << second->err();
  EXPECT_EQ(first->out(), kText);
  EXPECT_EQ(second->out(), kText);
  EXPECT_EQ(recorder.fetch_count, 1);
}

// A fetch waiting for the network holds up no other program: its requests are answered meanwhile.
TEST_F(CloudFilesMount, OtherProgramsAreServedWhileAFetchWaitsForItsData) {
  add_placeholder("here.txt", kText.size(), "item-h");
  hydrate("here.txt");
  std::binary_semaphore gate(0);
  // Set after here.txt has its data. Were it set earlier, hydrate would wait at the closed gate,
  // and nothing would reach the release further down.
  recorder.held = &gate;
  add_placeholder("far.txt", kText.size(), "item-f");
  auto waiting = session->start({"cat", file("far.txt").string()});
  // The count is 2 because the hydrate call made the first fetch. This polls in real time, as the
  // callback is held by the semaphore and not by the fake clock.
  ASSERT_TRUE(eventually([&] { return recorder.fetch_count == 2; }));
  // The word sh after the script becomes $0, the file $1 and the folder $2. The && makes a failed
  // read end the script with an error before the listing.
  auto other = session->run({"sh", "-c", "cat \"$1\" && ls \"$2\"", "sh", file("here.txt").string(),
                             session->folder().string()});
  EXPECT_EQ(other.code, 0) << other.err;
  EXPECT_EQ(other.out, kText + "far.txt\nhere.txt\n");
  gate.release();
  ASSERT_EQ(waiting->wait(), 0) << waiting->err();
  EXPECT_EQ(waiting->out(), kText);
}

TEST_F(CloudFilesMount, AFetchGoesOnWhileOneReaderIsLeftAndStopsWhenTheLastIsKilled) {
  recorder.fetch = Recorder::Fetch::silent;
  // Three pieces of 1000 bytes, so that one can be sent at each stage: after the first reader is
  // killed, while the second still waits, and after both are gone.
  recorder.content = std::string(3 * 1000, 'x');
  add_placeholder("big.txt", recorder.content.size(), "item-9");
  auto first = session->start({"cat", file("big.txt").string()});
  ASSERT_TRUE(clock->await_waiting(1));
  auto second = session->start({"cat", file("big.txt").string()});
  ASSERT_TRUE(clock->await_waiting(2));
  CloudRequest request;
  {
    std::lock_guard lock(recorder.mutex);
    request = recorder.fetches.at(0);
  }
  auto piece = [&](std::size_t i) {
    return session->files().transfer(request, i * 1000, std::string_view(recorder.content).substr(i * 1000, 1000));
  };
  // Each piece wakes the readers' waits; a wake may come before the mount hears of the kill, so it is repeated.
  auto let_go = [&](ToolProcess& reader) {
    for (int i = 0; i < 200; ++i) {
      clock->notify();
      if (reader.wait(std::chrono::milliseconds(50))) return true;
    }
    return false;
  };

  ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
  ASSERT_TRUE(killed_and_waiting(first->pid()));
  ASSERT_TRUE(piece(0).has_value());
  ASSERT_TRUE(let_go(*first));
  // The fetch was begun for the first reader, who has ended by now. That the piece is accepted
  // shows the fetch belongs to whoever still waits and not to the one who started it.
  ASSERT_TRUE(piece(1).has_value()) << "the other reader still waits for it";

  ASSERT_EQ(::kill(second->pid(), SIGKILL), 0);
  ASSERT_TRUE(killed_and_waiting(second->pid()));
  ASSERT_TRUE(let_go(*second));
  EXPECT_FALSE(piece(2).has_value()) << "no one waits for the data now";
  auto state = session->files().placeholder_state(file("big.txt"));
  EXPECT_TRUE(state.placeholder && state.partial);
  // Two pieces of three, 2000 of 3000 bytes, had been accepted by then. They must not count as
  // data: the item goes back to dehydrated, and its size stays the full 3000.
  EXPECT_FALSE(state.has_data());
  EXPECT_EQ(fs::file_size(file("big.txt")), recorder.content.size());
}

TEST_F(CloudFilesMount, FailedFetchFailsTheReadAndLeavesThePlaceholderDehydrated) {
  recorder.fetch = Recorder::Fetch::fail;
  add_placeholder("broken.txt", kText.size(), "item-4");
  auto cat = session->run({"cat", file("broken.txt").string()});
  EXPECT_NE(cat.code, 0);
  // The text the C library gives for EIO, which is how a program learns that the data could not be
  // brought.
  EXPECT_NE(cat.err.find("Input/output error"), std::string::npos) << cat.err;
  auto state = session->files().placeholder_state(file("broken.txt"));
  EXPECT_TRUE(state.placeholder);
  EXPECT_TRUE(state.partial);
  EXPECT_FALSE(state.has_data());
  // The placeholder keeps its full size after the failure, so a later read has something to ask
  // for again.
  EXPECT_EQ(fs::file_size(file("broken.txt")), kText.size());
}

TEST_F(CloudFilesMount, FetchThatNeverAnswersFailsAfterTheTimeOut) {
  recorder.fetch = Recorder::Fetch::silent;
  add_placeholder("slow.txt", kText.size(), "item-5");
  auto cat = session->start({"cat", file("slow.txt").string()});
  ASSERT_TRUE(clock->await_waiting(1));
  // The reader must already be waiting when the clock is moved. Moved earlier, the wait would
  // count from the later time and nothing would end it. No real minute passes.
  clock->advance(std::chrono::seconds(61));
  ASSERT_EQ(cat->wait(), 1);
  EXPECT_NE(cat->err().find("Input/output error"), std::string::npos);
  EXPECT_TRUE(session->files().placeholder_state(file("slow.txt")).partial);
}

TEST_F(CloudFilesMount, PieceBeyondTheEndIsRefused) {
  recorder.fetch = Recorder::Fetch::silent;
  add_placeholder("short.txt", 4, "item-6");
  auto cat = session->start({"cat", file("short.txt").string()});
  ASSERT_TRUE(clock->await_waiting(1));
  CloudRequest request;
  {
    std::lock_guard lock(recorder.mutex);
    request = recorder.fetches.at(0);
  }
  // Three bytes from offset 2 would end at 5, past the item's 4. The refusal must leave the fetch
  // open, because the proper piece that follows still has to complete it and let the reader
  // finish.
  EXPECT_FALSE(session->files().transfer(request, 2, "abc").has_value());
  ASSERT_TRUE(session->files().transfer(request, 0, "abcd").has_value());
  ASSERT_EQ(cat->wait(), 0);
  EXPECT_EQ(cat->out(), "abcd");
}

TEST_F(CloudFilesMount, WritingClearsTheInSyncMark) {
  add_placeholder("draft.txt", kText.size(), "item-7");
  hydrate("draft.txt");
  // Confirms the mark is set before the write; otherwise the check below would say nothing about
  // what the write did.
  ASSERT_TRUE(session->files().placeholder_state(file("draft.txt")).in_sync);
  {
    int fd = ::open(file("draft.txt").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "more\n", 5), 5);
    ::close(fd);
  }
  auto state = session->files().placeholder_state(file("draft.txt"));
  EXPECT_TRUE(state.placeholder);
  EXPECT_FALSE(state.in_sync);
  EXPECT_EQ(read_file(file("draft.txt")), kText + "more\n");
}

// The changes a watch told of so far, counted on a thread of its own.
class WatchCount {
 public:
  // The thread uses the watch by reference, so the watch must outlive this object. The loop ends
  // when the wait returns false, which the stop request sent by the jthread's destructor has to
  // bring about.
  explicit WatchCount(platform::FolderWatch& watch)
      : waiter_([this, &watch](std::stop_token stop) {
          while (watch.wait(stop)) ++count_;
        }) {}

  // The count once no change has come for a moment.
  int settled() {
    int seen = count_;
    for (int quiet = 0; quiet < 12; ++quiet) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (count_ != seen) {
        seen = count_;
        quiet = 0;
      }
    }
    return seen;
  }

 private:
  std::atomic<int> count_{0};
  // Declared after the count, so the count exists before the thread starts and the thread is
  // stopped and joined before the count is gone.
  std::jthread waiter_;
};

// The member's writes wake the folder's sync; the service filling a placeholder does not, as the member sees the
// same name, size and time before and after it.
TEST_F(CloudFilesMount, TheWatchTellsOfTheMembersWritesButNotOfAFetch) {
  auto watch = session->files().watch(session->folder());
  ASSERT_TRUE(watch.has_value()) << watch.error().sentence;
  // Declared after the watch, so it is destroyed before it and its thread ends while the watch is
  // still there.
  WatchCount changes(**watch);
  struct Case {
    const char* how;
    std::string script;  // run by sh with the file as $1
  };
  // Four different roads to a change: a write at the end, truncation as part of opening, and a new
  // length set to a part of the file or to nothing. A fresh item is used for each, so the in-sync
  // mark starts out set.
  const Case cases[] = {
      {"appended to", "printf more >> \"$1\""},
      {"emptied on opening", ": > \"$1\""},
      {"cut short", "truncate -s 3 \"$1\""},
      {"emptied by its length", "truncate -s 0 \"$1\""},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "draft-" + std::to_string(++n) + ".txt";
    int before = changes.settled();
    add_placeholder(name, kText.size(), "item-w" + std::to_string(n));
    // A new item is a change whoever makes it.
    int laid = changes.settled();
    EXPECT_GT(laid, before) << c.how;
    hydrate(name);
    // The count is the same as before the fetch. Should filling a placeholder be reported, the
    // sync would be woken by its own downloads.
    EXPECT_EQ(changes.settled(), laid) << c.how;
    auto change = session->run({"sh", "-c", c.script, "sh", file(name).string()});
    ASSERT_EQ(change.code, 0) << change.err;
    EXPECT_GT(changes.settled(), laid) << c.how;
    EXPECT_FALSE(session->files().placeholder_state(file(name)).in_sync) << c.how;
  }
}

TEST_F(CloudFilesMount, IdentitySurvivesARenameInsideTheMount) {
  add_placeholder("old name.txt", kText.size(), "item-8");
  fs::create_directory(file("Archive"));
  // Both names are on the same mount, so mv can rename and need not copy. A copy would have read
  // the data, and the item at the new name would not still be partial, as the last check wants.
  auto mv = session->run({"mv", file("old name.txt").string(), file("Archive/new name.txt").string()});
  ASSERT_EQ(mv.code, 0) << mv.err;
  ASSERT_EQ(recorder.rename_count, 1);
  EXPECT_EQ(recorder.renames[0].path, file("old name.txt"));
  EXPECT_EQ(recorder.rename_targets[0], file("Archive/new name.txt"));
  auto id = session->files().identity(file("Archive/new name.txt"));
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(*id, "item-8");
  EXPECT_TRUE(session->files().placeholder_state(file("Archive/new name.txt")).partial);
}

TEST_F(CloudFilesMount, RemovingCallsTheDeleteCallbackFirst) {
  add_placeholder("gone.txt", kText.size(), "item-9");
  // Started and not simply run, because the process number is needed afterwards: the request must
  // name rm itself as the process that asked.
  auto rm = session->start({"rm", file("gone.txt").string()});
  ASSERT_EQ(rm->wait(), 0) << rm->err();
  ASSERT_EQ(recorder.delete_count, 1);
  EXPECT_EQ(recorder.deletes[0].path, file("gone.txt"));
  EXPECT_EQ(recorder.deletes[0].identity, "item-9");
  EXPECT_EQ(recorder.deletes[0].process_id, static_cast<std::uint32_t>(rm->pid()));
  EXPECT_FALSE(fs::exists(file("gone.txt")));
  EXPECT_EQ(recorder.fetch_count, 0);
}

TEST_F(CloudFilesMount, RefusedDeleteLeavesTheFile) {
  recorder.ack = Recorder::Ack::refuse;
  add_placeholder("kept.txt", kText.size(), "item-10");
  auto rm = session->run({"rm", file("kept.txt").string()});
  EXPECT_NE(rm.code, 0);
  EXPECT_EQ(recorder.delete_count, 1);
  EXPECT_TRUE(session->files().placeholder_state(file("kept.txt")).placeholder);
}

TEST_F(CloudFilesMount, UnacknowledgedDeleteLeavesTheFile) {
  recorder.ack = Recorder::Ack::silent;
  add_placeholder("kept.txt", kText.size(), "item-11");
  auto rm = session->start({"rm", file("kept.txt").string()});
  ASSERT_TRUE(clock->await_waiting(1));
  // Passing the time-out without an answer must count as a refusal: rm fails, and the item is kept
  // both in its state and in the listing.
  clock->advance(std::chrono::seconds(61));
  EXPECT_NE(rm->wait(), 0);
  EXPECT_TRUE(session->files().placeholder_state(file("kept.txt")).placeholder);
  auto ls = session->run({"ls", session->folder().string()});
  EXPECT_NE(ls.out.find("kept.txt"), std::string::npos);
}

TEST_F(CloudFilesMount, DehydratingFreesTheDataAndKeepsTheSize) {
  add_placeholder("big.txt", kText.size(), "item-12");
  hydrate("big.txt");
  // The kernel tells of the reader's close a moment after the reader ended; until then the file is in use.
  ASSERT_TRUE(eventually([&] { return session->files().dehydrate_placeholder(file("big.txt")).has_value(); }));
  auto state = session->files().placeholder_state(file("big.txt"));
  EXPECT_TRUE(state.partial);
  EXPECT_FALSE(state.has_data());
  // The data is really gone from the backing file, which is empty, while the mount still shows 41
  // bytes. The logical size therefore cannot be taken from the backing file's length.
  EXPECT_EQ(fs::file_size(session->backing() / "big.txt"), 0u);
  EXPECT_EQ(fs::file_size(file("big.txt")), kText.size());
  // The next read asks for the data again.
  hydrate("big.txt");
  EXPECT_EQ(recorder.fetch_count, 2);
}

TEST_F(CloudFilesMount, DehydratingAFileWithUnsentChangesIsRefused) {
  add_placeholder("changed.txt", kText.size(), "item-13");
  hydrate("changed.txt");
  {
    int fd = ::open(file("changed.txt").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "mine", 4), 4);
    ::close(fd);
  }
  // The four bytes exist nowhere else, as the write cleared the in-sync mark. Freeing them would
  // lose the member's work, so the data must still be there after the refusal.
  EXPECT_FALSE(session->files().dehydrate_placeholder(file("changed.txt")).has_value());
  EXPECT_EQ(read_file(file("changed.txt")), "mine");
  EXPECT_TRUE(session->files().placeholder_state(file("changed.txt")).has_data());
}

TEST_F(CloudFilesMount, DehydratingAFileHeldOpenIsRefused) {
  add_placeholder("open.txt", kText.size(), "item-17");
  int fd = ::open(file("open.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(session->files().dehydrate_placeholder(file("open.txt")).has_value());
  char buffer[64] = {};
  // The 41 bytes leave the rest of the 64-byte buffer zero, so the buffer can be turned into a
  // string below without giving its length.
  EXPECT_EQ(::read(fd, buffer, sizeof buffer), static_cast<ssize_t>(kText.size()));
  ::close(fd);
  EXPECT_EQ(std::string(buffer), kText);
}

TEST_F(CloudFilesMount, LinksInTheBackingFolderNeverLeadOutOfIt) {
  auto backing = session->backing();
  // Made straight in the backing folder. One link stands in the middle of the path that is read
  // and the other at its end, as the two are met at different points when a path is resolved.
  fs::create_directory_symlink("/etc", backing / "outside");
  fs::create_symlink("/etc/hostname", backing / "host");
  auto through_folder = session->run({"cat", file("outside/hostname").string()});
  EXPECT_NE(through_folder.code, 0);
  auto through_file = session->run({"cat", file("host").string()});
  EXPECT_NE(through_file.code, 0);
  EXPECT_FALSE(session->files().placeholder_state(file("outside/hostname")).placeholder);
}

TEST_F(CloudFilesMount, PlaceholderNamesThatCouldLeaveTheirFolderAreRefused) {
  // The length 8 keeps the null byte and what follows it in the name; built from the plain
  // literal, the string would stop at \"nul\" and be an ordinary name.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", std::string("nul\0name", 8)}) {
    platform::NewPlaceholder item;
    item.name = name;
    EXPECT_FALSE(session->files().create_placeholder(session->folder(), item).has_value()) << name;
  }
  platform::NewPlaceholder outside;
  outside.name = "y";
  // Here the item's name is plain and the folder is at fault: its path climbs out with \"..\" and
  // must be refused as well.
  EXPECT_FALSE(session->files().create_placeholder(session->folder() / ".." / "x", outside).has_value());
  // A default-made iterator stands for the end, so equality means the backing folder is empty: the
  // refused calls left nothing behind.
  EXPECT_EQ(fs::directory_iterator(session->backing()), fs::directory_iterator());
}

// The program ends while a program still holds a file open through the folder: the folder is let go at once, and
// that file is served with what it needs until it is closed.
TEST_F(CloudFilesMount, AFileHeldOpenWhenTheServiceEndsIsServedUntilClosed) {
  add_placeholder("held.txt", kText.size(), "item-18");
  ASSERT_EQ(::setxattr(file("held.txt").c_str(), "user.xdg.comment", "ok", 2, 0), 0);
  int fd = ::open(file("held.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The open descriptor is kept across this. After it the folder's path no longer leads to the
  // mount, so the attribute and the data below can be reached through the descriptor alone.
  session->restart();
  EXPECT_FALSE(CloudMountSession::mounted(session->folder()));
  char value[8] = {};
  EXPECT_EQ(::fgetxattr(fd, "user.xdg.comment", value, sizeof value), 2) << std::strerror(errno);
  char buffer[64] = {};
  EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), static_cast<ssize_t>(kText.size()));
  EXPECT_EQ(::close(fd), 0);
}

TEST_F(CloudFilesMount, RegisteredRootIsListedInTheNextRun) {
  session->restart();
  EXPECT_FALSE(CloudMountSession::mounted(session->folder()));
  auto roots = session->files().current_sync_roots();
  ASSERT_TRUE(roots.has_value()) << roots.error();
  // Asserted before entry 0 is used. After the restart this test has registered and connected
  // nothing, so the entry must come from what the earlier run saved.
  ASSERT_EQ(roots->size(), 1u);
  EXPECT_EQ((*roots)[0].id, session->root_id());
  EXPECT_EQ((*roots)[0].folder, session->folder());
  EXPECT_EQ((*roots)[0].display_name, "dovrik - Plans");
  EXPECT_EQ((*roots)[0].version, "0.14.41");
}

TEST_F(CloudFilesMount, UnregisteringUnmountsAndLeavesTheItemsInTheFolder) {
  add_placeholder("left.txt", kText.size(), "item-14");
  ASSERT_TRUE(session->files().unregister_sync_root(session->root_id()).has_value());
  // From here on file() names an item in the folder itself, with no mount over it, which is how
  // the placeholder's state is read below.
  EXPECT_FALSE(CloudMountSession::mounted(session->folder()));
  auto roots = session->files().current_sync_roots();
  ASSERT_TRUE(roots.has_value());
  EXPECT_TRUE(roots->empty());
  // An ordinary folder again, whose dehydrated placeholder still says so.
  auto state = session->files().placeholder_state(file("left.txt"));
  EXPECT_TRUE(state.placeholder);
  EXPECT_FALSE(state.has_data());
}

TEST_F(CloudFilesMount, UnregisteringAfterARestartUsesTheSavedList) {
  add_placeholder("kept.txt", kText.size(), "item-15");
  session->restart();
  // The root is not connected in this run, so unregistering has to manage without a live mount to
  // take down. The item must outlast it, while the saved list ends up empty.
  ASSERT_TRUE(session->files().unregister_sync_root(session->root_id()).has_value());
  EXPECT_TRUE(fs::exists(file("kept.txt")));
  EXPECT_TRUE(session->files().current_sync_roots()->empty());
}

TEST_F(CloudFilesMount, ConnectingAgainAfterARestartShowsTheSameItems) {
  add_placeholder("again.txt", kText.size(), "item-16");
  session->restart();
  // The callbacks are built again because they hold a reference to a files object, and must refer
  // to the one in use after the restart.
  auto key = session->files().connect_sync_root(session->folder(), recorder.callbacks(session->files()));
  ASSERT_TRUE(key.has_value()) << key.error();
  auto cat = session->run({"cat", file("again.txt").string()});
  EXPECT_EQ(cat.out, kText);
}

TEST(CloudFilesStore, PathsFromOutsideAreTakenPartByPart) {
  using platform::host::cloud::plain_parts;
  // Leading, doubled and trailing slashes give no empty parts. A \".\" or \"..\" part, or a null
  // byte, makes the whole path be refused and not tidied up, so \"a/../b\" does not become \"b\".
  EXPECT_EQ(plain_parts("/a//b/"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(plain_parts("a/../b").has_value());
  EXPECT_FALSE(plain_parts("./a").has_value());
  EXPECT_FALSE(plain_parts(std::string("a\0b", 3)).has_value());
  // A backslash is an ordinary character in a Linux file name, so a\\..\\b is one part with an odd
  // name and climbs nowhere.
  EXPECT_EQ(plain_parts("a\\..\\b"), (std::vector<std::string>{"a\\..\\b"}));
}

}  // namespace
}  // namespace dovrik::testing
