// The app acts on laid-out windows and controls: reading, pressing, filling, the sign-off gate and quitting.
#include "computer/apps/app_acts.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "computer/apps/automation_jobs.h"
#include "computer/apps/controls.h"
#include "computer/computer.h"
#include "computer/executor/act_performer.h"
#include "computer/services.h"
#include "computer/settings_changes.h"
#include "support/acts.h"
#include "support/fake_automation.h"
#include "support/program_process.h"
#include "support/temp_home.h"
#include "startup/services.h"

namespace dovrik::computer::apps {
namespace {

using namespace std::chrono_literals;
using base::Json;
using platform::ControlKind;
using testing::fake_control;
using testing::FakeControl;


// An edit control that holds `text`; it is marked as a password field when the caller says so.
FakeControl field(std::string name, std::string text, bool password = false) {
  FakeControl c = fake_control(ControlKind::edit, std::move(name));
  c.text = std::move(text);
  c.password = password;
  return c;
}

// A window "Ledger — March" of process 41: a menu bar File / Edit, a pane holding an unnamed group and the
// button Save, a check box, a text field, a password field, an empty label and Pay now.
FakeControl ledger_window() {
  FakeControl check = fake_control(ControlKind::check_box, "Remember");
  // Setting the value, even to false, is what makes the control a toggle that is off; reading it
  // gives "off".
  check.toggled = false;
  // The order of the children fixes the refs used below: 0 is the menu bar, 1 the pane, 2
  // Remember, 3 Note, 4 Password, 5 the empty label and 6 Pay now. Within the pane the unnamed
  // group is 1.0 and Save 1.1. Moving or adding a control here shifts the refs in the tests.
  return fake_control(ControlKind::other, "Ledger \u2014 March",
                      {fake_control(ControlKind::menu_bar, "",
                                    {fake_control(ControlKind::menu_item, "&File"),
                                     fake_control(ControlKind::menu_item, "Edit\tAlt+E")}),
                       fake_control(ControlKind::other, "pane",
                                    {fake_control(ControlKind::other, ""), fake_control(ControlKind::button, "Save")}),
                       check, field("Note", std::string(250, 'x')), field("Password", "hunter2", true),
                       fake_control(ControlKind::text, ""), fake_control(ControlKind::button, "Pay now")});
}

// Runs acts against a fake desktop. The windows, the running apps and the control trees are three
// separate fakes, joined by the process number 41; a test that changes one has to keep that number
// in step with the others.
class AppActs : public ::testing::Test {
 protected:
  testing::TempHome home;
  base::FakeClock clock;
  // Both fakes stand above `computer`, because laid_out() puts them into the platform while
  // `computer` is being initialized.
  std::shared_ptr<testing::FakeAppWindows> windows = std::make_shared<testing::FakeAppWindows>();
  std::shared_ptr<testing::FakeAutomation> automation = std::make_shared<testing::FakeAutomation>();
  std::shared_ptr<Computer> computer = open_computer(laid_out(), clock);
  // Built from the open computer, so it has to stay below it.
  Services services = startup::make_services(*computer);

  // Switches the computer on for this home folder, then lays out one window, one running app in
  // front and one control tree. Tests replace these parts as they need.
  void SetUp() override {
    switch_on(*computer, home.path().string());
    windows->windows = {{"Ledger \u2014 March", 9001, 41}};
    home.apps->set({platform::RunningApp{"Ledger", "ledger", {"Ledger", "ledger"}, "", 41, true}});
    automation->apps[41] = {ledger_window()};
  }

  // Called from a member initializer, before SetUp. It hands out the home's own platform with the
  // two fakes set in it.
  const platform::Platform& laid_out() {
    home.platform.windows = windows;
    home.platform.automation = automation;
    return home.platform;
  }

