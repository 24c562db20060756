// Packing and unpacking in the real program, killed midway as the system or the member may end it at any moment.
#include <gtest/gtest.h>
#include <signal.h>

#include <random>

#include "base/json.h"
#include "platform/host/programs.h"
#include "support/act_through_server.h"
#include "support/fake_server.h"
#include "support/folder_snapshot.h"
#include "support/program_process.h"
#include "support/temp_home.h"
#include "support/zip_fixture.h"
#include "test_paths.h"

namespace dovrik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ProgramProcess;
using testing::eventually;

class PackProgram : public ::testing::Test {
 protected:
  PackProgram() {
    fs::create_directories(home.path() / "Docs");
    base::Json settings = *base::parse_json_strict(
        R"({"schema":1,"enabled":true,"never_apps":[],"machine":"7d9c2b0e-4a51-4c8e-9f0a-2b6d1e3c5a77"})");
    settings["folders"] = base::Json::array({(home.path() / "Docs").string()});
    settings["pairing"] = {{"token", "dk_test"}, {"api", server.base()}, {"user", "ana"}};
    home.write(".config/com.dovrik.desktop/computer.json", settings.dump());
  }
  void queue_pack(const std::string& call_id) {
    testing::queue_act(server, testing::with_call_id(testing::act_of("ComputerCopy", {{"from", "~/Docs/proj"},
                                                                                     {"to", "~/Docs/proj.zip"}}),
                                                     call_id));
  }
  // Waits for the program's first poll, answering any that a killed run left held, so the act goes to it. A poll
  // the killed run sent that reached the server only after its kill would take the act to no one.
  void await_fresh_poll(ProgramProcess& program) {
    server.forget_requests();
    server.release_polls();
    ASSERT_TRUE(server.await_requests("GET", "/api/executor/acts", 1, 30s)) << program.error_output();
    ASSERT_TRUE(server.await_held_polls(1, 30s));
  }
  // The result the program posted for the act, once it did.
  std::optional<base::Json> result_of(const std::string& call_id) {
    auto body = testing::await_act_reply(server, call_id, 60s);
    if (!body) return std::nullopt;
    return (*body)["result"];
  }

  testing::FakeServer server;
  testing::TempHome home;
};

TEST_F(PackProgram, AKillMidwayLeavesNoHalfArchiveAndTheNextRunPacksAgain) {
  // Bytes that do not compress, so that the packing is still under way when the kill comes.
  std::mt19937_64 random(7);
  std::string block(1 << 20, '\0');
  for (int i = 0; i < 48; ++i) {
    for (char& c : block) c = static_cast<char>(random());
    home.write("Docs/proj/part" + std::to_string(i) + ".bin", block);
  }
  const fs::path archive = home.path() / "Docs/proj.zip";
  auto begun = [&] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(home.path() / "Docs", error))
      if (entry.path().filename() != "proj" && entry.is_regular_file(error) && entry.file_size(error) > 0)
        return true;
    return false;
  };
  {
    ProgramProcess killed(DOVRIK_BINARY, home.path(), {});
    queue_pack("first");
    ASSERT_TRUE(eventually(begun, 30s)) << killed.error_output();
    killed.signal(SIGKILL);
    killed.wait();
  }
  server.release_polls();  // the poll the killed run left waiting takes no act
  EXPECT_FALSE(fs::exists(archive)) << "a half archive stands under its name";

  ProgramProcess next(DOVRIK_BINARY, home.path(), {});
  // The next start takes away what the kill left: only the packed folder stays.
  EXPECT_TRUE(eventually([&] {
    return std::distance(fs::directory_iterator(home.path() / "Docs"), fs::directory_iterator()) == 1;
  })) << next.error_output();
  await_fresh_poll(next);
  queue_pack("again");
  auto result = result_of("again");
  ASSERT_TRUE(result.has_value()) << next.error_output();
  EXPECT_EQ((*result)["receipt"], "Packed proj into ~/Docs/proj.zip (48 files). What was packed is as it was.");
  platform::host::SpawnPrograms programs;
  auto test = platform::run_to_end(programs, "/usr/bin/unzip", {"-tq", archive.string()});
  ASSERT_TRUE(test.has_value());
  EXPECT_EQ(test->exit_code, 0) << test->output;
  next.signal(SIGTERM);
  EXPECT_EQ(next.wait(), 0) << next.error_output();
}

constexpr int kFolders = 4;
constexpr int kFilesEach = 16;
constexpr std::uintmax_t kMiB = 1 << 20;

// A folder's snapshot with each file's content told by its length and hash, short enough to print when it differs.
std::map<std::string, std::string> summary(std::map<std::string, std::string> snapshot) {
  for (auto& [name, content] : snapshot)
    if (content != "folder")
      content = std::to_string(content.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(content));
  return snapshot;
}

