/*
 * Opens the computer's settings from a real temporary home and checks what ends up in memory and
 * on the disk. Calling start() again on the same home acts as a restart, so a second object shows
 * what the first one really saved. The tests cover the first start, damaged or old files, the
 * choice of data folder, saves from several threads, the order of disk steps and a write that
 * fails.
 */
#include "computer/computer.h"
#include "computer/services.h"
#include "computer/settings_changes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "base/clock.h"
#include "computer/files_for_good/trashed_records.h"
#include "computer/signoffs/accept_signoff.h"
#include "support/faulty_file_writes.h"
#include "support/temp_home.h"
#include "startup/services.h"

namespace dovrik::computer {
namespace {

// A save puts a new file in place by renaming, which changes the inode, so an unchanged inode
// means no save took place. A path that cannot be read gives 0.
ino_t inode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ComputerStart : public ::testing::Test {
 protected:
  testing::TempHome home;
  base::FakeClock clock;
  std::shared_ptr<Computer> start() { return open_computer(home.platform, clock); }
  std::string file() { return testing::read_file(home.settings_file()); }
};

TEST_F(ComputerStart, FirstStartWritesTheDefaultsOnceWithANewMachine) {
  auto c = start();
  EXPECT_EQ(c->settings_file(), home.settings_file());
  std::string text = file();
  std::smatch m;
  // The machine id is new for each home, so it is captured here and put into the expected text
  // below.
  ASSERT_TRUE(std::regex_search(text, m, std::regex("\"machine\": \"([0-9a-f-]{36})\"")));
  EXPECT_EQ(text, "{\n  \"schema\": 1,\n  \"enabled\": false,\n  \"folders\": [],\n  \"never_apps\": [],\n"
                  "  \"pairing\": null,\n  \"machine\": \"" + m[1].str() +
                      "\",\n  \"finder_off\": false,\n  \"servers\": [],\n  \"coding\": [],\n  \"coding_full\": []\n}");
  EXPECT_FALSE(c->is_switched_on());

  ino_t before = inode_of(home.settings_file());
  auto again = start();
  EXPECT_EQ(inode_of(home.settings_file()), before) << "a second start must not write";
  EXPECT_EQ(again->config_snapshot().machine, m[1].str());
}

TEST_F(ComputerStart, SchemaIsMadeOneAndAnExistingMachineKept) {
  struct Case {
    std::string text;
    bool keeps_machine;
  } cases[] = {
      {R"({"machine":"m-1"})", true},
      {R"({"schema":0,"machine":"m-1"})", true},
      {R"({"schema":2})", false},
  };
  for (const auto& c : cases) {
    home.write(".config/com.dovrik.desktop/computer.json", c.text);
    auto computer = start();
    Config cfg = computer->config_snapshot();
    EXPECT_EQ(cfg.schema, 1u) << c.text;
    EXPECT_EQ(cfg.machine == "m-1", c.keeps_machine) << c.text;
    EXPECT_EQ(cfg.machine.size(), c.keeps_machine ? 3u : 36u);
    // The corrected settings must be written back, not only held in memory.
    EXPECT_NE(file(), c.text);
  }
}

TEST_F(ComputerStart, ADamagedFileIsKeptBesideAndTheDefaultsServe) {
  // These include an empty file, a byte order mark, a number with a fraction, a repeated key and a
  // pairing without its user. The last text nests 1 object and 127 arrays, 128 levels, which is
  // one too deep.
  for (std::string damaged : std::vector<std::string>{"", "  ", "null", "{\"enabled\": tr", "\xEF\xBB\xBF{}", "{} x",
                              "{\"schema\":1.0}", "{\"schema\":\"1\"}", "{\"a\":1,\"a\":1}",
                              "{\"pairing\":{\"token\":\"t\",\"api\":\"a\"}}",
                              "{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}"}) {
    home.write(".config/com.dovrik.desktop/computer.json", damaged);
    auto c = start();
    Config cfg = c->config_snapshot();
    EXPECT_FALSE(cfg.enabled);
    EXPECT_FALSE(cfg.pairing.has_value());
    EXPECT_EQ(cfg.machine.size(), 36u);
    // The damaged text is kept byte for byte. Each round expects its own text here, so a newer
    // damaged file replaces the copy of an earlier one.
    EXPECT_EQ(testing::read_file(home.data_folder() / "computer.json.bad"), damaged);
    EXPECT_NE(file().find("\"schema\": 1"), std::string::npos);
  }
}

TEST_F(ComputerStart, ClearTokenIsProtectedAtTheNextSave) {
  home.write(".config/com.dovrik.desktop/computer.json",
             R"({"schema":1,"machine":"m","pairing":{"token":"clear-secret","api":"https://x","user":"u"}})");
  auto c = start();
  EXPECT_EQ(c->config_snapshot().pairing->token, "clear-secret");
  // Switching off saves even when the switch is already off, which makes it a simple way to force
  // a save.
  switch_off(*c);
  EXPECT_EQ(file().find("clear-secret"), std::string::npos);
  auto again = start();
  EXPECT_EQ(again->config_snapshot().pairing->token, "clear-secret");
}

TEST_F(ComputerStart, DataFolderFallsBackToTheHomeFolder) {
  // Without the roaming folder, the data goes to ".dovrik" in the home folder. Without a profile
  // path as well, the home folder becomes the root.
  home.folders->roaming.reset();
  auto c = start();
  EXPECT_EQ(c->settings_file(), home.path() / ".dovrik" / "computer.json");
  EXPECT_TRUE(std::filesystem::exists(c->settings_file()));
  home.folders->profile_path.reset();
  EXPECT_EQ(data_folder(*home.folders), std::filesystem::path("/.dovrik"));
  EXPECT_EQ(home_folder(*home.folders), std::filesystem::path("/"));
}

TEST_F(ComputerStart, ConcurrentSavesLeaveTheNewestText) {
  auto c = start();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Each thread uses its own range of ports, t * 100 to t * 100 + 24, so all 8 * 25 = 200
      // addresses differ and none is lost as a duplicate.
      for (int i = 0; i < 25; ++i) add_server(*c, "http://127.0.0.1:" + std::to_string(t * 100 + i));
    });
  for (auto& t : threads) t.join();
  auto again = start();
  // If a save holding older settings finished last, the file would lack addresses that memory has,
  // and this comparison would fail.
  EXPECT_EQ(again->config_snapshot(), c->config_snapshot());
  EXPECT_EQ(c->config_snapshot().servers.size(), 200u);
}

TEST_F(ComputerStart, EachOwnFileIsOnTheDiskBeforeItsRenameAndItsNewNameAfter) {
  auto writes = std::make_shared<testing::FaultyFileWrites>();
  platform::Platform platform = home.platform;
  // The recording writer must be in place before the computer is opened, because the computer does
  // its file work through the platform it is given.
  platform.writes = writes;
  auto c = open_computer(platform, clock);
  const std::string data = std::filesystem::canonical(home.settings_file().parent_path()).string();
  struct Case {
    std::string file;
    std::function<void()> write;
  } cases[] = {
      {"computer.json", [&] { switch_on(*c, home.path().string()); }},
      {"trashed.json", [&] { ASSERT_TRUE(files_for_good::write_trashed_records(*c, {{"~/a.txt", "/bin/a.txt"}})); }},
      {"used-signoffs.json", [&] { ASSERT_TRUE(startup::make_services(*c).used_signoffs->take("s1")); }},
  };
  for (const auto& one : cases) {
    // Opening the computer and the earlier cases have already recorded steps, so only those added
    // by this write are compared.
    const std::size_t before = writes->steps().size();
    one.write();
    auto steps = writes->steps();
    steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(before));
    const std::string sibling = data + "/." + one.file + ".dovrik";
    // The content is flushed before the rename, so that a crash cannot leave the final name on an
    // incomplete file. The folder is flushed afterwards, so that the new name itself survives.
    EXPECT_EQ(steps, (std::vector<std::string>{"flush " + sibling,
                                               "rename " + sibling + " over " + data + "/" + one.file,
                                               "flush folder " + data}))
        << one.file;
  }
}

TEST_F(ComputerStart, AFailedWriteKeepsTheChangeInMemory) {
  auto c = start();
  std::filesystem::remove(home.settings_file());
  std::filesystem::create_directory(home.settings_file());  // a folder where the file should be
  add_folder(*c, "/x");
  EXPECT_EQ(c->config_snapshot().folders, std::vector<std::string>{"/x"});
  // The change is announced even though the save failed, since the settings in memory did change.
  EXPECT_TRUE(c->settings_changed().try_take());
  std::filesystem::remove(home.settings_file());
  // A save writes the whole settings, so this one also brings the folder that the failed write
  // left out.
  switch_off(*c);
  EXPECT_NE(file().find("\"/x\""), std::string::npos);
}

}  // namespace
}  // namespace dovrik::computer
