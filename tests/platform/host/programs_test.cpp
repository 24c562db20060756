// Starting other programs: the search of PATH, the small programs of the host, and runs bounded in output.
#include "platform/host/programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/clock.h"
#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

TEST(ProgramSearch, FindsOnlyExecutableFilesInFoldersNamedFromTheRoot) {
  testing::TempHome home;
  const fs::path bin = home.path() / "bin";
  ::chmod(home.write("bin/tool", "#!/bin/sh\n").c_str(), 0755);
  ::chmod(home.write("bin/plain", "#!/bin/sh\n").c_str(), 0644);
  fs::create_directories(bin / "folder");
  const fs::path other = home.path() / "other";
  ::chmod(home.write("other/tool", "#!/bin/sh\n").c_str(), 0755);
  const std::string relative = fs::relative(other, fs::current_path()).string();

  struct Case {
    std::string name, search_path;
    std::optional<fs::path> found;
  };
  for (const Case& c : {Case{"tool", bin.string(), bin / "tool"},
                        Case{"plain", bin.string(), std::nullopt},
                        Case{"folder", bin.string(), std::nullopt},
                        Case{"tool", ":/no/such/folder:" + bin.string(), bin / "tool"},
                        Case{"tool", relative + ":" + bin.string(), bin / "tool"},
                        Case{"tool", relative, std::nullopt},
                        Case{"tool", "", std::nullopt}})
    EXPECT_EQ(find_on_path(c.name, c.search_path), c.found) << c.name << " in " << c.search_path;
}

TEST(SmallPrograms, OutputAndExitCodeComeBackAndTheProgramHasAGroupOfItsOwn) {
  auto child = spawn_child({"/bin/sh", "-c", "echo said; cut -d' ' -f5 /proc/$$/stat; exit 3"}, true);
  ASSERT_TRUE(child.has_value()) << child.error();
  const pid_t pid = child->pid();
  EXPECT_EQ(child->read_all(), "said\n" + std::to_string(pid) + "\n");
  EXPECT_EQ(child->wait(), 3);
  EXPECT_EQ(child->wait(), -1) << "a program is waited for once";

  auto missing = spawn_child({"/no/such/program"}, false);
  EXPECT_FALSE(missing.has_value());
}

TEST(BoundedRuns, OutputIsKeptUpToTheCapAndTheInputReachesTheProgram) {
  base::FakeClock clock;
  SpawnPrograms programs;
  ProgramRun zeros;
  zeros.program = "/bin/sh";
  zeros.arguments = {"-c", "head -c 100000 /dev/zero"};
  auto capped = run_bounded(programs, clock, zeros, {}, std::nullopt, 10);
  ASSERT_TRUE(capped.has_value()) << capped.error();
  EXPECT_EQ(capped->output, std::string(10, '\0'));
  EXPECT_EQ(capped->exit_code, 0);
  EXPECT_FALSE(capped->timed_out);

  ProgramRun cat;
  cat.program = "/bin/cat";
  auto echoed = run_bounded(programs, clock, cat, "in and out", std::nullopt, 1000);
  ASSERT_TRUE(echoed.has_value()) << echoed.error();
  EXPECT_EQ(echoed->output, "in and out");

  ProgramRun missing;
  missing.program = "/no/such/program";
  EXPECT_FALSE(run_bounded(programs, clock, missing, {}, std::nullopt, 10));
}

}  // namespace
}  // namespace dovrik::platform::host
