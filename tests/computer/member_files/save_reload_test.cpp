// ComputerSave and ComputerReload through the real poll loop, with office apps whose open documents the test sets.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/digest.h"
#include "computer/executor/loop_fixture.h"
#include "computer/member_files/save_reload.h"
#include "support/desktop_fixture.h"
#include "support/fake_office_apps.h"
#include "support/temp_home.h"
#include "startup/services.h"

namespace dovrik::computer::member_files {
namespace {

using base::Json;
using platform::OpenDocState;
namespace fs = std::filesystem;

// Runs the acts through the poll loop, with a fake standing in for the office apps. A test sets
// what the fake will find and then reads the answer the loop sent back.
class SaveReload : public executor::LoopTest {
 protected:
  void SetUp() override {
    // The fake has to be in the platform before the computer is opened on it. The loop starts
    // last, once the wake hook, the granted folder and the pairing are in place, so it does not
    // see a half-made setup.
    home.platform.office_apps = office;
    computer = open_computer(home.platform, clock);
    services = startup::make_services(*computer);
    services.wake_place = [this](const std::string& workspace) {
      // The hook can be called from the loop's side while the test is looking at the list, so both
      // take the lock.
      std::lock_guard lock(mutex);
      woken.push_back(workspace);
    };
    fs::create_directories(home.path() / "Docs");
    add_folder(*computer, (home.path() / "Docs").string());
    switch_on(*computer, home.path().string());
    pair();
    start();
  }
  // Returns a copy made under the lock, which the caller can compare without holding it.
  std::vector<std::string> woken_places() {
    std::lock_guard lock(mutex);
    return woken;
  }

