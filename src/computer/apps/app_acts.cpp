/*
 * Carries out the acts on running apps: listing them, reading controls or menus, pressing or
 * filling a control, and quitting. Work on controls goes through run_job, which hands it to the
 * automation jobs with a time limit and turns the outcome into JSON or a refusal; callers then
 * look for an "error" member before they build a receipt. Listing and quitting use the window
 * service directly. Presses first pass a classifier and, when classified, a sign-off gate.
 * Quitting only asks windows to close and then watches for them to go.
 */
#include "computer/apps/app_acts.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/apps/automation_jobs.h"
#include "computer/apps/controls.h"
#include "computer/computer.h"
#include "computer/figma/figma_files.h"
#include "computer/files_for_good/press_classifier.h"
#include "computer/files_for_good/press_gate.h"
#include "computer/road/app_guards.h"
#include "computer/services.h"
#include "platform/app_windows.h"

namespace dovrik::computer::apps {
namespace {

using road::ActAnswer;
using road::ActContext;
using road::Refusal;
using Json = base::Json;

constexpr std::array<std::string_view, 5> kBrowserNames = {"chrome", "msedge", "brave", "firefox", "opera"};
// Caps both the window titles of an app and the open files listed for a running Figma.
constexpr std::size_t kListedTitles = 20;
constexpr std::size_t kClosedFigmaFiles = 30;
constexpr std::string_view kFigmaName = "Figma";

// Matched as whole words in the lower-cased name, so "Order now" counts and "Border" does not.
constexpr std::array<std::string_view, 19> kSendWords = {
    "send", "post", "publish", "submit", "reply", "tweet", "share", "invite", "pay", "buy",
    "purchase", "order", "checkout", "check out", "transfer", "donate", "delete", "remove", "confirm"};
// Matched anywhere in the name, unlike the English words, because Korean joins endings and
// neighbouring words without a space.
constexpr std::array<std::string_view, 15> kSendWordsKorean = {"보내기", "전송", "게시", "발행", "등록",
                                                               "제출", "답장", "공유", "초대", "결제",
                                                               "구매", "주문", "송금", "삭제", "제거"};

// Stands in where this computer sees no windows.
class NoWindows final : public platform::AppWindows {
 public:
  std::vector<platform::TopWindow> top_windows() const override { return {}; }
  std::uint64_t foreground_window() const override { return 0; }
  bool bring_forward(std::uint32_t) override { return false; }
  bool close_windows(std::uint32_t) override { return false; }
  // With no windows there is nothing left to wait for. quit_app does not get this far with this
  // class, since close_windows has already returned false.
  bool windows_gone(std::uint32_t) const override { return true; }
};

// A send, pay or delete word in the control's name; it never stops the press, and the record tells of it.
bool holds_send_word(std::string_view name) {
  std::string lower = base::lower_full(name);
  for (std::string_view word : kSendWords)
    if (holds_whole_word(lower, word)) return true;
  return std::any_of(kSendWordsKorean.begin(), kSendWordsKorean.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

// Used when the job runner turns the work away as busy, so the agent can tell "try later" from an
// app that ran out of time.
Refusal busy_refusal(std::string_view app) {
  return Refusal("busy", fmt::format("Nothing was done: {} has not answered earlier looks at its controls yet. Try "
                                     "again once it answers.",
                                     app));
}

Json did_not_answer(std::string_view app) { return Json{{"error", fmt::format("{} did not answer in time", app)}}; }

// A job's answer object, or the refusal of a busy app.
std::expected<Json, Refusal> run_job(ActContext& c, std::string_view app, std::uint32_t pid,
                                     std::function<Json(const ControlsAt&)> work) {
  // A job given up on runs on after the act: it keeps what it reads from.
  JobResult result = c.services.automation_jobs->run(
      pid, kControlJobTime,
      [windows = seen_windows(c.computer), &clock = c.clock(), passwords = c.services.password_fields,
       work = std::move(work)](platform::AutomationSession& session) {
        // The work may outlive the act, so the windows and password fields are held by the closure
        // itself and only lent to ControlsAt. The clock is captured by reference and must outlive
        // the job.
        return work(ControlsAt{*windows, session, clock, passwords.get()});
      },
      c.stop);
  switch (result.outcome) {
    case JobOutcome::answered: return std::move(result.answer);
    case JobOutcome::busy: return std::unexpected(busy_refusal(app));
    case JobOutcome::no_answer: break;
  }
  // A timeout is an answer with an "error" member, not a refusal, so callers handle it on the same
  // path as errors reported by the work itself.
  return did_not_answer(app);
}

// The pointer leads into the answer, so it is valid only while that answer lives unchanged. A
// missing or non-string error gives null, which callers take as success.
const std::string* error_text(const Json& answer) {
  const Json* error = base::member(answer, "error");
  return error != nullptr && error->is_string() ? &error->get_ref<const std::string&>() : nullptr;
}

// A missing key or a value of another type gives an empty string, so receipts can be built without
// checking the shape first.
std::string text_of(const Json& answer, std::string_view key) {
  const Json* value = base::member(answer, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::size_t count_of(const Json& answer, std::string_view key) {
  const Json* value = base::member(answer, key);
  return value != nullptr && value->is_array() ? value->size() : 0;
}

}  // namespace

std::shared_ptr<platform::AppWindows> seen_windows(const Computer& computer) {
  static const auto none = std::make_shared<NoWindows>();
  const auto& windows = computer.platform().windows;
  return windows ? windows : none;
}

// Builds one entry per running app, then perhaps one more for a closed Figma. What an entry holds
// depends on the app: nothing extra for a refused app or a browser, file lists for Figma, and
// window titles for the rest.
ActAnswer list_apps(ActContext& c) {
  std::vector<platform::RunningApp> apps = road::running_apps(c.computer);
  const platform::AppWindows& windows = *seen_windows(c.computer);
  const std::optional<figma::FigmaFiles> figma_files = figma::figma_open_files(c.computer.platform());
  const std::size_t questions = c.computer.open_questions.load();
  auto entries_of = [](auto first, auto last) {
    Json out = Json::array();
    for (; first != last; ++first) out.push_back(figma::figma_file_entry(*first));
    return out;
  };
  auto named = [](const platform::RunningApp& app, auto&& is) {
    return std::any_of(app.names.begin(), app.names.end(), is);
  };
  auto is_figma = [](const std::string& n) { return n == kFigmaName; };
  Json entries = Json::array();
  bool browser = false;
  std::string front;
  for (const auto& app : apps) {
    Json entry = {{"name", app.name}, {"front", app.front}, {"files", Json::array()}};
    // A refused app is still listed by name and front state, but its files stay empty so that its
    // titles are not told.
    if (!road::app_refusal(app.names, app.category, c.settings.never_apps, app.name, questions)) {
      if (named(app, [](const std::string& n) {
            return std::find(kBrowserNames.begin(), kBrowserNames.end(), n) != kBrowserNames.end();
          })) {
        // Remembered only for the receipt, which explains why a browser's entry has no files.
        browser = true;
      } else if (figma_files && named(app, is_figma)) {
        // Reached only when the Figma files could be read; without them a running Figma falls
        // through to its window titles like other apps.
        const auto& open = figma_files->open;
        entry["files"] = entries_of(open.begin(), open.begin() + std::min(open.size(), kListedTitles));
        entry["recent"] = entries_of(figma_files->recent.begin(), figma_files->recent.end());
      } else {
        std::vector<std::string> titles;
        for (const auto& window : platform::windows_of(windows, app.pid)) {
          std::string title(base::trim_white_space(window.title));
          // Blank and repeated titles are skipped before the cap is tested, so they use up no
          // place: after 20 different titles a repeat is passed over, and the next new one ends
          // the loop.
          if (title.empty() || std::find(titles.begin(), titles.end(), title) != titles.end()) continue;
          if (titles.size() == kListedTitles) break;
          titles.push_back(title);
        }
        for (auto& title : titles) entry["files"].push_back(Json{{"name", std::move(title)}});
      }
    }
    // The first app marked as front wins; with none marked, "front" is an empty string in the
    // answer.
    if (app.front && front.empty()) front = app.name;
    entries.push_back(std::move(entry));
  }
  // A closed Figma still offers what was open in it lately, each file opened again by its link.
  bool figma_closed = false;
  // The app rules are asked about Figma by name here, since no running app exists to take names or
  // a category from. A refused Figma is left out altogether.
  if (figma_files && std::none_of(apps.begin(), apps.end(), [&](const auto& app) { return named(app, is_figma); }) &&
      !road::app_refusal({std::string(kFigmaName)}, "", c.settings.never_apps, kFigmaName, questions)) {
    std::vector<figma::FigmaFile> files = figma_files->open;
    files.insert(files.end(), figma_files->recent.begin(), figma_files->recent.end());
    // Open files come first and so survive the cut: 12 open and 40 recent files give 12 open and
    // 18 recent. The min keeps resize from adding blank entries to a shorter list.
    files.resize(std::min(files.size(), kClosedFigmaFiles));
    if (!files.empty()) {
      figma_closed = true;
      entries.push_back(
          Json{{"name", kFigmaName}, {"running", false}, {"recent", entries_of(files.begin(), files.end())}});
    }
  }
  std::string receipt = "Listed the open apps and the files open in each.";
  if (figma_closed)
    receipt += " Figma is not open: its recent files are listed, and each opens by its link (ComputerOpen), which "
               "starts Figma.";
  if (browser) receipt += " A browser's tabs are not listed here.";
  return Json{{"success", true}, {"apps", std::move(entries)}, {"front", front}, {"receipt", receipt}};
}

// Reads the window's controls when the menu text is blank after trimming, and otherwise the one
// menu named. The result of the job becomes the answer itself, with success and a receipt added.
ActAnswer read_app(ActContext& c, std::string_view app, std::string_view menu) {
  DOVRIK_TRY(found, road::resolve_named_app(c.computer, app));
  road::AppTarget target = road::app_target(*found, app);
  std::string menu_path(base::trim_white_space(menu));
  // Target and menu path are captured by value because a job given up on may still use them after
  // this function has returned.
  auto answer = run_job(c, target.name, target.pid, [target, menu_path](const ControlsAt& at) {
    return menu_path.empty() ? read_control_tree(at, target.pid) : read_menu(at, target.name, menu_path, target.pid);
  });
  DOVRIK_TRY_DO(answer);
  // The job can succeed while the reading failed, so this check must come before success is set on
  // the same object.
  if (const std::string* error = error_text(*answer))
    return std::unexpected(Refusal(fmt::format("Could not read {}: {}.", target.name, *error)));
  (*answer)["success"] = true;
  if (!menu_path.empty()) {
    (*answer)["receipt"] =
        fmt::format("Read {} items in {}'s {} menu.", count_of(*answer, "items"), target.name, menu_path);
  } else if (text_of(*answer, "window").empty() && count_of(*answer, "elements") == 0) {
    (*answer)["receipt"] =
        fmt::format("{} has no window open. Its menus are read one at a time (`menu`).", target.name);
  } else {
    (*answer)["receipt"] = fmt::format("Read {} controls in {}'s window “{}”.", count_of(*answer, "elements"),
                                       target.name, text_of(*answer, "window"));
  }
  return std::move(*answer);
}

// Presses or fills one control. Anything but "set" is treated as a press and must get through the
// classifier and the gate before the job that touches the control is started; a "set" goes
// straight to that job, where password fields are turned down.
ActAnswer act_in_app(ActContext& c) {
  std::string app = road::read(c.act, road::arg::Text{"app"});
  ControlAct control{.app = {},
                     .ref = road::read(c.act, road::arg::Text{"ref"}),
                     .name = road::read(c.act, road::arg::Text{"name"}),
                     .action = road::read(c.act, road::arg::Text{"action"}),
                     .value = road::read(c.act, road::arg::Text{"value"}),
                     .pid = 0};
  DOVRIK_TRY(found, road::resolve_named_app(c.computer, app));
  road::AppTarget target = road::app_target(*found, app);
  control.app = target.name;
  control.pid = target.pid;

  bool left = false;
  // Filling a field skips both the sign-off gate and the "left" mark, whatever the control is
  // called.
  if (control.action != "set") {
    // The window is read at most once, and only when the label alone leaves the press open or it is gated.
    std::optional<Json> reading;
    auto read_window = [&]() -> Json {
      if (!reading) {
        auto answer = run_job(c, target.name, target.pid,
                              [pid = target.pid](const ControlsAt& at) { return read_control_tree(at, pid); });
        // A failed reading is kept as an empty object, so it is not tried again and the window
        // title below comes out empty.
        reading = answer ? std::move(*answer) : Json::object();
      }
      return *reading;
    };
    // The classifier gets the reader as a callback, so a label that settles the matter costs no
    // look at the window.
    files_for_good::Classes classes = files_for_good::classify_press(control.name, read_window);
    if (!classes.empty()) {
      std::string title = text_of(read_window(), "window");
      auto window = platform::main_window_of(*seen_windows(c.computer), target.pid);
      // Zero stands for no main window, and the gate is still asked.
      auto handle = static_cast<std::int64_t>(window ? window->handle : 0);
      const Json* signoff = c.act.signoff ? &*c.act.signoff : nullptr;
      // An answer from the gate ends the act with nothing pressed; without one, the press goes on.
      if (auto held = files_for_good::gate_press(*c.services.used_signoffs, c.act.arguments, signoff, target.name,
                                                 handle, title, control.name, classes))
        return std::move(*held);
    }
    // Worked out while the name is still in control, which is moved from just below.
    left = holds_send_word(control.name);
  }

  // Shared with the job, not copied: a value to type may be as long as the poll answer that carried it.
  auto shared = std::make_shared<const ControlAct>(std::move(control));
  auto answer =
      run_job(c, target.name, target.pid, [shared](const ControlsAt& at) { return act_on_control(at, *shared); });
  DOVRIK_TRY_DO(answer);
  if (const std::string* error = error_text(*answer)) {
    // The job reports "signin", "reveals" and "name" as bare words, which are turned into full
    // sentences here. Other errors are put into the general sentence as they are.
    if (*error == "signin")
      return std::unexpected(Refusal("signin", fmt::format("Nothing was typed: “{}” in {} takes a password, and "
                                                           "that is the member's own to type. Say so in a line.",
                                                           shared->name, target.name)));
    if (*error == "reveals")
      return std::unexpected(Refusal("signin", fmt::format("Nothing was pressed: “{}” in {} would show a password, "
                                                           "and that is the member's own to see. Say so in a line.",
                                                           shared->name, target.name)));
    // The control at this ref no longer carries the expected name, so a new reading is needed
    // before its refs can be used again.
    if (*error == "name")
      return std::unexpected(Refusal(fmt::format("Nothing done: the control at {} is now “{}”, not “{}”. Read "
                                                 "the window again.",
                                                 shared->ref, text_of(*answer, "now"), shared->name)));
    return std::unexpected(Refusal(fmt::format("Could not act in {}: {}.", target.name, *error)));
  }
  bool set = shared->action == "set";
  Json record = road::act_record(set ? "filled" : "pressed", shared->name, true);
  // Set only after the job has succeeded, so a press that failed is not recorded as having sent
  // something.
  if (left) record["left"] = true;
  std::string after = text_of(*answer, "value_after");
  return road::done_answer(fmt::format("{} “{}” in {}{}.", set ? "Set" : "Pressed", shared->name, target.name,
                                       after.empty() ? std::string() : fmt::format(" — it reads “{}”", after)),
                           std::move(record));
}

// "dovrik" counts anywhere in the name, while the file manager's names must match whole: "Dovrik
// Helper" is true, "Internet Explorer" is false. Case and outer white space do not matter.
bool is_never_quit(std::string_view name) {
  std::string n = base::lower_full(base::trim_white_space(name));
  return n == "dovrik" || n == "finder" || n == "explorer" || n == "windows explorer" ||
         n.find("dovrik") != std::string::npos;
}

// Finds the app, checks the never-quit names and the member's app rules, and only then asks its
// windows to close. It does not force the app: one that stays open is reported as such, with the
// reason "unsaved".
ActAnswer quit_app(ActContext& c, std::string_view app, std::chrono::milliseconds wait) {
  std::string name(base::trim_white_space(app));
  if (name.empty()) return std::unexpected(Refusal("Name the app to quit."));
  const auto& never_apps = c.settings.never_apps;
  std::size_t questions = c.computer.open_questions.load();
  auto quit_record = [](std::string_view subject, bool quit) { return road::act_record("quit", subject, quit); };
  auto found = road::find_app_by_name(road::running_apps(c.computer), name);
  if (!found) {
    // The rules are tested on the typed name too, so a forbidden app gets its refusal instead of
    // word on whether it is running.
    if (auto refusal = road::app_refusal({name}, "", never_apps, name, questions)) return std::unexpected(*refusal);
    if (is_never_quit(name))
      return std::unexpected(Refusal("never", fmt::format("{} is never quit by the agent.", name)));
    // An app that is not running is not a failure: the act is answered as done, with a record that
    // says nothing was quit.
    return road::done_answer(
        fmt::format("No open app goes by {} ({}), so nothing was quit.", name, "an app with a window"),
        quit_record(name, false));
  }
  // The typed name and the app's own names are all tested, so the file manager or this program is
  // not quit when it is reached by another of its names.
  std::vector<std::string> tested{name};
  tested.insert(tested.end(), found->names.begin(), found->names.end());
  for (const auto& n : tested)
    if (is_never_quit(n))
      return std::unexpected(Refusal(
          "never", fmt::format("{} is never quit by the agent: dovrik does not quit itself, and {} keeps {} running.",
                               found->name, "Windows", "File Explorer")));
  if (auto refusal = road::app_refusal(found->names, found->category, never_apps, found->name, questions))
    return std::unexpected(*refusal);
  platform::AppWindows& windows = *seen_windows(c.computer);
  if (!windows.close_windows(found->pid))
    return std::unexpected(Refusal(fmt::format("{} could not be asked to quit.", found->name)));
  constexpr std::chrono::milliseconds kStep{200};
  // The windows are looked at before the limit is tested, so even a zero wait gets one look. With
  // the default 10 seconds and 200 ms steps there are at most 51 looks and 50 sleeps. The count
  // adds up steps, not measured time.
  for (std::chrono::milliseconds waited{0};; waited += kStep) {
    if (windows.windows_gone(found->pid))
      return road::done_answer(
          fmt::format("Quit {}, by its own {}. Opened again, it reopens what it keeps.", found->name, "close"),
          quit_record(found->name, true));
    // A sleep that returns false ends the wait early, and the act is then answered like one whose
    // time ran out.
    if (waited >= wait || !c.clock().sleep_for(kStep, c.stop)) break;
  }
  // The request to close has already gone out, so the app may still quit later; the record says
  // only that it had not when the wait ended.
  Json record = road::act_record("refused", found->name, false);
  record["reason"] = "unsaved";
  return Json{{"success", false},
              {"receipt", fmt::format("{} was asked to quit and is still open: it is most likely asking them about "
                                      "unsaved work — save or not — and that answer is theirs. It quits by itself "
                                      "once they answer; tell them so in one line.",
                                      found->name)},
              {"record", std::move(record)}};
}

}  // namespace dovrik::computer::apps
