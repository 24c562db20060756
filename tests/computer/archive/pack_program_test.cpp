// Packing in the real program, killed midway as the system or the member may end it at any moment.
#include <gtest/gtest.h>
#include <signal.h>

#include <random>

#include "base/json.h"
#include "platform/host/programs.h"
#include "support/act_through_server.h"
#include "support/fake_server.h"
#include "support/program_process.h"
#include "support/temp_home.h"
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
    base::Json act = {{"call_id", call_id},
                      {"nonce", "n-" + call_id},
                      {"name", "ComputerCopy"},
                      {"arguments", {{"from", "~/Docs/proj"}, {"to", "~/Docs/proj.zip"}}}};
    testing::queue_act(server, act);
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
  // A poll the killed run sent that reached the server only after the release above would take the act to no
  // one: every poll held now is answered, and the act goes to the next run's fresh one.
  server.forget_requests();
  server.release_polls();
  ASSERT_TRUE(server.await_requests("GET", "/api/executor/acts", 1, 30s)) << next.error_output();
  ASSERT_TRUE(server.await_held_polls(1, 30s));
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

}  // namespace
}  // namespace dovrik
