// The real program where its settings cannot be saved or its settings file is not a file at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "context/site.h"
#include "support/line_client.h"
#include "support/program_process.h"
#include "support/temp_home.h"

namespace dovrik {
namespace {

using testing::ProgramProcess;
using testing::eventually;
namespace fs = std::filesystem;

class ProgramSettings : public ::testing::Test {
 protected:
  base::Json call(testing::LineClient& page, int id, const std::string& command, base::Json args) {
    base::Json out = base::Json::object();
    out["id"] = id;
    out["invoke"] = command;
    out["args"] = std::move(args);
    out["url"] = context::web_interface_address();
    page.send(out);
    return page.next_with("id").value_or(base::Json());
  }
  bool socket_up() const { return fs::exists(ProgramProcess::socket(home.path())); }

  testing::TempHome home;
};

TEST_F(ProgramSettings, ASettingsFileThatIsAPipeIsKeptAsideAndTheProgramStarts) {
  fs::path settings = ProgramProcess::settings(home.path());
  fs::create_directories(settings.parent_path());
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  ProgramProcess p(DOVRIK_BINARY, home.path(), {});
  ASSERT_TRUE(eventually([&] { return socket_up(); })) << p.error_output();
  testing::LineClient page(ProgramProcess::socket(home.path()));
  base::Json status = call(page, 1, "computer_status", base::Json::object());
  EXPECT_EQ(status["ok"], true) << status.dump();
  fs::path bad = settings;
  bad += ".bad";
  EXPECT_TRUE(fs::is_fifo(bad));
  EXPECT_TRUE(fs::is_regular_file(settings));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(std::chrono::seconds(2)), 0) << p.error_output();
}

}  // namespace
}  // namespace dovrik
