// The program installed by scripts/install into a prefix of the test's own, started from there as the member would,
// and taken back by scripts/uninstall.
#include <gtest/gtest.h>
#include <signal.h>

#include "base/json.h"
#include "context/site.h"
#include "support/fake_server.h"
#include "support/line_client.h"
#include "support/pdf_maker.h"
#include "support/program_process.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace dovrik {
namespace {

namespace fs = std::filesystem;
using testing::ProgramProcess;
using namespace std::chrono_literals;

constexpr const char* kElsewhere = "/elsewhere/build/dovrik";

// The files the build lays for the program to find beside itself: its modules, the web processes' part, the key
// program and the hands.
std::vector<fs::path> beside_the_program(const fs::path& build) {
  std::vector<fs::path> found{"dovrik", "dovrik-key"};
  for (const auto& e : fs::directory_iterator(build))
    if (e.path().extension() == ".so") found.push_back(e.path().filename());
  for (const auto& e : fs::directory_iterator(build / "web-extensions"))
    found.push_back(fs::relative(e.path(), build));
  for (const auto& e : fs::recursive_directory_iterator(build / "hands"))
    if (e.is_regular_file()) found.push_back(fs::relative(e.path(), build));
  return found;
}

// Every file and link under `folder`, relative to it.
std::vector<fs::path> files_under(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (!e.is_directory()) found.push_back(fs::relative(e.path(), folder));
  return found;
}

// The answer posted for the act `call`, waiting at most a minute; none when it did not come.
std::optional<base::Json> answer_of(const testing::FakeServer& server, const std::string& call) {
  const std::string path = "/api/executor/acts/" + call;
  std::optional<base::Json> answer;
  testing::eventually(
      [&] {
        for (const auto& r : server.requests_to("POST", path))
          if (auto parsed = base::parse_json_strict(r.body); parsed && r.path == path) answer = *parsed;
        return answer.has_value();
      },
      std::chrono::seconds(60));
  return answer;
}

std::string exec_line(const fs::path& entry) {
  std::string text = testing::read_file(entry);
  auto at = text.find("\nExec=");
  if (at == std::string::npos) return {};
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST(InstalledProgram, StartsFromItsPrefixFindsWhatItLoadsNamesItselfInItsEntriesAndUninstallsWhole) {
  testing::TempHome home;
  const fs::path build = fs::path(DOVRIK_BINARY).parent_path();
  const fs::path prefix = home.path() / "prefix";
  const fs::path applications = home.path() / ".local/share/applications";
  const fs::path program_entry = applications / "com.dovrik.desktop.desktop";
  const fs::path send_to_entry = applications / "com.dovrik.desktop.SendTo.desktop";
  const fs::path send_to_flag = home.data_folder() / "share/sendto-laid";
  const fs::path login_entry = home.path() / ".config/autostart/com.dovrik.desktop.desktop";
  // What a copy in a build folder laid before: its deep links, its Send To entry, and start at login switched on.
  home.write(".local/share/applications/com.dovrik.desktop.desktop",
             "[Desktop Entry]\nType=Application\nName=dovrik\nExec=\"" + std::string(kElsewhere) + "\" %u\n");
  home.write(".local/share/applications/com.dovrik.desktop.SendTo.desktop",
             "[Desktop Entry]\nType=Application\nName=dovrik\nExec=\"" + std::string(kElsewhere) + "\" --share %F\n");
  home.write(".config/com.dovrik.desktop/share/sendto-laid", "");
  home.write(".config/autostart/com.dovrik.desktop.desktop",
             "[Desktop Entry]\nType=Application\nName=dovrik\nExec=\"" + std::string(kElsewhere) +
                 "\" \"--hidden\"\nTerminal=false\n");

  ProgramProcess install(DOVRIK_SOURCE_DIR "/scripts/install", home.path(), {"--as-built", "--prefix", prefix.string()},
                         ProgramProcess::Errors::file, {"BUILD_DIR=" + build.string()});
  ASSERT_EQ(install.wait(60s), 0) << install.error_output();
  const fs::path folder = fs::canonical(prefix) / "lib" / "dovrik";
  const std::string program = (folder / "dovrik").string();
  EXPECT_EQ(fs::read_symlink(prefix / "bin" / "dovrik"), "../lib/dovrik/dovrik");
  for (const fs::path& file : beside_the_program(build)) EXPECT_TRUE(fs::exists(folder / file)) << file;
  // The other copy's entries give way; start at login stays on and starts the installed program.
  EXPECT_FALSE(fs::exists(program_entry));
  EXPECT_FALSE(fs::exists(send_to_entry));
  EXPECT_FALSE(fs::exists(send_to_flag));
  EXPECT_EQ(exec_line(login_entry), "Exec=\"" + program + "\" \"--hidden\"");

  // Started from the prefix, paired: a look loads the pictures module and a PDF read the PDF module.
  testing::FakeServer server;
  home.write("Docs/form.pdf", testing::form_pdf());
  home.write(".config/com.dovrik.desktop/computer.json",
             R"({"schema":1,"enabled":true,"folders":[")" + (home.path() / "Docs").string() +
                 R"("],"never_apps":[],"pairing":{"token":"dk_test","api":")" + server.base() +
                 R"(","user":"ana"},"machine":"7d9c2b0e-4a51-4c8e-9f0a-2b6d1e3c5a77"})");
  server.on("POST", "/api/executor/acts/call-2/office", testing::reply(200, R"({"content":"A form"})"));
  base::Json acts = base::Json::array(
      {{{"call_id", "call-1"}, {"nonce", "n1"}, {"name", "ComputerSee"}, {"arguments", {{"path", "~/Docs/form.pdf"}}}},
       {{"call_id", "call-2"},
        {"nonce", "n2"},
        {"name", "ComputerReadFile"},
        {"arguments", {{"path", "~/Docs/form.pdf"}}}}});
  server.queue_poll(testing::reply(200, base::to_compact(base::Json{{"acts", acts}})));
  {
    ProgramProcess started(prefix / "bin" / "dovrik", home.path(), {"--hidden"});
    auto seen = answer_of(server, "call-1");
    auto read = answer_of(server, "call-2");
    ASSERT_TRUE(seen && read) << started.error_output();
    EXPECT_EQ((*seen)["result"]["receipt"], "Looked at page 1 of form.pdf (1 page).") << seen->dump();
    EXPECT_NE((*read)["result"].value("note", "").find("field:Agree (checkbox): off"), std::string::npos)
        << read->dump();
    // The key program beside it is found: making a key starts it, and with no one to confirm it stops (without it
    // the answer would be "this computer holds no key").
    testing::LineClient page(ProgramProcess::socket(home.path()));
    page.send(base::Json{{"id", 1},
                         {"invoke", "approval_key_make"},
                         {"args", {{"user", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"nonce", "n"}}},
                         {"url", context::web_interface_address()}});
    EXPECT_EQ(page.next_with("id", 30s), (base::Json{{"id", 1}, {"ok", false}, {"error", "stopped"}}))
        << started.error_output();
    // The entries it lays name the installed program.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(program_entry) && fs::exists(send_to_flag); }))
        << started.error_output();
    EXPECT_EQ(exec_line(program_entry), "Exec=\"" + program + "\" %u");
    EXPECT_EQ(exec_line(send_to_entry), "Exec=\"" + program + "\" --share %F");
    EXPECT_EQ(started.error_output().find("could not be loaded"), std::string::npos) << started.error_output();

    // Not while it runs.
    ProgramProcess refused(DOVRIK_SOURCE_DIR "/scripts/uninstall", home.path(), {"--prefix", prefix.string()});
    EXPECT_EQ(refused.wait(30s), 1) << refused.error_output();
    EXPECT_TRUE(fs::exists(folder / "dovrik"));
    started.signal(SIGTERM);
    EXPECT_EQ(started.wait(10s), 0) << started.error_output();
  }

  ProgramProcess uninstall(DOVRIK_SOURCE_DIR "/scripts/uninstall", home.path(), {"--prefix", prefix.string()});
  ASSERT_EQ(uninstall.wait(30s), 0) << uninstall.error_output();
  EXPECT_EQ(files_under(prefix), std::vector<fs::path>{});
  for (const fs::path& entry : {program_entry, send_to_entry, send_to_flag, login_entry})
    EXPECT_FALSE(fs::exists(entry)) << entry;
  EXPECT_TRUE(fs::exists(ProgramProcess::settings(home.path())));
}

}  // namespace
}  // namespace dovrik