  // Goes in through the executor, so the answer has passed the same holding and sign-off steps as
  // a real act.
  Json run(Json act) { return executor::run_act(*computer, services, act); }
  // Names the app in lower case, which must still find Ledger. Without a sign-off the act is sent
  // with none.
  Json press(const std::string& ref, const std::string& name, std::optional<Json> signoff = std::nullopt) {
    return run(testing::act_of("AppAct", {{"app", "ledger"}, {"ref", ref}, {"name", name}, {"action", "press"}},
                               std::move(signoff)));
  }
  // Follows child indexes as a ref does: {1, 1} is the control at 1.1. It takes the lock itself,
  // so it is called before a test takes that lock.
  int presses(std::initializer_list<std::size_t> path) {
    std::lock_guard lock(automation->mutex);
    FakeControl* c = &automation->apps[41][0];
    for (std::size_t i : path) c = &c->children[i];
    return c->presses;
  }
};

TEST_F(AppActs, ReadGivesRefsThatCountEveryChildAndNeverAPassword) {
  Json read = run(Json{{"name", "AppRead"}, {"arguments", {{"app", "ledger"}}}});
  // The seven are four direct children of the window, two menu items and Save. The unnamed group,
  // the empty label, the pane and the menu bar are not listed, but they keep their places in the
  // numbering, so Pay now is 6 although it is fourth in the list.
  EXPECT_EQ(read["receipt"], "Read 7 controls in Ledger's window \u201cLedger \u2014 March\u201d.");
  // The menu names lose the & and the shortcut after the tab, while the listed elements keep their
  // names as the app gives them.
  EXPECT_EQ(read["menus"], Json::parse(R"(["File","Edit"])"));
  // Controls come level by level: the window's own children first, then what lies inside the menu
  // bar and the pane.
  Json expected = Json::parse(R"([
    {"ref":"2","role":"CheckBox","name":"Remember","value":"off"},
    {"ref":"3","role":"TextField","name":"Note","value":""},
    {"ref":"4","role":"TextField","name":"Password","value":""},
    {"ref":"6","role":"Button","name":"Pay now","value":""},
    {"ref":"0.0","role":"MenuItem","name":"&File","value":""},
    {"ref":"0.1","role":"MenuItem","name":"Edit\tAlt+E","value":""},
    {"ref":"1.1","role":"Button","name":"Save","value":""}])");
  // Note holds 250 characters and the listing stops at 200. The password's text does not appear,
  // although the fake control holds one.
  expected[1]["value"] = std::string(200, 'x');
  EXPECT_EQ(read["elements"], expected) << read;
}

TEST_F(AppActs, ReadStopsAtOneHundredFiftyControls) {
  std::vector<FakeControl> many;
  for (int i = 0; i < 400; ++i) many.push_back(fake_control(ControlKind::button, "B" + std::to_string(i)));
  automation->apps[41] = {fake_control(ControlKind::other, "Ledger \u2014 March", many)};
  Json read = run(Json{{"name", "AppRead"}, {"arguments", {{"app", "Ledger"}}}});
  ASSERT_EQ(read["elements"].size(), 150u);
  // The buttons are direct children of the window and counted from 0, so the 150th has ref 149.
  EXPECT_EQ(read["elements"][149]["ref"], "149");
}

TEST_F(AppActs, ReadAsksForNoControlPastTheLastItLists) {
  std::vector<FakeControl> many;
  for (int i = 0; i < 400; ++i) many.push_back(fake_control(ControlKind::button, "B" + std::to_string(i)));
  automation->apps[41] = {fake_control(
      ControlKind::other, "Ledger \u2014 March",
      {fake_control(ControlKind::menu_bar, "",
                    {fake_control(ControlKind::menu_item, "File"), fake_control(ControlKind::menu_item, "Edit")}),
       fake_control(ControlKind::other, "pane", many)})};
  Json read = run(Json{{"name", "AppRead"}, {"arguments", {{"app", "Ledger"}}}});
  ASSERT_EQ(read["elements"].size(), 150u);
  // The two menu items come first and leave 148 places for the buttons, 1.0 to 1.147.
  EXPECT_EQ(read["elements"][149]["ref"], "1.147");
  // The window, its menu bar and pane, the two menus and the 148 buttons listed: a window of thousands of
  // controls reads as fast as one of 150.
  std::lock_guard lock(automation->mutex);
  // 1 + 2 + 2 + 148 is 153. Walking the whole tree before cutting the list would ask for all 400
  // buttons.
  EXPECT_EQ(automation->asked_for.size(), 1u + 2 + 2 + 148);
}

TEST_F(AppActs, PressAndSetAnswerWhatTheControlSaysAfter) {
  // The cases run in order on one window, so a change made by one is there for the next. A ref
  // says where a control stood when it was read and the name says what it was: if the two no
  // longer fit, nothing is done. Case is ignored in the name, so "save" fits Save. "+2" counts as
  // 2, while "1..1", "-1", "+" and an empty ref lead to no control.
  struct Case {
    Json arguments;
    std::string receipt;
  } cases[] = {
      {{{"ref", "1.1"}, {"name", "save"}, {"action", "press"}}, "Pressed \u201csave\u201d in Ledger."},
      {{{"ref", "+2"}, {"name", "Remember"}, {"action", "press"}},
       "Pressed \u201cRemember\u201d in Ledger \u2014 it reads \u201con\u201d."},
      {{{"ref", "3"}, {"name", "Note"}, {"action", "set"}, {"value", "paid"}},
       "Set \u201cNote\u201d in Ledger \u2014 it reads \u201cpaid\u201d."},
      {{{"ref", "1.1"}, {"name", "Open"}, {"action", "press"}},
       "Nothing done: the control at 1.1 is now \u201cSave\u201d, not \u201cOpen\u201d. Read the window again."},
      {{{"ref", "4"}, {"name", "Password"}, {"action", "set"}, {"value", "x"}},
       "Nothing was typed: \u201cPassword\u201d in Ledger takes a password, and that is the member's own to type. "
       "Say so in a line."},
      {{{"ref", "7"}, {"name", "x"}, {"action", "press"}}, "Could not act in Ledger: no control at 7."},
      {{{"ref", "1..1"}, {"name", "x"}, {"action", "press"}}, "Could not act in Ledger: no control at 1..1."},
      {{{"ref", "-1"}, {"name", "x"}, {"action", "press"}}, "Could not act in Ledger: no control at -1."},
      {{{"ref", "+"}, {"name", "x"}, {"action", "press"}}, "Could not act in Ledger: no control at +."},
      {{{"ref", ""}, {"name", "x"}, {"action", "press"}}, "Could not act in Ledger: no control at ."},
      {{{"ref", "1.1"}, {"name", "Save"}, {"action", "drag"}}, "Could not act in Ledger: unknown action."},
  };
  for (auto& c : cases) {
    // The cases leave the app out; it is added here, which is why the loop takes them by plain
    // reference.
    c.arguments["app"] = "Ledger";
    Json answer = run(Json{{"name", "AppAct"}, {"arguments", c.arguments}});
    EXPECT_EQ(answer["receipt"], c.receipt) << c.arguments;
  }
  std::lock_guard lock(automation->mutex);
  EXPECT_EQ(*automation->apps[41][0].children[4].text, "hunter2");  // never typed into
}

TEST_F(AppActs, NoPressShowsAPassword) {
  // Three controls are tied to the password in three ways: Peek is a toggle right beside the
  // field, one check box says so in its label, and Eye lies inside the field itself.
  FakeControl& window = automation->apps[41][0];
  FakeControl peek = fake_control(ControlKind::button, "Peek");
  peek.toggled = false;
  // The insertion moves the empty label to 6 and Pay now to 7; the refs up to 4 stay as they were.
  window.children.insert(window.children.begin() + 5, peek);  // just after the password field
  FakeControl named = fake_control(ControlKind::check_box, "Show &password");
  named.toggled = false;
  // Added after Save, so its ref is 1.2.
  window.children[1].children.push_back(named);
  window.children[4].children.push_back(fake_control(ControlKind::button, "Eye"));
  // The name in the answer is the one that was asked for: "Show password", although the control's
  // label has an & in it.
  auto refusal = [](const std::string& name) {
    return "Nothing was pressed: \u201c" + name + "\u201d in Ledger would show a password, and that is the member's "
           "own to see. Say so in a line.";
  };
  struct Case {
    std::string ref, name, receipt;
  } cases[] = {
      {"5", "Peek", refusal("Peek")},
      {"1.2", "Show password", refusal("Show password")},
      {"4.0", "Eye", refusal("Eye")},
      // A toggle that stands apart from the password field.
      {"2", "Remember", "Pressed \u201cRemember\u201d in Ledger \u2014 it reads \u201con\u201d."},
  };
  for (const auto& c : cases) {
    Json answer = press(c.ref, c.name);
    EXPECT_EQ(answer["receipt"], c.receipt) << c.ref;
    // The reason word marks these as a matter of signing in, apart from the sentence.
    if (c.receipt.starts_with("Nothing")) EXPECT_EQ(answer["record"]["reason"], "signin");
  }
  // The counts on the controls are checked too, since a refusal in words would not show that a
  // press had gone through.
  EXPECT_EQ(presses({5}), 0);
  EXPECT_EQ(presses({1, 2}), 0);
  EXPECT_EQ(presses({4, 0}), 0);
  EXPECT_EQ(presses({2}), 1);
  std::lock_guard lock(automation->mutex);
  // One action over all four cases: the refused ones did not reach the app.
  EXPECT_EQ(automation->actions, (std::vector<std::string>{"press Remember"}));
}

TEST_F(AppActs, AFieldThatHeldAPasswordKeepsItWhenTheAppShowsIt) {
  Json first = run(Json{{"name", "AppRead"}, {"arguments", {{"app", "Ledger"}}}});
  // Index 2 in the list is ref 4, because the list starts at ref 2.
  EXPECT_EQ(first["elements"][2], Json::parse(R"({"ref":"4","role":"TextField","name":"Password","value":""})"));
  // The member shows the password on the app's own toggle: the field reads as a plain text field now.
  {
    std::lock_guard lock(automation->mutex);
    // The text stays and just the mark goes, as when an app shows its password in clear.
    automation->apps[41][0].children[4].password = false;
  }
  Json second = run(Json{{"name", "AppRead"}, {"arguments", {{"app", "Ledger"}}}});
  // The mark is gone, so the value can be held back now just because the first read saw this field
  // as a password.
  EXPECT_EQ(second["elements"][2]["value"], "") << second;
  Json typed = run(Json{{"name", "AppAct"},
                        {"arguments", {{"app", "Ledger"}, {"ref", "4"}, {"name", "Password"}, {"action", "set"},
                                       {"value", "guess"}}}});
  // Setting the field is refused on the same memory, although it reads as plain text by now.
  EXPECT_EQ(typed["record"]["reason"], "signin") << typed;
  // A press types nothing and shows nothing, so it goes through on the remembered field.
  EXPECT_EQ(press("4", "Password")["receipt"], "Pressed \u201cPassword\u201d in Ledger.");
  {
    std::lock_guard lock(automation->mutex);
    EXPECT_EQ(*automation->apps[41][0].children[4].text, "hunter2");
  }
  // A window that was closed takes what it held with it: a new one is read as it is.
  windows->windows = {{"Ledger \u2014 March", 9002, 41}};
  // Title and process are the same and the window number went from 9001 to 9002, so what is
  // remembered belongs to the window and not to the app.
  Json other = run(Json{{"name", "AppRead"}, {"arguments", {{"app", "Ledger"}}}});
  EXPECT_EQ(other["elements"][2]["value"], "hunter2");
}

TEST(ControlLabels, PasswordShowingLabels) {
  // The label needs a word for showing and a word for a secret, with the & and the shortcut set
  // aside.
  for (const char* label : {"Show password", "&Reveal PIN", "View passphrase\tCtrl+H", "비밀번호 표시", "Unmask secret"})
    EXPECT_TRUE(is_password_showing_label(label)) << label;
  // Words count whole: "spinner" and "Pinned" have "pin" in them and do not match. "Show" or
  // "Password" alone is not enough either.
  for (const char* label : {"Show spinner", "Hide password", "Password", "Show", "Pinned view", "Change password"})
    EXPECT_FALSE(is_password_showing_label(label)) << label;
}

TEST_F(AppActs, QuitLabelsAreNeverPressed) {
  // Asking for "Exit" fits this label once the & and the shortcut are gone, so the refusal comes
  // from the quit rule and not from a name that does not fit.
  automation->apps[41][0].children[1].children[1].name = "E&xit\tCtrl+Q";
  EXPECT_EQ(press("1.1", "Exit")["receipt"], "Could not act in Ledger: dovrik does not quit their apps.");
  EXPECT_EQ(presses({1, 1}), 0);
}

TEST_F(AppActs, SendWordsAreMarkedLeftAndSetsNeverAre) {
  struct Case {
    // The words match whole, so "Sender" and "Reposted" are not marked although a sending word is
    // inside them.
    std::string name;
    bool left;
  } cases[] = {{"Send Now", true}, {"Sender", false}, {"Reposted", false}, {"Check out", true}, {"보내기 버튼", true}};
  for (const auto& c : cases) {
    // The same control is renamed for each case, so its ref stays 1.1.
    automation->apps[41][0].children[1].children[1].name = c.name;
    // The member asks about nothing, so no press is held here.
    Json answer = run(Json{
        {"name", "AppAct"},
        {"arguments",
         {{"app", "Ledger"}, {"ref", "1.1"}, {"name", c.name}, {"action", "press"}, {"approvals", Json::array()}}}});
    // The mark is the presence of the key "left" in the record; its value is not looked at.
    EXPECT_EQ(answer["record"].contains("left"), c.left) << c.name << answer;
  }
  // The typed text starts with a sending word, but filling a field sends nothing, so the record
  // has no "left".
  Json set = run(Json{
      {"name", "AppAct"},
      {"arguments", {{"app", "Ledger"}, {"ref", "3"}, {"name", "Note"}, {"action", "set"}, {"value", "Send to"}}}});
  EXPECT_EQ(set["record"], Json::parse(R"({"act":"filled","subject":"Note","changed":true})"));
}

TEST_F(AppActs, APaymentIsHeldUntilItsOwnSignoffThenPressedOnce) {
  // The first try is meant to be held: its answer carries the hash and the doc that a sign-off has
  // to repeat.
  Json held = press("6", "Pay now");
  ASSERT_EQ(held["error"], "held") << held;
  EXPECT_EQ(held["record"], Json::parse(R"({"act":"press","subject":"Ledger","changed":false})"));
  // The drawing is a string, so its key order and spacing count here, unlike in the record above,
  // which is compared as parsed JSON.
  EXPECT_EQ(held["held"]["drawing"], R"({"class":["pays"],"press":{"kind":"control","label":"Pay now"},)"
                                     R"("site":"Ledger","window":"Ledger — March"})");
  // The doc begins with the window's number, which ties the sign-off to this window.
  EXPECT_TRUE(held["held"]["doc"].get<std::string>().starts_with("9001:"));
  EXPECT_EQ(presses({6}), 0);

  // The hash is right and the doc is not, and that is enough to hold the press again.
  Json wrong = {{"hash", held["held"]["hash"]}, {"doc", "1:00"}, {"id", "s-1"}};
  EXPECT_EQ(press("6", "Pay now", wrong)["error"], "held");
  Json signoff = testing::signoff_of(held, "s-2");
  EXPECT_EQ(press("6", "Pay now", signoff)["receipt"], "Pressed \u201cPay now\u201d in Ledger.");
  // The same sign-off a second time is held: it was used up by the press before, so one consent
  // gives one press.
  EXPECT_EQ(press("6", "Pay now", signoff)["error"], "held");
  EXPECT_EQ(presses({6}), 1);

  // A member who asks about nothing but agreements lets the payment go at once.
  Json act = {{"name", "AppAct"},
              {"arguments",
               {{"app", "Ledger"}, {"ref", "6"}, {"name", "Pay now"}, {"action", "press"}, {"approvals", {"agrees"}}}}};
  // Sent without a sign-off: the approvals name "agrees" alone, and a payment is not among them.
  Json asked_nothing = run(act);
  EXPECT_EQ(asked_nothing["receipt"], "Pressed \u201cPay now\u201d in Ledger.") << asked_nothing;
}

TEST_F(AppActs, WithoutTheAccessibilityServiceReadsAnswerAtOnce) {
  // Nobody advances the clock in this test, so a read that waited for its time to run out would
  // not come back.
  automation->reachable = false;
  EXPECT_EQ(run(Json{{"name", "AppRead"}, {"arguments", {{"app", "Ledger"}}}})["receipt"],
            "Could not read Ledger: Ledger did not answer in time.");
  // An app that is not running is read with no window at all.
  automation->reachable = true;
  // This answer differs from the one above: a missing app is not taken for one that is slow.
  EXPECT_EQ(run(Json{{"name", "AppRead"}, {"arguments", {{"app", "Paint"}}}})["receipt"],
            "Paint has no window open. Its menus are read one at a time (`menu`).");
}

TEST_F(AppActs, JobsThatNeverAnswerAreBoundedPerApp) {
  std::promise<void> release;
  // Shared, because several stuck jobs wait for the same release.
  std::shared_future<void> released = release.get_future().share();
  automation->on_session = [released] { released.wait(); };
  // A separate set of jobs on the same automation and clock, so the count of abandoned ones starts
  // here.
  AutomationJobs jobs(automation, clock);
  auto body = [](platform::AutomationSession&) { return Json::object(); };
  // Each round leaves one job behind: run() gives up when the clock passes the job's time, while
  // the job itself still hangs in the app until the release. The rounds go on until the app has as
  // many as it may.
  for (std::size_t i = 0; i < kAbandonedJobsPerApp; ++i) {
    auto waiting = std::async(std::launch::async, [&] { return jobs.run(41, kControlJobTime, body); });
    // Time may move once run() is waiting; advanced earlier, it would be spent before the wait
    // began and get() would block.
    ASSERT_TRUE(clock.await_waiting(1));
    // The job has reached the app before its time runs out.
    ASSERT_TRUE(testing::eventually([&] { return automation->sessions.load() == static_cast<int>(i + 1); }));
    clock.advance(kControlJobTime);
    EXPECT_EQ(waiting.get().outcome, JobOutcome::no_answer);
  }
  // With the places full, the next job is turned away at once. The unchanged session count below
  // shows that it did not reach the app.
  EXPECT_EQ(jobs.run(41, kControlJobTime, body).outcome, JobOutcome::busy);
  EXPECT_EQ(automation->sessions.load(), static_cast<int>(kAbandonedJobsPerApp));
  // Lets the stuck jobs end. They finish on their own threads, so the count is watched for up to
  // about a second of real time.
  release.set_value();
  for (int i = 0; i < 500 && jobs.abandoned(41) > 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(jobs.abandoned(41), 0u);
  // The places are free again, so the limit is on jobs still hanging and not on how often the app
  // failed.
  EXPECT_EQ(jobs.run(41, kControlJobTime, body).outcome, JobOutcome::answered);
}

TEST_F(AppActs, ABrokenJobAnswersNothingAtOnce) {
  AutomationJobs jobs(automation, clock);
  auto result =
      jobs.run(41, kControlJobTime, [](platform::AutomationSession&) -> Json { throw std::runtime_error("x"); });
  // The exception stays inside the job, and the answer comes without any time passing on the
  // clock.
  EXPECT_EQ(result.outcome, JobOutcome::no_answer);
}

TEST_F(AppActs, QuitAsksTheWindowsToCloseAndWatchesThem) {
  windows->windows.push_back({"Paint", 9002, 52});
  home.apps->set({platform::RunningApp{"Ledger", "ledger", {"Ledger", "ledger"}, "", 41, true},
                  platform::RunningApp{"Paint", "mspaint", {"Paint", "mspaint"}, "", 52, false},
                  platform::RunningApp{"Files", "nautilus", {"Files", "Windows Explorer"}, "", 60, false}});
  // Process 52 closes its windows when asked; 41 is left out, so Ledger's window stays open.
  windows->closing = {52};
  auto quit = [&](const std::string& app) {
    return run(Json{{"name", "ComputerQuit"}, {"arguments", {{"app", app}}}});
  };
  Json paint = quit("paint");
  EXPECT_EQ(paint["receipt"], "Quit Paint, by its own close. Opened again, it reopens what it keeps.");
  EXPECT_EQ(paint["record"], Json::parse(R"({"act":"quit","subject":"Paint","changed":true})"));
  EXPECT_EQ(quit("  ")["receipt"], "Name the app to quit.");
  // Refused on what the app is, though it runs: among its names is Windows Explorer.
  EXPECT_EQ(quit("Files")["receipt"],
            "Files is never quit by the agent: dovrik does not quit itself, and Windows keeps File Explorer running.");
  // No such app is running, so the name itself is what is refused.
  EXPECT_EQ(quit("my dovrik helper")["receipt"], "my dovrik helper is never quit by the agent.");
  EXPECT_EQ(quit("Notes")["receipt"], "No open app goes by Notes (an app with a window), so nothing was quit.");
  EXPECT_EQ(quit("Notes")["record"]["changed"], false);
  home.apps->set({platform::RunningApp{"Ghost", "ghost", {"Ghost"}, "", 77, false}});
  // Ghost is running but has no window that could be asked.
  EXPECT_EQ(quit("Ghost")["receipt"], "Ghost could not be asked to quit.");
  // Up to here Paint alone has been asked; the refused names and Ghost sent no request.
  EXPECT_EQ(windows->asked_to_close, (std::vector<std::uint32_t>{52}));

  // Ledger asks about saving: 51 tests over 10 s of the clock.
  home.apps->set({platform::RunningApp{"Ledger", "ledger", {"Ledger", "ledger"}, "", 41, true}});
  // On a thread of its own, because quitting waits on the clock that this thread moves.
  auto answer = std::async(std::launch::async, [&] { return quit("Ledger"); });
  for (int i = 0; i < 50; ++i) {
    // Advances once the act waits for just this deadline, so that it looks at the windows between
    // steps: 50 steps of 200 ms make the 10 seconds.
    ASSERT_TRUE(clock.await_deadline(clock.now() + 200ms));
    clock.advance(200ms);
  }
  Json still = answer.get();
  EXPECT_EQ(still["success"], false);
  // The window was still open at the end, so the answer is a refusal with the reason "unsaved" and
  // nothing counts as changed.
  EXPECT_EQ(still["record"], Json::parse(R"({"act":"refused","subject":"Ledger","changed":false,"reason":"unsaved"})"));
}

// Figma's settings with `open` tabs in one window and `closed` files in its history, named F0, F1, ... and
// H0, H1, ..., the later ones viewed or closed later.
std::string figma_settings(int open, int closed) {
  Json tabs = Json::array(), history = Json::array();
  // The viewing time falls as i grows, so F0 is the one viewed last.
  for (int i = 0; i < open; ++i)
    tabs.push_back({{"editorType", "design"}, {"title", "F" + std::to_string(i)},
                    {"path", "/design/open" + std::to_string(i) + "/F"}, {"lastViewedAt", 1000 - i}});
  // The closing time falls in the same way, which makes H0 the file closed last.
  for (int i = 0; i < closed; ++i)
    history.push_back({{"editorType", "design"}, {"title", "H" + std::to_string(i)},
                       {"path", "/file/closed" + std::to_string(i)}, {"dateClosed", (5000 - i) * 1000}});
  // Both lists are written even with a count of 0, so figma_settings(0, 0) is a complete file that
  // names nothing.
  return Json{{"windows", Json::array({Json{{"tabs", tabs}}})}, {"sharedTabHistory", history}}.dump();
}

std::vector<std::string> names_in(const Json& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f["name"]);
  return out;
}

TEST_F(AppActs, ListedAppsShowTheirWindowsButNotABrowsersTabs) {
  windows->windows.clear();
  // Five windows more than the 20 names the listing gives for one app.
  for (int i = 0; i < 25; ++i) windows->windows.push_back({"Sheet " + std::to_string(i), 9100u + i, 41});
  windows->windows.push_back({"Sheet 3", 9200, 41});
  windows->windows.push_back({"   ", 9201, 41});
  windows->windows.push_back({"Inbox - Mail", 9300, 60});
  windows->windows.push_back({"News", 9400, 70});
  windows->windows.push_back({"Shell", 9500, 80});
  home.apps->set({platform::RunningApp{"Ledger", "ledger", {"Ledger", "ledger"}, "", 41, false},
                  platform::RunningApp{"Mail", "mail", {"Mail"}, "", 60, true},
                  platform::RunningApp{"Chrome", "chrome", {"Chrome", "chrome"}, "", 70, false},
                  platform::RunningApp{"Chromium", "chrome", {"Chromium", "chrome"}, "", 71, false},
                  platform::RunningApp{"Terminal", "xterm", {"Terminal", "xterm"}, "", 80, false}});
  // The name is given in lower case with blanks around it and must still fit the app called Mail.
  set_never_app(*computer, " mail ", true);
  Json listed = run(Json{{"name", "ComputerApps"}, {"arguments", Json::object()}});
  EXPECT_EQ(listed["success"], true);
  // Listing changes nothing, so there is no record of an act.
  EXPECT_FALSE(listed.contains("record"));
  // The front app is named even when the member keeps it out.
  EXPECT_EQ(listed["front"], "Mail");
  EXPECT_EQ(listed["receipt"],
            "Listed the open apps and the files open in each. A browser's tabs are not listed here.");
  // Chromium has no window and is counted too: the list goes by running apps, not by windows.
  ASSERT_EQ(listed["apps"].size(), 5u) << listed;
  const Json& ledger = listed["apps"][0];
  std::vector<std::string> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back("Sheet " + std::to_string(i));
  // The names come in the order of the windows and stop after "Sheet 19".
  EXPECT_EQ(names_in(ledger["files"]), twenty);
  EXPECT_EQ(ledger["front"], false);
  // Kept out by the member, a browser, and an app the agent never uses: named, with nothing of theirs.
  for (std::size_t i : {1u, 2u, 3u, 4u}) EXPECT_EQ(listed["apps"][i]["files"], Json::array()) << listed["apps"][i];
  EXPECT_EQ(listed["apps"][1], Json::parse(R"({"name":"Mail","front":true,"files":[]})"));

  home.apps->set({});
  // Without a running app the key is still there, as an empty text. The act is sent without
  // arguments here, which is allowed.
  EXPECT_EQ(run(Json{{"name", "ComputerApps"}})["front"], "");
}

TEST_F(AppActs, FigmasFilesAreListedOpenOrClosed) {
  // More than both limits: 20 open files are listed for a running app and 30 recent ones.
  home.write(".config/Figma/settings.json", figma_settings(25, 40));
  windows->windows.push_back({"F0 \u2013 Figma", 9600, 90});
  home.apps->set({platform::RunningApp{"Figma", "figma", {"Figma", "figma"}, "", 90, true}});
  Json running = run(Json{{"name", "ComputerApps"}});
  ASSERT_EQ(running["apps"].size(), 1u) << running;
  const Json& figma = running["apps"][0];
  EXPECT_EQ(figma["files"].size(), 20u);
  // The link is the site's address followed by the tab's own path, and the name is the tab's
  // title.
  EXPECT_EQ(figma["files"][0], Json::parse(R"({"name":"F0","link":"https://www.figma.com/design/open0/F"})"));
  // Of 40 closed files Figma's settings keep the 30 latest.
  EXPECT_EQ(figma["recent"].size(), 30u);
  EXPECT_EQ(figma["recent"][0], Json::parse(R"({"name":"H0","link":"https://www.figma.com/file/closed0"})"));
  EXPECT_EQ(running["receipt"], "Listed the open apps and the files open in each.");

  // Closed, it is listed last with what was open in it and closed lately, 30 at most.
  home.apps->set({platform::RunningApp{"Ledger", "ledger", {"Ledger", "ledger"}, "", 41, true}});
  Json closed = run(Json{{"name", "ComputerApps"}});
  ASSERT_EQ(closed["apps"].size(), 2u) << closed;
  const Json& entry = closed["apps"][1];
  EXPECT_EQ(entry["name"], "Figma");
  EXPECT_EQ(entry["running"], false);
  EXPECT_FALSE(entry.contains("files"));
  ASSERT_EQ(entry["recent"].size(), 30u);
  // The open tabs come first: F0 to F24 fill places 0 to 24, and the last five go to the latest
  // closed files, H0 to H4.
  EXPECT_EQ(entry["recent"][24]["name"], "F24");
  EXPECT_EQ(entry["recent"][25]["name"], "H0");
  EXPECT_EQ(closed["receipt"],
            "Listed the open apps and the files open in each. Figma is not open: its recent files are listed, and each "
            "opens by its link (ComputerOpen), which starts Figma.");

  // Kept out by the member, Figma is neither listed nor told of.
  set_never_app(*computer, "figma", true);
  // The settings file is still there, so the member's choice is what removes both the entry and
  // the sentence about it.
  Json kept_out = run(Json{{"name", "ComputerApps"}});
  EXPECT_EQ(kept_out["apps"].size(), 1u) << kept_out;
  EXPECT_EQ(kept_out["receipt"], "Listed the open apps and the files open in each.");
}

TEST_F(AppActs, WithoutFigmasSettingsNoFigmaIsListed) {
  // The file is there but holds no tabs and no history, which is not worth an entry; the one app
  // left is Ledger.
  home.write(".config/Figma/settings.json", figma_settings(0, 0));
  EXPECT_EQ(run(Json{{"name", "ComputerApps"}})["apps"].size(), 1u);
  std::filesystem::remove(home.path() / ".config/Figma/settings.json");
  // With no settings file at all the listing still works and gives the same single app.
  EXPECT_EQ(run(Json{{"name", "ComputerApps"}})["apps"].size(), 1u);
}

TEST(ControlLabels, PlainFormsMatch) {
  // A label is compared without its & marks, without the shortcut after a tab and without one
  // letter in brackets at its end. "(xy)" has two letters and stays, and a label that is nothing
  // but "(F)" still matches itself. What is left must match whole, so "Save as" is not "Save".
  struct Case {
    const char* a;
    const char* b;
    bool match;
  } cases[] = {{"&Save", "save", true},        {"Save\tCtrl+S", "Save", true}, {"파일(F)", "파일", true},
               {"E&&xit", "exit", true},       {"Re\u2010do", "Re-do", true},  {"Save as", "Save", false},
               {"(F)", "(F)", true},           {"Open (x)", "Open", true},     {"Open (xy)", "Open", false}};
  for (const auto& c : cases) EXPECT_EQ(labels_match(c.a, c.b), c.match) << c.a << " / " << c.b;
  EXPECT_TRUE(is_quit_label("&Quit\tCtrl+Q"));
  EXPECT_TRUE(is_quit_label("종료"));
  // The whole label has to be a quit word; further words after it make it another label.
  EXPECT_FALSE(is_quit_label("Quit all"));
}

}  // namespace
}  // namespace dovrik::computer::apps
