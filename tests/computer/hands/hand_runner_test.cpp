// The hand runner over laid-out windows and controls: the Office pane pressed open through Insert, My Add-ins and
// the dovrik button, the Figma plugin run from its Development menu, the member's typing and the front window.
#include "computer/hands/hand_runner.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "computer/computer.h"
#include "computer/frame/frame_registry.h"
#include "computer/hands/figma_hand.h"
#include "computer/services.h"
#include "computer/set_up/hand_files.h"
#include "support/fake_automation.h"
#include "support/temp_home.h"
#include "startup/services.h"

namespace dovrik::computer::hands {
namespace {

using namespace std::chrono_literals;
using platform::ControlKind;
using testing::expandable_control;
using testing::fake_control;
using testing::FakeControl;

// Process ids and window ids are kept apart: automation->apps is keyed by the first,
// windows->front holds the second.
constexpr std::uint32_t kWord = 31;
constexpr std::uint32_t kFigma = 60;
constexpr std::uint32_t kEditor = 50;
constexpr std::uint64_t kWordWindow = 3100, kFigmaWindow = 6000, kEditorWindow = 5000;

// The failure sentences are compared whole, so this text and kFigmaWay must match the runner's
// wording character for character.
constexpr std::string_view kWordWay =
    "in the document they press the arrow beside Insert → My Add-ins → Developer Add-ins → dovrik in Word, then the "
    "Home tab's dovrik";
constexpr std::string_view kFigmaWay = "in the file they choose Plugins → Development → dovrik";

FakeControl hidden(FakeControl c) {
  c.shown = false;
  return c;
}

// A fake clock that knows the deadlines of the waits in progress, so that a test moves time on only when every
// thread rests.
class WatchedClock final : public base::Clock {
 public:
  TimePoint now() const override { return fake.now(); }
  std::chrono::system_clock::time_point wall_now() const override { return fake.wall_now(); }
  bool wait_until(TimePoint deadline, const std::function<bool()>& ready, std::stop_token stop) override {
    // Two waits can share one deadline, hence the multiset. Erasing by iterator removes this
    // wait's entry alone, where erasing by value would drop both.
    std::multiset<TimePoint>::iterator entry;
    {
      // The lock ends with this block, before the wait. Held any longer, it would block
      // deadlines() and every other thread that wants to wait until this wait was over.
      std::lock_guard lock(mutex_);
      entry = deadlines_.insert(deadline);
    }
    bool got = fake.wait_until(deadline, ready, std::move(stop));
    std::lock_guard lock(mutex_);
    deadlines_.erase(entry);
    return got;
  }
  void notify() override { fake.notify(); }
  // Returns a copy, so all_resting can examine one consistent snapshot while other waits begin and
  // end.
  std::multiset<TimePoint> deadlines() const {
    std::lock_guard lock(mutex_);
    return deadlines_;
  }

  base::FakeClock fake;

 private:
  mutable std::mutex mutex_;
  std::multiset<TimePoint> deadlines_;
};

// The ribbon's labels in the language Office is shown in. An empty `group` means that My Add-ins
// stands on the ribbon itself instead of inside a group's menu.
struct OfficeLabels {
  std::string insert, my_add_ins, group;
};

// Holds one desktop of fakes with Word, Figma and an editor. A test lays the control tree of the
// app it needs, runs the hand through run(), and then reads the presses from actions(), the front
// window from `windows` and the time spent from `clock`.
class HandRunner : public ::testing::Test {
 protected:
  testing::TempHome home;
  WatchedClock clock;
  std::shared_ptr<testing::FakeAppWindows> windows = std::make_shared<testing::FakeAppWindows>();
  std::shared_ptr<testing::FakeAutomation> automation = std::make_shared<testing::FakeAutomation>();
  // The order of these members matters: laid_out() reads `home`, `windows` and `automation`, so
  // they must be constructed before this initialiser runs, and `clock` too. `services` is then
  // made from the computer, and `room` from both.
  std::shared_ptr<Computer> computer = open_computer(laid_out(), clock);
  Services services = startup::make_services(*computer);
  HandRoom room{*computer, *services.frame_registry, services.automation_jobs.get(), {}};