  // Shared with the platform, so a change made here in the middle of a test is what the next act
  // meets.
  std::shared_ptr<testing::FakeOfficeApps> office = std::make_shared<testing::FakeOfficeApps>();
  std::mutex mutex;
  std::vector<std::string> woken;
};

TEST_F(SaveReload, SaveAnswersWhatTheAppFound) {
  home.write("Docs/a.docx", "words");
  home.write("Docs/notes.txt", "x");
  // No office app is tied to a .txt file, so the act ends before an app is asked.
  Json text = perform("ComputerSave", {{"path", "~/Docs/notes.txt"}});
  EXPECT_EQ(text["receipt"], "Nothing was saved: notes.txt is not a file an app dovrik knows saves.");
  EXPECT_EQ(text["record"]["reason"], "no_means");

  // save_finds has not been set yet, and the fake then reports the document as not open.
  Json not_open = perform("ComputerSave", {{"path", "~/Docs/a.docx"}});
  EXPECT_EQ(not_open["receipt"], "Nothing was saved: a.docx is not open in Microsoft Word.");
  EXPECT_EQ(not_open["record"]["reason"], "no_means");

  office->save_finds = OpenDocState::clean;
  // A clean document is a success that changed nothing: changed is false and there is no witness,
  // as no file was written.
  Json clean = perform("ComputerSave", {{"path", "~/Docs/a.docx"}});
  EXPECT_EQ(clean["receipt"], "a.docx had nothing unsaved in Microsoft Word, so nothing was saved.");
  EXPECT_EQ(clean["record"]["changed"], false);
  EXPECT_FALSE(clean.contains("witness"));

  office->save_finds = OpenDocState::saved;
  Json saved = perform("ComputerSave", {{"path", "~/Docs/a.docx"}});
  EXPECT_EQ(saved["receipt"], "Saved a.docx in Microsoft Word, by its own Save.");
  EXPECT_EQ(saved["record"].dump(), R"({"act":"saved","subject":"a.docx","changed":true})");
  // The fake's Save leaves the file's bytes alone, so the digest afterwards is still that of
  // "words".
  EXPECT_EQ(saved["witness"]["files"][0]["after"]["sha256"], base::sha256_hex("words"));

  office->refuses_with = "Microsoft Word would not save it (busy)";
  // The app's own refusal is passed on word for word as the receipt.
  EXPECT_EQ(perform("ComputerSave", {{"path", "~/Docs/a.docx"}})["receipt"], "Microsoft Word would not save it (busy)");
}

TEST_F(SaveReload, ReloadClosesOnlyACleanDocumentAndNeverOneWithUnsavedWork) {
  home.write("Docs/a.docx", "words");
  Json not_open = perform("ComputerReload", {{"path", "~/Docs/a.docx"}});
  EXPECT_EQ(not_open["receipt"], "a.docx is not open in Microsoft Word, so there is nothing to show again.");
  EXPECT_EQ(not_open["record"]["changed"], false);

  const std::string unsaved =
      "Not shown again: a.docx has unsaved work in Microsoft Word, which is never closed over. The file is changed; "
      "Microsoft Word shows it once they save or close that copy.";
  // The list holds what the app finds at successive questions. Here the first test already finds
  // unsaved work, so no close is asked for.
  office->close_finds = {OpenDocState::unsaved};
  Json busy = perform("ComputerReload", {{"path", "~/Docs/a.docx"}});
  EXPECT_EQ(busy["receipt"], unsaved);
  EXPECT_EQ(busy["record"]["reason"], "busy");
  // The member typed between the test and the close.
  office->close_finds = {OpenDocState::clean, OpenDocState::unsaved};
  EXPECT_EQ(perform("ComputerReload", {{"path", "~/Docs/a.docx"}})["receipt"], unsaved);
  // The first two reloads stop after one test. The third passes the test, goes on to the close,
  // and is turned back there, which is why the close has to look for unsaved work again itself.
  EXPECT_EQ(office->calls(), (std::vector<std::string>{"test Microsoft Word", "test Microsoft Word",
                                                       "test Microsoft Word", "close Microsoft Word"}));
}

TEST_F(SaveReload, ReloadWaitsForTheNewVersion) {
  testing::DesktopFixture desktop(home.path());
  desktop.lay_word_processor();
  const fs::path file = home.write("Docs/a.docx", "old words");
  office->close_finds = {OpenDocState::clean};
  // Queued by hand instead of through perform, which comes back with the answer: this test has to
  // move the clock while the act is still waiting.
  const std::string call = next_call();
  // The bytes argument is the SHA-256 of the version to wait for. The file on disk still holds
  // "old words", so the first look cannot match.
  testing::queue_act(server, {{"call_id", call}, {"nonce", "n"}, {"name", "ComputerReload"},
                              {"arguments", {{"path", "~/Docs/a.docx"}, {"bytes", base::sha256_hex("new words")}}}});
  // Looked at every 400 ms; the new version arrives at the third look.
  step(kReloadLookAgain);
  step(kReloadLookAgain);
  // Written only once the second look is over, else a slow act sees it there already.
  ASSERT_TRUE(clock.await_deadline(clock.now() + kReloadLookAgain, std::chrono::seconds(30)));
  home.write("Docs/a.docx", "new words");
  step(kReloadLookAgain);
  auto reply = testing::await_act_reply(server, call);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["result"]["receipt"],
            "a.docx is shown again in Microsoft Word as it now is: closed with nothing unsaved and opened again behind "
            "what they are doing.");
  // The document is opened one time, by its full path, and not once for each look.
  EXPECT_EQ(desktop.recorded(), (std::vector<std::string>{"--word", file.string()}));
}

TEST(ReloadDigest, TheWorkspacesPlaceIsWokenOnceAndTheFileLookedAtEvery400Ms) {
  testing::TempHome home;
  base::FakeClock clock;
  const fs::path file = home.write("a.docx", "old");
  std::vector<std::string> woken;
  std::atomic<bool> arrived{false}, done{false};
  // The wait needs a thread of its own, because it sleeps on the fake clock and this thread is the
  // one that moves it.
  std::thread reload([&] {
    arrived = reload_sha256(*home.platform.writes, clock, file, base::sha256_hex("new"), "w1",
                            [&](const std::string& id) { woken.push_back(id); });
    done = true;
  });
  // The fake clock stands still until it is advanced, so this is the same moment the other thread
  // starts from, whichever gets there first.
  const auto start = clock.now();
  // Returns once the other thread is asleep until 400 ms. By then the first look and the wake are
  // over, so the list can be read here without a lock.
  EXPECT_TRUE(clock.await_deadline(start + kReloadLookAgain));
  EXPECT_EQ(woken, std::vector<std::string>{"w1"});
  clock.advance(kReloadLookAgain);
  // The second look found the old file and set a new deadline at 800 ms. The new version is
  // written after that, so the third look is the one to find it.
  EXPECT_TRUE(clock.await_deadline(start + 2 * kReloadLookAgain));
  home.write("a.docx", "new");
  clock.advance(kReloadLookAgain);
  reload.join();
  EXPECT_TRUE(arrived.load());
  EXPECT_TRUE(
      reload_sha256(*home.platform.writes, clock, file, "", "w2", [&](const std::string& id) { woken.push_back(id); }));
  // Still just w1: the second call came back true without waking w2. It ran on this thread with
  // nobody to advance the clock, so it cannot have slept either.
  EXPECT_EQ(woken.size(), 1u);
}

TEST_F(SaveReload, ANewVersionThatNeverArrivesReopensTheOldOneAfterTwentySeconds) {
  testing::DesktopFixture desktop(home.path());
  desktop.lay_word_processor();
  home.write("Docs/a.docx", "old words");
  office->close_finds = {OpenDocState::clean};
  const std::string call = next_call();
  testing::queue_act(server, {{"call_id", call}, {"nonce", "n"}, {"name", "ComputerReload"},
                              {"arguments", {{"path", "~/Docs/a.docx"}, {"bytes", base::sha256_hex("new")}}}});
  // 50 steps of 400 ms make the 20 seconds after which the wait is given up.
  for (int i = 0; i < 50; ++i) step(kReloadLookAgain);
  auto reply = testing::await_act_reply(server, call);
  ASSERT_TRUE(reply);
  // Giving up still opens the document again, so the member is not left with it closed. The
  // receipt says that the older version is showing.
  EXPECT_EQ((*reply)["result"]["receipt"], "a.docx was closed and opened again in Microsoft Word, but its new version "
                                         "had not reached this computer yet, so it shows the one before.");
  EXPECT_EQ((*reply)["result"]["record"]["reason"], "busy");
  // No workspace named: no place to wake.
  EXPECT_TRUE(woken_places().empty());
}

TEST_F(SaveReload, ReloadOfAnAppTheMemberKeepsDovrikOutOfIsNotGranted) {
  home.write("Docs/a.docx", "words");
  // Changed while the loop is running; the next act already goes by it.
  computer->change_settings([](Config& c) { c.never_apps.push_back("Microsoft Word"); });
  Json refused = perform("ComputerReload", {{"path", "~/Docs/a.docx"}});
  EXPECT_EQ(refused["receipt"],
            "Not shown again: they keep dovrik out of Microsoft Word, so it is not asked to reopen a.docx.");
  EXPECT_EQ(refused["record"]["reason"], "not_granted");
  office->save_finds = OpenDocState::clean;
  // The same setting does not stop ComputerSave, which still reaches the app and finds the
  // document clean.
  EXPECT_EQ(perform("ComputerSave", {{"path", "~/Docs/a.docx"}})["success"], true);
}

}  // namespace
}  // namespace dovrik::computer::member_files