class UnpackProgram : public PackProgram {
 protected:
  UnpackProgram() {
    // Bytes that do not compress, in folders of their own and one empty folder, so that the unpacking is still
    // under way when a kill comes and makes folders before it makes files.
    std::mt19937_64 random(11);
    std::vector<testing::ZipEntrySpec> entries;
    entries.push_back({.name = "empty/"});
    expected["empty"] = "folder";
    for (int f = 0; f < kFolders; ++f) {
      const std::string folder = "part" + std::to_string(f);
      entries.push_back({.name = folder + "/"});
      expected[folder] = "folder";
      for (int i = 0; i < kFilesEach; ++i) {
        std::string block(kMiB, '\0');
        for (char& c : block) c = static_cast<char>(random());
        const std::string name = folder + "/" + std::to_string(i) + ".bin";
        entries.push_back({.name = name, .data = block});
        expected[name] = block;
      }
    }
    testing::write_zip(docs / "proj.zip", entries);
    expected = summary(std::move(expected));
  }

  void queue_unpack(const std::string& call_id) {
    testing::queue_act(server, testing::with_call_id(testing::act_of("ComputerCopy", {{"from", "~/Docs/proj.zip"},
                                                                                     {"to", "~/Docs/proj"}}),
                                                     call_id));
  }

  // What stands in Docs beside the archive: its names, and the entries and bytes of the files under them.
  struct Made {
    std::vector<std::string> names;
    std::size_t inside = 0;
    std::uintmax_t bytes = 0;
  };
  Made made() const {
    Made out;
    std::error_code error;
    for (fs::directory_iterator it(docs, error), end; !error && it != end; it.increment(error)) {
      if (it->path().filename() == "proj.zip") continue;
      out.names.push_back(it->path().filename().string());
      std::error_code walk;
      for (fs::recursive_directory_iterator file(it->path(), walk), done; !walk && file != done;
           file.increment(walk)) {
        ++out.inside;
        if (std::error_code kind; file->is_regular_file(kind)) out.bytes += file->file_size(kind);
      }
    }
    return out;
  }

  const fs::path docs = home.path() / "Docs";
  std::map<std::string, std::string> expected;  // the unpacked folder, whole
};

TEST_F(UnpackProgram, AKillAtAnyMomentLeavesTheFolderAbsentOrWholeAndTheNextStartClearsTheRest) {
  // The moments, by what the unpacking has made so far in its new folder: a first entry, then bytes of its files.
  const std::vector<std::uintmax_t> moments = {0, 1 * kMiB, 16 * kMiB, 40 * kMiB};
  int round = 0;
  int midway = 0;  // kills that left the unpacking's hidden work for the next start
  for (std::uintmax_t moment : moments) {
    SCOPED_TRACE("killed once " + std::to_string(moment) + " bytes were made");
    {
      ProgramProcess killed(DOVRIK_BINARY, home.path(), {});
      // The start takes away what the kill before left: nothing but the archive stands, or the folder whole.
      ASSERT_TRUE(eventually([&] { return made().names.empty(); }, 30s))
          << ::testing::PrintToString(made().names) << killed.error_output();
      await_fresh_poll(killed);
      queue_unpack("kill-" + std::to_string(round++));
      ASSERT_TRUE(eventually(
          [&] {
            Made now = made();
            if (now.inside == 0 || now.bytes < moment) return false;
            killed.signal(SIGKILL);
            return true;
          },
          60s))
          << killed.error_output();
      killed.wait();
    }
    for (const std::string& name : made().names) midway += name != "proj";
    // Under its final name the folder is whole or absent; a whole one is the member's, and the next round's act
    // needs its place.
    if (fs::exists(docs / "proj")) {
      ASSERT_EQ(summary(testing::folder_snapshot(docs / "proj")), expected)
          << "a half-made folder stands under its name";
      fs::remove_all(docs / "proj");
    }
  }

  EXPECT_GT(midway, 0) << "no kill came while the unpacking was under way";

  // The next start takes away what the last kill left, and the same act sent again unpacks to the folder it names.
  ProgramProcess next(DOVRIK_BINARY, home.path(), {});
  ASSERT_TRUE(eventually([&] { return made().names.empty(); }, 30s))
      << ::testing::PrintToString(made().names) << next.error_output();
  await_fresh_poll(next);
  queue_unpack("again");
  auto result = result_of("again");
  ASSERT_TRUE(result.has_value()) << next.error_output();
  EXPECT_EQ((*result)["receipt"],
            "Unpacked proj.zip to ~/Docs/proj/ (64 files, 64.0 MB). The archive is as it was.");
  EXPECT_EQ(made().names, std::vector<std::string>{"proj"});
  EXPECT_EQ(summary(testing::folder_snapshot(docs / "proj")), expected);
  next.signal(SIGTERM);
  EXPECT_EQ(next.wait(), 0) << next.error_output();
}

}  // namespace
}  // namespace dovrik