  // lay_desktop is kept apart from SetUp so that a test with several cases can restore the desktop
  // between them.
  void SetUp() override { lay_desktop(); }

  // The member's editor in front of Word and Figma, and the member idle.
  void lay_desktop() {
    home.apps->set({platform::RunningApp{"Text Editor", "editor", {"Text Editor"}, "", kEditor, true},
                    platform::RunningApp{"Microsoft Word", "winword", {"Microsoft Word"}, "", kWord, false},
                    platform::RunningApp{"Figma", "figma", {"Figma"}, "", kFigma, false}});
    windows->windows = {{"Notes - Text Editor", kEditorWindow, kEditor},
                        {"Report.docx - Word", kWordWindow, kWord},
                        {"My Design - Figma", kFigmaWindow, kFigma}};
    windows->front = kEditorWindow;
    // 30 counts as idle. Tests of a typing member set 1.0, and as the value does not move with the
    // clock, that member never pauses.
    home.last_input->set(30.0);
  }

  const platform::Platform& laid_out() {
    home.platform.windows = windows;
    home.platform.automation = automation;
    return home.platform;
  }

  // Word's window for Report.docx: the Insert tab and My Add-ins on the ribbon (or My Add-ins folded into the
  // Add-ins group, whose menu is a window of its own), the add-in in the list; pressing it brings the dovrik
  // button onto the Home tab, and pressing that opens the pane.
  void lay_word(const OfficeLabels& labels) {
    FakeControl item = fake_control(ControlKind::list_item, "dovrik");
    // Paths start at the Report.docx window: {0, 0} is the Home tab's first child, the button, and
    // {0, 1} its second, the pane. Each press thus uncovers what the next step looks for.
    item.on_press = [this] { show(kWord, {0, 0}); };
    FakeControl button = hidden(fake_control(ControlKind::button, "dovrik"));
    button.on_press = [this] { show(kWord, {0, 1}); };
    FakeControl pane = hidden(fake_control(ControlKind::pane, "dovrik"));
    FakeControl home_tab = fake_control(ControlKind::other, "Home", {button, pane});
    // Tests change this tree by index: 0 is Home, 1 Insert, 2 My Add-ins and 3 the gallery with
    // the add-in. Keep that order when adding controls.
    std::vector<FakeControl> ribbon = {home_tab, fake_control(ControlKind::tab_item, labels.insert)};
    std::vector<FakeControl> popups;
    if (labels.group.empty()) {
      ribbon.push_back(expandable_control(ControlKind::split_button, labels.my_add_ins));
      ribbon.push_back(fake_control(ControlKind::other, "gallery", {item}));
    } else {
      // Here index 2 is the group, while My Add-ins and the add-in sit in a separate top-level
      // window, so a search of the document's window alone would miss them.
      ribbon.push_back(expandable_control(ControlKind::menu_item, labels.group));
      popups.push_back(fake_control(ControlKind::other, "Add-ins menu",
                                    {expandable_control(ControlKind::split_button, labels.my_add_ins), item}));
    }
    // Another document's window of the same Word comes first, with a dovrik button of its own.
    std::vector<FakeControl> tops = {
        fake_control(ControlKind::other, "Other.docx - Word", {fake_control(ControlKind::button, "dovrik")}),
        fake_control(ControlKind::other, "Report.docx [Compatibility Mode] - Word", ribbon)};
    // Popups go after the document's window, because show() expects that window at index 1.
    tops.insert(tops.end(), popups.begin(), popups.end());
    std::lock_guard lock(automation->mutex);
    automation->apps[kWord] = std::move(tops);
  }

