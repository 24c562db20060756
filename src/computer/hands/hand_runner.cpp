/*
 * Carries out a hand press in steps and returns nothing or one sentence for the member.
 * run_figma_hand polls look_at_hand_app while it answers not_yet, settles which app has the front,
 * waits out typing where the press would disturb it, then calls press_hand. Looks into a window
 * and presses run as jobs with a time limit, and their results come back as small JSON objects.
 * HandRoom carries the computer, the frame registry, the jobs and the stop token through these
 * functions, which keep no state of their own between calls.
 */
#include "computer/hands/hand_runner.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "computer/apps/app_acts.h"
#include "computer/apps/automation_jobs.h"
#include "computer/computer.h"
#include "computer/figma/figma_files.h"
#include "computer/frame/frame_registry.h"
#include "computer/hands/figma_hand.h"
#include "computer/road/app_guards.h"
#include "computer/set_up/hand_files.h"

namespace dovrik::computer::hands {
namespace {

using namespace std::chrono_literals;
using base::Json;
using Duration = base::Clock::Duration;

// Every wait polls in these steps, and time is the sum of the steps, so a slow look does not eat the limit.
constexpr Duration kStep = 250ms;
// With 250 ms steps this allows 120 more looks after the first, and kFigmaReady allows 300.
constexpr Duration kOfficeReady = 30s;
constexpr Duration kFigmaReady = 75s;
constexpr std::chrono::seconds kLookJob{8};
// Must stay above the sleeps of the longest Office press: 0.8 + 0.8 + 1.5 s for the menus, 20 ×
// 0.25 s for the button, 0.6 s before it is pressed and 2 × 6 s for the pane, 20.7 s together.
// Longer waits there eat into the 4.3 s left for the searches.
constexpr std::chrono::seconds kPressJob{25};
constexpr double kIdleEnough = 3;
constexpr Duration kTypingWait = 20s;
constexpr Duration kAfterForwardPress = 400ms;
constexpr Duration kWindowCheck = 5s;
constexpr std::string_view kFigma = "Figma";

// `not_yet` is the one kind that keeps the polling in run_figma_hand going; `final` ends it
// because more waiting cannot help. `why` is filled with those two, `pid` with `ready` and
// `pane_open`, so check the kind before using either.
struct HandLook {
  enum Kind { not_yet, final, ready, pane_open } kind = not_yet;
  std::string why;
  std::uint32_t pid = 0;
};

base::Clock& clock_of(const HandRoom& room) { return room.computer.clock(); }

const OfficeTarget* office_of(const HandTarget& target) { return std::get_if<OfficeTarget>(&target); }

std::string app_word(const HandTarget& target) {
  const OfficeTarget* office = office_of(target);
  return office ? office->app : std::string(kFigma);
}

std::string own_way(const HandTarget& target) {
  if (const OfficeTarget* office = office_of(target))
    return fmt::format("in the document they press the arrow beside Insert → My Add-ins → Developer Add-ins → dovrik "
                       "in {}, then the Home tab's dovrik",
                       office->app);
  return "in the file they choose Plugins → Development → dovrik";
}

// The job's answer; none when it did not answer in time, could not start or the app has too many stuck jobs.
std::optional<Json> run_job(const HandRoom& room, std::uint32_t pid, std::chrono::seconds limit,
                            apps::AutomationJobs::Body body) {
  // Having no jobs is treated like a time-out: a look comes back as not_yet and a press reports
  // that the app did not answer.
  if (room.jobs == nullptr) return std::nullopt;
  apps::JobResult result = room.jobs->run(pid, limit, std::move(body), room.stop);
  if (result.outcome != apps::JobOutcome::answered) return std::nullopt;
  return std::move(result.answer);
}

Json press_answer(const PressFailure& failed) { return failed ? Json{{"error", *failed}} : Json{{"done", true}}; }

// Reverses press_answer on the caller's side of the job. An `error` of "its window was not there"
// gives that text back, while an answer with `done` alone gives none and so counts as success.
PressFailure press_of(const Json& answer) {
  const Json* error = base::member(answer, "error");
  if (error != nullptr && error->is_string()) return error->get<std::string>();
  return std::nullopt;
}

std::optional<std::uint32_t> find_hand_app(const HandRoom& room, const HandTarget& target) {
  const OfficeTarget* office = office_of(target);
  auto app = road::find_app_by_name(road::running_apps(room.computer), office ? office->app_name : kFigma);
  if (!app) return std::nullopt;
  return app->pid;
}

std::filesystem::path manifest_path(const HandRoom& room) {
  return plugins::figma_manifest_path(*room.computer.platform().folders);
}

HandLook look_at_office_app(const HandRoom& room, const OfficeTarget& office) {
  auto pid = find_hand_app(room, office);
  if (!pid) return {HandLook::not_yet, fmt::format("{} did not open in time.", office.app)};
  std::string file_name = base::utf8_lossy(std::filesystem::path(office.path).filename().string());
  auto answer = run_job(room, *pid, kLookJob,
                        [office, file_name, pid = *pid](platform::AutomationSession& session) {
                          OfficeLook look = look_at_office_window(session, office.path, file_name, office.app, pid);
                          // Indexed by the value of OfficeLookKind, so the order must follow that
                          // enum: `ready` is 1 and picks the second word.
                          static constexpr std::array<std::string_view, 3> kinds = {"not_yet", "ready", "pane_open"};
                          return Json{{"look", kinds[static_cast<std::size_t>(look.kind)]}, {"why", look.why}};
                        });
  if (!answer)
    return {HandLook::not_yet, fmt::format("{} did not answer dovrik's look at its window in time.", office.app)};
  std::string kind = base::member(*answer, "look") ? (*answer)["look"].get<std::string>() : std::string();
  if (kind == "ready") return {HandLook::ready, {}, *pid};
  if (kind == "pane_open") return {HandLook::pane_open, {}, *pid};
  return {HandLook::not_yet, (*answer)["why"].get<std::string>()};
}

HandLook look_at_figma_app(const HandRoom& room, const FigmaTarget& figma) {
  auto pid = find_hand_app(room, figma);
  if (!pid) return {HandLook::not_yet, "Figma did not open in time."};
  // Without a name no later look can succeed, so this is final. It comes after the check that
  // Figma runs, so until then the answer stays not_yet.
  if (!figma.file)
    return {HandLook::final,
            "dovrik could not tell the file is the one in Figma's window: its link names no file, and Figma has not "
            "shown it on this PC before."};
  const std::string& file = *figma.file;
  // Titles are compared by their first part, so "Plan - Figma" is tried as "Plan". No job is
  // started until a title matches.
  bool shown = false;
  for (const auto& window : platform::windows_of(*apps::seen_windows(room.computer), *pid))
    shown = shown || figma::loose_name_match(split_title(window.title), file);
  if (!shown) return {HandLook::not_yet, fmt::format("Figma did not show {} in its window in time.", file)};
  std::error_code error;
  if (!std::filesystem::is_regular_file(manifest_path(room), error))
    return {HandLook::final,
            fmt::format("dovrik is not among Figma's development plugins on this {}: set it up (ComputerSetUp, "
                        "figma), then open the file again with `hand`.",
                        "PC")};
  auto answer = run_job(room, *pid, kLookJob, [file, pid = *pid](platform::AutomationSession& session) {
    return Json{{"ready", look_at_figma_window(session, file, pid)}};
  });
  if (answer && (*answer)["ready"] == true) return {HandLook::ready, {}, *pid};
  return {HandLook::not_yet, fmt::format("Figma has not finished opening {}.", file)};
}

HandLook look_at_hand_app(const HandRoom& room, const HandTarget& target) {
  if (const OfficeTarget* office = office_of(target)) return look_at_office_app(room, *office);
  return look_at_figma_app(room, std::get<FigmaTarget>(target));
}

// Hands the press to a job and turns its answer back into a PressFailure. The clock is captured as
// a bare pointer, so it must outlive the job; the target's values and the manifest path are copied
// in.
PressFailure press_hand(const HandRoom& room, const HandTarget& target, std::uint32_t pid) {
  base::Clock* clock = &clock_of(room);
  if (const OfficeTarget* office = office_of(target)) {
    auto answer = run_job(room, pid, kPressJob, [office = *office, clock, pid](platform::AutomationSession& session) {
      return press_answer(insert_office_add_in(session, *clock, office.path, office.app, pid));
    });
    if (!answer) return fmt::format("{} did not answer dovrik's press in time", office->app);
    return press_of(*answer);
  }
  std::string file = std::get<FigmaTarget>(target).file.value_or("");
  auto answer = run_job(room, pid, kPressJob,
                        [file, manifest = manifest_path(room), clock, pid](platform::AutomationSession& session) {
                          return press_answer(import_figma_plugin(session, *clock, pid, file, manifest));
                        });
  if (!answer) return "Figma did not answer in time";
  return press_of(*answer);
}

// The switch is the program's own, so the working frame does not take it for the member's.
bool bring_forward_noted(const HandRoom& room, std::uint32_t pid) {
  room.frames.note_own_activation();
  bool brought = apps::seen_windows(room.computer)->bring_forward(pid);
  room.frames.note_own_activation();
  return brought;
}

// Steps of the typing wait; none while the member has been idle long enough, or their input time is unknown.
bool member_typing(const HandRoom& room) {
  // A platform without input times, or one that cannot tell, counts as not typing, so the press
  // goes ahead without a wait.
  const auto& input = room.computer.platform().last_input;
  auto idle = input ? input->seconds_since_input() : std::nullopt;
  return idle && *idle < kIdleEnough;
}

// Whether the member kept typing for the whole wait.
bool busy_at_the_keys(const HandRoom& room) {
  // Returns false at the first pause. At 250 ms a step, 80 sleeps reach the 20 s limit, and the
  // check after them decides. A sleep that returns false also counts as busy, so a wait that is
  // broken off does not end in a press.
  for (Duration waited{}; member_typing(room); waited += kStep) {
    if (waited >= kTypingWait || !clock_of(room).sleep_for(kStep, room.stop)) return true;
  }
  return false;
}

}  // namespace

// Compares no app name: whichever process owns the foreground window is returned, and callers
// compare the pid themselves. A handle of 0, or one missing from the top windows, gives none.
std::optional<std::uint32_t> find_figma_window(const HandRoom& room) {
  const platform::AppWindows& windows = *apps::seen_windows(room.computer);
  std::uint64_t front = windows.foreground_window();
  if (front == 0) return std::nullopt;
  for (const auto& window : windows.top_windows())
    if (window.handle == front) return window.pid;
  return std::nullopt;
}

PressFailure run_figma_hand(const HandRoom& room, const HandTarget& target, std::optional<std::uint32_t> member_app,
                            bool leave_in_front) {
  base::Clock& clock = clock_of(room);
  const Duration limit = office_of(target) ? kOfficeReady : kFigmaReady;
  HandLook look = look_at_hand_app(room, target);
  // Ends at the first look that is not not_yet, at the limit, or when a sleep returns false. In
  // the last two cases the `why` of the latest look opens the sentence returned.
  for (Duration gone{}; look.kind == HandLook::not_yet && gone < limit; gone += kStep) {
    if (!clock.sleep_for(kStep, room.stop)) break;
    look = look_at_hand_app(room, target);
  }
  if (look.kind == HandLook::pane_open) return std::nullopt;
  if (look.kind != HandLook::ready) return fmt::format("{} Nothing was pressed: {}.", look.why, own_way(target));
  const std::uint32_t hand = look.pid;

  // There is nothing to give back when the member's app is unknown or is the opened app itself.
  // This test also guards the dereference of `member_app` in the lambda.
  const bool keep_in_front = leave_in_front || !member_app || *member_app == hand;
  auto give_back_front = [&] {
    if (!keep_in_front && find_figma_window(room) == hand) bring_forward_noted(room, *member_app);
  };
  give_back_front();
  // Read after the front was given back, since the answer decides the rest: Figma behind another
  // window must come forward, Office is pressed where it is.
  const bool in_front = find_figma_window(room) == hand;
  const bool must_come_forward = !office_of(target) && !in_front;

  // An Office window in the background is pressed without this wait, as nothing is brought forward
  // for it.
  if ((!office_of(target) || in_front) && busy_at_the_keys(room))
    return fmt::format(
        "they were busy at the keys, so {} was not {}. Nothing was pressed: {}, or ask again once they pause.",
        app_word(target), must_come_forward ? "brought forward" : "pressed in while they work there", own_way(target));

  PressFailure failed;
  if (must_come_forward) {
    if (!bring_forward_noted(room, hand))
      return fmt::format("macOS did not bring {} forward, so nothing was pressed: {}.", app_word(target),
                         own_way(target));
    failed = press_hand(room, target, hand);
    // The pause comes before the front is given back, and its result is not looked at, so the
    // give-back is also tried after a failed press or a stop.
    clock.sleep_for(kAfterForwardPress, room.stop);
    give_back_front();
  } else {
    failed = press_hand(room, target, hand);
  }
  if (failed) return fmt::format("{} did not take the press ({}): {}.", app_word(target), *failed, own_way(target));
  return std::nullopt;
}

// Watches for up to 5 s whether the opened app takes the front. It stops early to give the front
// back once that happens, and returns without a switch when the app is ready first or no earlier
// app is known.
void check_figma_file_window(const HandRoom& room, const HandTarget& target, std::optional<std::uint32_t> member_app,
                             bool leave_in_front) {
  if (leave_in_front) return;
  std::optional<std::uint32_t> hand;
  for (Duration gone{};; gone += kStep) {
    if ((hand = find_hand_app(room, target))) {
      const bool hand_in_front = find_figma_window(room) == *hand;
      if (member_app && *member_app != *hand) {
        if (hand_in_front) break;
      } else if (!member_app && hand_in_front) {
        return;
      }
      HandLook look = look_at_hand_app(room, target);
      if (look.kind == HandLook::ready || look.kind == HandLook::pane_open) return;
    }
    if (gone >= kWindowCheck || !clock_of(room).sleep_for(kStep, room.stop)) break;
  }
  // The loop also ends on the time limit or a broken sleep, so the conditions are tested again,
  // with the front read afresh, before anything is moved.
  if (member_app && hand && *member_app != *hand && find_figma_window(room) == *hand)
    bring_forward_noted(room, *member_app);
}

namespace {

class RunningHand final : public OpenHand {
 public:
  RunningHand(std::shared_ptr<frame::FrameRegistry> frames, std::shared_ptr<apps::AutomationJobs> jobs)
      : frames_(std::move(frames)), jobs_(std::move(jobs)) {}

