// Starting other programs: the search of PATH, the small programs of the host, and runs bounded in output.
#include "platform/host/programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "platform/host/watched_child.h"
#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

// Each case hands find_on_path a search path of its own, so the outcome depends on the files laid
// out here and not on the PATH of the process running the tests.
TEST(ProgramSearch, FindsOnlyExecutableFilesInFoldersNamedFromTheRoot) {
  testing::TempHome home;
  const fs::path bin = home.path() / "bin";
  ::chmod(home.write("bin/tool", "#!/bin/sh\n").c_str(), 0755);
  ::chmod(home.write("bin/plain", "#!/bin/sh\n").c_str(), 0644);
  fs::create_directories(bin / "folder");
  const fs::path other = home.path() / "other";
  ::chmod(home.write("other/tool", "#!/bin/sh\n").c_str(), 0755);
  // This entry leads to a folder that does hold an executable tool. When it finds nothing, the
  // reason can only be that the entry does not start at the root.
  const std::string relative = fs::relative(other, fs::current_path()).string();

  struct Case {
    std::string name, search_path;
    std::optional<fs::path> found;
  };
  // An empty entry, a missing folder and a relative entry are each passed over without ending the
  // search, so the tool in bin is still found behind them.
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
  // Field 5 of a process's stat file is its process group. The shell puts its own number in place
  // of $$ before cut runs, so the line tells of the shell and not of cut.
  auto child = spawn_child({"/bin/sh", "-c", "echo said; cut -d' ' -f5 /proc/$$/stat; exit 3"}, true);
  ASSERT_TRUE(child.has_value()) << child.error();
  const pid_t pid = child->pid();
  // A group number equal to the program's own pid means that it leads its group and is not in the
  // group of the test.
  EXPECT_EQ(child->read_all(), "said\n" + std::to_string(pid) + "\n");
  EXPECT_EQ(child->wait(), 3);
  EXPECT_EQ(child->wait(), -1) << "a program is waited for once";

  auto missing = spawn_child({"/no/such/program"}, false);
  EXPECT_FALSE(missing.has_value());
}

// A watched program's end wakes the one waiting for it; a program still running at the deadline is not taken
// for ended, and ending it afterwards ends it.
TEST(WatchedPrograms, AWaitEndsWithTheProgramOrAtItsDeadline) {
  const auto far = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  ProgramRun quick;
  quick.program = "/bin/sh";
  quick.arguments = {"-c", "exit 3"};
  auto ended = WatchedChild::start(quick);
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_TRUE((*ended)->wait_ended(far));
  EXPECT_TRUE((*ended)->ended());
  // The deadline of 60 seconds has not come, so it was the program's end that finished the wait.
  EXPECT_LT(std::chrono::steady_clock::now(), far);

  ProgramRun still;
  still.program = "/bin/sleep";
  still.arguments = {"30"};
  auto running = WatchedChild::start(still);
  ASSERT_TRUE(running) << running.error();
  EXPECT_FALSE((*running)->wait_ended(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  EXPECT_FALSE((*running)->ended());
  (*running)->end();
  EXPECT_TRUE((*running)->ended());
  // The deadline has already come when this is asked, yet the answer is true: an end that has
  // happened counts before the deadline does.
  EXPECT_TRUE((*running)->wait_ended(std::chrono::steady_clock::now()));
}

TEST(BoundedRuns, OutputIsKeptUpToTheCapAndTheInputReachesTheProgram) {
  base::FakeClock clock;
  SpawnPrograms programs;
  ProgramRun zeros;
  zeros.program = "/bin/sh";
  zeros.arguments = {"-c", "head -c 100000 /dev/zero"};
  // The 100000 bytes are more than a pipe usually holds (65536 on Linux), so head can finish with
  // exit code 0 only if the output past the cap of 10 is still read and dropped.
  auto capped = run_bounded(programs, clock, zeros, {}, std::nullopt, 10);
  ASSERT_TRUE(capped.has_value()) << capped.error();
  EXPECT_EQ(capped->output, std::string(10, '\0'));
  EXPECT_EQ(capped->exit_code, 0);
  EXPECT_FALSE(capped->timed_out);

  ProgramRun cat;
  cat.program = "/bin/cat";
  // With no arguments cat copies its input until that input ends, so the run finishes only because
  // the input is closed after the text is written.
  auto echoed = run_bounded(programs, clock, cat, "in and out", std::nullopt, 1000);
  ASSERT_TRUE(echoed.has_value()) << echoed.error();
  EXPECT_EQ(echoed->output, "in and out");

  ProgramRun missing;
  missing.program = "/no/such/program";
  EXPECT_FALSE(run_bounded(programs, clock, missing, {}, std::nullopt, 10));
}

// Counts the wakes that come once its caller has its outcome and may be gone.
class WatchedClock final : public base::Clock {
 public:
  TimePoint now() const override { return fake.now(); }
  std::chrono::system_clock::time_point wall_now() const override { return fake.wall_now(); }
  bool wait_until(TimePoint deadline, const std::function<bool()>& ready, std::stop_token stop) override {
    return fake.wait_until(deadline, ready, std::move(stop));
  }
  // The flag is looked at before the wake is passed on. Both it and the count are atomic because a
  // wake may come from a thread other than the one that sets or reads them.
  void notify() override {
    if (caller_gone) ++late_wakes;
    fake.notify();
  }

  base::FakeClock fake;
  std::atomic<bool> caller_gone{false};
  std::atomic<int> late_wakes{0};
};

// The shell ends at once, while its background part holds the output for 0.2 seconds of real time.
// The caller's clock is a fake one that moves only when the test advances it, so the caller gets
// its outcome first and the output closes later.
TEST(BoundedRuns, AnOutputADescendantHoldsPastTheRunLeavesTheCallersClockAlone) {
  testing::TempHome home;
  const fs::path gone = home.path() / "descendant-gone";
  WatchedClock clock;
  SpawnPrograms programs;
  ProgramRun run;
  run.program = "/bin/sh";
  // The descendant keeps standard output open after the program itself has ended.
  run.arguments = {"-c", "(sleep 0.2; touch \"$0\") & echo started", gone.string()};
  // The outer optional stays empty until the run returns, and the inner value tells an outcome
  // from a refusal. The caller thread writes it and the test reads it only after the join, so it
  // needs no lock.
  std::optional<std::expected<BoundedRun, base::Refusal>> ran;
  // Taken before the thread starts, and the fake time stands still until it is advanced, so the
  // deadline awaited below is exactly this moment plus one second.
  const auto start = clock.now();
  std::thread caller([&] {
    ran = run_bounded(programs, clock, run, {}, std::nullopt, 100);
    clock.caller_gone = true;
  });
  // The moment more the caller gives a held output passes at once.
  ASSERT_TRUE(clock.fake.await_deadline(start + std::chrono::seconds(1)));
  clock.fake.advance(std::chrono::seconds(1));
  caller.join();
  ASSERT_TRUE(ran && *ran) << (ran && !*ran ? ran->error().sentence : std::string());
  EXPECT_EQ((*ran)->exit_code, 0);

  // The descendant runs on real time, so this polls for its file for about 3 seconds at most, 300
  // times 10 milliseconds.
  for (int i = 0; i < 300 && !fs::exists(gone); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(gone));
  // The reader sees the end of the output as the descendant ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(clock.late_wakes.load(), 0);
}

}  // namespace
}  // namespace dovrik::platform::host