  // Figma's window of My Design: the main menu, Plugins and Development, and dovrik in the Development menu.
  void lay_figma(std::string main_menu) {
    // This entry is child 3 of the window; the import test hides it and shows it again by that
    // index.
    FakeControl entry = fake_control(ControlKind::check_box, "dovrik");
    entry.toggled = false;
    std::lock_guard lock(automation->mutex);
    automation->apps[kFigma] = {fake_control(
        ControlKind::other, "My Design - Figma",
        {expandable_control(ControlKind::button, main_menu), expandable_control(ControlKind::menu_item, "Plugins"),
         expandable_control(ControlKind::menu_item, "Development"), entry})};
  }
  // An empty JSON object is enough: with no file at this path the Figma hand refuses before it
  // presses anything.
  void lay_manifest() { home.write(".config/com.dovrik.desktop/hands/figma/manifest.json", "{}"); }

  // Shows the control at `path` below the process's second window (Word's document window).
  void show(std::uint32_t pid, std::vector<std::size_t> path) {
    // Neither the window index nor the path is checked: `pid` needs at least two windows laid, and
    // each step must lie within the children of the control before it. An empty path shows the
    // window itself.
    std::lock_guard lock(automation->mutex);
    FakeControl* c = &automation->apps[pid][1];
    for (std::size_t i : path) c = &c->children[i];
    c->shown = true;
  }

  std::vector<std::string> actions() const {
    // Copied under the lock, since the presses are recorded on another thread than the test's.
    std::lock_guard lock(automation->mutex);
    return automation->actions;
  }

  // Whether every thread at work rests in a wait that the clock must end: the runner, and the job it waits for.
  // The runner alone in a long wait waits for a job that has not begun or has just answered.
  bool all_resting() const {
    auto deadlines = clock.deadlines();
    const auto now = clock.now();
    const std::size_t jobs = static_cast<std::size_t>(automation->live.load());
    // One deadline is expected for the runner and one for each live job. With one job and a single
    // deadline, some thread is still working, and moving the clock would eat into its time. A
    // deadline already reached means that its thread is about to wake, so that also holds the
    // clock.
    if (deadlines.empty() || deadlines.size() != 1 + jobs || *deadlines.begin() <= now) return false;
    // With no live job, a deadline 500 ms ahead is taken as a pause of the runner itself and time
    // may move. One 15 s ahead is taken as a wait for a job, which must be given real time to
    // start or to hand over its answer.
    return jobs > 0 || *deadlines.rbegin() <= now + 2s;
  }

  // Runs `work` on a thread of its own and moves the clock on a step whenever everything rests.
  template <class F>
  auto stepping(F work) {
    auto done = std::async(std::launch::async, std::move(work));
    auto give_up = std::chrono::steady_clock::now() + 60s;
    // Looks once per real millisecond and moves fake time by 250 ms, so a 20 s wait takes 80 steps
    // and ends exactly on 20 s. The 60 s limit is real time.
    while (done.wait_for(1ms) != std::future_status::ready && std::chrono::steady_clock::now() < give_up)
      if (all_resting()) clock.fake.advance(250ms);
    return done.get();
  }

  // run_figma_hand takes Office targets too: HandTarget carries either kind. The result is nullopt
  // on success and otherwise the sentence to pass on. `member` is the process the member was in
  // before the hand began.
  PressFailure run(const HandTarget& target, std::optional<std::uint32_t> member, bool leave_in_front = false) {
    return stepping([&] { return run_figma_hand(room, target, member, leave_in_front); });
  }