  std::optional<std::uint32_t> app_in_front(const Computer& computer) const override {
    return find_figma_window(room(computer, {}));
  }
  std::optional<std::string> run(const Computer& computer, const HandTarget& target,
                                 std::optional<std::uint32_t> member_app, bool leave_in_front,
                                 std::stop_token stop) const override {
    return run_figma_hand(room(computer, std::move(stop)), target, member_app, leave_in_front);
  }
  void check_window(const Computer& computer, const HandTarget& target, std::optional<std::uint32_t> member_app,
                    bool leave_in_front, std::stop_token stop) const override {
    check_figma_file_window(room(computer, std::move(stop)), target, member_app, leave_in_front);
  }

 private:
  // The room borrows: it holds references and a bare pointer, so it must not outlive the call.
  // `frames_` is dereferenced and must not be null; null jobs are allowed and lead to a run that
  // presses nothing.
  HandRoom room(const Computer& computer, std::stop_token stop) const {
    return {computer, *frames_, jobs_.get(), std::move(stop)};
  }

  std::shared_ptr<frame::FrameRegistry> frames_;
  std::shared_ptr<apps::AutomationJobs> jobs_;
};

}  // namespace

std::shared_ptr<OpenHand> make_open_hand(std::shared_ptr<frame::FrameRegistry> frames,
                                         std::shared_ptr<apps::AutomationJobs> jobs) {
  return std::make_shared<RunningHand>(std::move(frames), std::move(jobs));
}

}  // namespace dovrik::computer::hands