  static OfficeTarget report() { return {"/home/m/Documents/Report.docx", "Word", "Microsoft Word"}; }
};

TEST_F(HandRunner, OfficePaneOpensThroughInsertMyAddInsAndTheButtonInTheirOrder) {
  struct Case {
    OfficeLabels labels;
    std::vector<std::string> actions;
  } cases[] = {
      {{"Insert", "My Add-ins", ""}, {"press Insert", "expand My Add-ins", "press dovrik", "press dovrik"}},
      {{"삽입", "내 추가 기능", ""}, {"press 삽입", "expand 내 추가 기능", "press dovrik", "press dovrik"}},
      {{"삽입", "내 추가 기능", "추가 기능"},
       {"press 삽입", "expand 추가 기능", "expand 내 추가 기능", "press dovrik", "press dovrik"}},
  };
  // "press dovrik" comes twice in each case because two controls share the name: first the add-in
  // in the list, then the button it brings onto the Home tab.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.labels.insert + c.labels.group);
    automation->actions.clear();
    // Lays a fresh tree for each case. Without it the pane opened by the previous case would still
    // be showing, and the hand would finish with nothing pressed.
    lay_word(c.labels);
    auto start = clock.now();
    PressFailure pressed = run(report(), kEditor);
    EXPECT_EQ(pressed, std::nullopt);
    EXPECT_EQ(actions(), c.actions);
    // Behind the member's editor: no typing wait, no bringing forward, and the editor keeps the front.
    EXPECT_EQ(windows->front, kEditorWindow);
    // 0.8 s after the tab (and after the group), 1.5 s after My Add-ins, a look for the button, 0.6 s, a look for
    // the pane; each wait of the clock's steps rounds up to a whole step.
    EXPECT_LT(clock.now() - start, 6s);
  }
}

TEST_F(HandRunner, OfficeMemberTypingGetsTheBusySentenceAfterTwentySecondsAndNothingPressed) {
  lay_word({"Insert", "My Add-ins", ""});
  // The typing wait needs Word in front as well as recent input; with the editor in front, as in
  // the test above, Word is pressed in behind it at once.
  windows->front = kWordWindow;
  home.last_input->set(1.0);
  auto start = clock.now();
  PressFailure pressed = run(report(), kWord);
  EXPECT_EQ(pressed, "they were busy at the keys, so Word was not pressed in while they work there. Nothing was "
                     "pressed: " +
                         std::string(kWordWay) + ", or ask again once they pause.");
  // An exact comparison works because 20 s is a whole number of 250 ms steps.
  EXPECT_EQ(clock.now() - start, 20s);
  EXPECT_EQ(actions(), std::vector<std::string>());
}

TEST_F(HandRunner, OfficeFailuresSayWhatWasPressedAndTheMembersOwnWay) {
  const std::string way(kWordWay);
  struct Case {
    std::string name;
    // Runs after lay_word and changes the fresh tree by index. Erasing window 1 leaves only
    // Other.docx, whose own dovrik button must stay unpressed.
    std::function<void()> spoil;
    std::string sentence;
    // When the pane never opens, dovrik appears three times: once for the add-in in the list and
    // twice for the Home tab's button, which is tried a second time before the hand gives up.
    std::vector<std::string> actions;
  } cases[] = {
      {"no document window",
       [&] { automation->apps[kWord].erase(automation->apps[kWord].begin() + 1); },
       "Word did not show Report.docx in a window in time. Nothing was pressed: " + way + ".", {}},
      {"no Insert tab", [&] { automation->apps[kWord][1].children[1].name = "Design"; },
       "Word shows neither a dovrik button nor an Insert tab for Report.docx. Nothing was pressed: " + way + ".", {}},
      {"add-in not listed", [&] { automation->apps[kWord][1].children[3].children.clear(); },
       "Word did not take the press (dovrik is not in Word's Add‑ins list: Word reads its add-ins when it starts "
       "— if it was open when dovrik was set up, quit it (ComputerQuit) and open the file again with `hand`; if "
       "dovrik was never set up, set it up (ComputerSetUp, office)): " +
           way + ".",
       {"press Insert", "expand My Add-ins"}},
      {"pane never opens", [&] { automation->apps[kWord][1].children[0].children[0].on_press = nullptr; },
       "Word did not take the press (its pane did not open after the dovrik button was pressed twice): " + way + ".",
       {"press Insert", "expand My Add-ins", "press dovrik", "press dovrik", "press dovrik"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    automation->actions.clear();
    lay_word({"Insert", "My Add-ins", ""});
    c.spoil();
    PressFailure pressed = run(report(), kEditor);
    // "Nothing was pressed" belongs only to the cases whose action list is empty; once Insert was
    // pressed, the sentence must not claim it.
    EXPECT_EQ(pressed, c.sentence);
    EXPECT_EQ(actions(), c.actions);
  }
}

TEST_F(HandRunner, AnOpenPaneIsDoneWithNothingPressed) {
  lay_word({"Insert", "My Add-ins", ""});
  // Shows the pane while the button stays hidden, so the open pane alone must be enough to stop
  // the hand.
  show(kWord, {0, 1});
  EXPECT_EQ(run(report(), kEditor), std::nullopt);
  EXPECT_EQ(actions(), std::vector<std::string>());
}

TEST_F(HandRunner, FigmaIsBroughtForwardRunsThePluginAndGivesTheFrontBack) {
  lay_manifest();
  for (std::string main_menu : {"Main menu", "메인 메뉴"}) {
    SCOPED_TRACE(main_menu);
    automation->actions.clear();
    windows->front = kEditorWindow;
    lay_figma(main_menu);
    auto own_before = services.frame_registry->last_own_activation();
    // The target is written as in a link, "my-design", and has to match the window title "My
    // Design". The import test below passes the title's own spelling.
    PressFailure pressed = run(FigmaTarget{"my-design"}, kEditor);
    EXPECT_EQ(pressed, std::nullopt);
    EXPECT_EQ(actions(), (std::vector<std::string>{"expand " + main_menu, "expand Plugins", "expand Development",
                                                   "press dovrik"}));
    EXPECT_EQ(windows->front, kEditorWindow);
    // The front ends where it began, so this new stamp is the sign that Figma came forward in
    // between. It also keeps the frame registry from taking the program's own switch for the
    // member's.
    EXPECT_NE(services.frame_registry->last_own_activation(), own_before);
  }
}

TEST_F(HandRunner, FigmaSentencesSayWhyNothingWasPressed) {
  struct Case {
    std::string name;
    std::function<void()> lay;
    FigmaTarget target;
    std::string sentence;
    // Fake time the attempt must take, to the step: 75 s for an app that does not appear, 20 s for
    // a member who keeps typing, and none where the hand can refuse at once.
    base::Clock::Duration took;
  } cases[] = {
      {"not running", [&] { home.apps->set({}); }, {"my-design"},
       "Figma did not open in time. Nothing was pressed: " + std::string(kFigmaWay) + ".", 75s},
      {"no file", [] {}, {std::nullopt},
       "dovrik could not tell the file is the one in Figma's window: its link names no file, and Figma has not shown "
       "it on this PC before. Nothing was pressed: " +
           std::string(kFigmaWay) + ".",
       0s},
      {"no manifest", [] {}, {"my-design"},
       "dovrik is not among Figma's development plugins on this PC: set it up (ComputerSetUp, figma), then open the "
       "file again with `hand`. Nothing was pressed: " +
           std::string(kFigmaWay) + ".",
       0s},
      {"typing", [&] { lay_manifest(); home.last_input->set(1.0); }, {"my-design"},
       "they were busy at the keys, so Figma was not brought forward. Nothing was pressed: " + std::string(kFigmaWay) +
           ", or ask again once they pause.",
       20s},
  };
  lay_figma("Main menu");
  // The order of the cases matters: "no manifest" must run before "typing", which writes the
  // manifest, and lay_desktop does not remove it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings back the running apps that "not running" emptied and the idle input, so that each
    // case starts with only its own obstacle.
    lay_desktop();
    c.lay();
    auto start = clock.now();
    PressFailure pressed = run(c.target, kEditor);
    EXPECT_EQ(pressed, c.sentence);
    EXPECT_EQ(clock.now() - start, c.took);
    EXPECT_EQ(actions(), std::vector<std::string>());
    EXPECT_EQ(windows->front, kEditorWindow);
  }
}

TEST_F(HandRunner, FigmaImportsTheLaidManifestWhenItsMenuLacksDovrik) {
  lay_manifest();
  lay_figma("Main menu");
  {
    std::lock_guard lock(automation->mutex);
    FakeControl& window = automation->apps[kFigma][0];
    // Hides dovrik in the Development menu, which is what sends the hand to the import entry.
    window.children[3].shown = false;
    FakeControl open = fake_control(ControlKind::button, "Open");
    FakeControl name_box = fake_control(ControlKind::edit, "File name");
    name_box.text = "";
    FakeControl dialog = hidden(fake_control(ControlKind::dialog, "Open", {name_box, open}));
    automation->apps[kFigma][0].children.push_back(
        fake_control(ControlKind::menu_item, "Import plugin from manifest\u2026"));
    // Adding a window can move the vector's elements and leave `window` dangling, so the lines
    // below index into apps again.
    automation->apps[kFigma].push_back(dialog);
    // Index 4 of the window: appended last, so dovrik keeps index 3, which the Open button's
    // handler relies on.
    automation->apps[kFigma][0].children.back().on_press = [this] {
      std::lock_guard lock(automation->mutex);
      automation->apps[kFigma][1].shown = true;
    };
    // Child 1 of the dialog is Open. Pressing it closes the dialog and brings dovrik into the
    // menu, so the hand has to walk the three menus a second time, as the expected actions show.
    automation->apps[kFigma][1].children[1].on_press = [this] {
      std::lock_guard lock(automation->mutex);
      automation->apps[kFigma][1].shown = false;
      automation->apps[kFigma][0].children[3].shown = true;
    };
  }
  windows->front = kFigmaWindow;
  PressFailure pressed = run(FigmaTarget{"My Design"}, kFigma);
  EXPECT_EQ(pressed, std::nullopt);
  EXPECT_EQ(actions(), (std::vector<std::string>{"expand Main menu", "expand Plugins", "expand Development",
                                                 "press Import plugin from manifest\u2026", "set File name",
                                                 "press Open", "expand Main menu", "expand Plugins",
                                                 "expand Development", "press dovrik"}));
  std::lock_guard lock(automation->mutex);
  // The name box must hold the path of the manifest in this test's home, the one that lay_manifest
  // wrote.
  EXPECT_EQ(automation->apps[kFigma][1].children[0].text,
            plugins::figma_manifest_path(*home.folders).string());
}

TEST_F(HandRunner, WithoutTheHandTheMembersAppGetsTheFrontBackWhenFigmaJumpsOverIt) {
  lay_manifest();
  lay_figma("Main menu");
  // Figma in front while the member is said to be in the editor stands for Figma having jumped
  // forward by itself when the file opened.
  windows->front = kFigmaWindow;
  stepping([&] { check_figma_file_window(room, FigmaTarget{"my-design"}, kEditor, false); });
  EXPECT_EQ(windows->front, kEditorWindow);

  // Left in front when asked, and left alone when it stays behind and is ready.
  windows->front = kFigmaWindow;
  // The last argument is the wish to leave Figma in front, and it alone separates this call from
  // the one above.
  stepping([&] { check_figma_file_window(room, FigmaTarget{"my-design"}, kEditor, true); });
  EXPECT_EQ(windows->front, kFigmaWindow);
  windows->front = kEditorWindow;
  stepping([&] { check_figma_file_window(room, FigmaTarget{"my-design"}, kEditor, false); });
  EXPECT_EQ(windows->front, kEditorWindow);
  EXPECT_EQ(actions(), std::vector<std::string>());
}

TEST(HandTitles, SplitTitleAndTheDocumentsWindow) {
  EXPECT_EQ(split_title("Report.docx - Word"), "Report.docx");
  // A leading separator has nothing before it and is skipped; only the app's name at the end is
  // dropped, so the bracketed note stays.
  EXPECT_EQ(split_title(" - Report.docx [Compatibility Mode] - Excel"), "Report.docx [Compatibility Mode]");
  EXPECT_EQ(split_title(" -  - "), "");
  struct Case {
    // The extension and letter case may differ, and a note may follow the name after a space. A
    // longer word such as "Reports" or "docx2" is another document, and an empty title matches
    // none.
    std::string text;
    bool matches;
  } cases[] = {{"Report.docx", true},   {"report", true},           {"Report.docx [Compatibility Mode]", true},
               {"Report (1)", true},    {"Report — Saved", true},  {"Reports.docx", false},
               {"Report.docx2", false}, {"Other.docx", false},     {"", false}};
  for (const auto& c : cases)
    EXPECT_EQ(document_matches_path("/home/m/Report.docx", c.text), c.matches) << c.text;
}

}  // namespace
}  // namespace dovrik::computer::hands
