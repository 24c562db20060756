/*
 * Puts an act through the registry's paused gate and turns the outcome into a claim, a refusal or
 * nothing. hold_for_act and paused_for_path both go through paused_answer, which may block for as
 * long as the registry waits for the member.
 */
#include "computer/frame/paused_gate.h"

#include <fmt/format.h>

#include "computer/computer.h"
#include "computer/road/app_guards.h"

namespace dovrik::computer::frame {

PausedGate paused_answer(FrameRegistry& frames, const road::Act& act, const platform::RunningApp& app) {
  if (act.nonce_text().empty()) return std::nullopt;
  auto claim = frames.claim_app_for_agent(
      act.nonce_text(), act.by, app.pid, app.front);
  if (claim) return std::optional<FrameClaim>(std::move(*claim));
  return std::unexpected(base::Refusal(
      "paused", fmt::format("Nothing was done: they are working in {} themselves, so work there is paused until "
                            "they press Continue on it. Tell them that in one line; do not try another way.",
                            app.name)));
}

PausedGate paused_for_path(const Computer& computer, FrameRegistry& frames, const road::Act& act) {
  if (!computer.is_switched_on()) return std::nullopt;
  std::optional<platform::RunningApp> app = road::app_with_file_open(computer, road::read(act, road::arg::Text{"path"}));
  // No running app has the file open, so there is nobody to wait for and the act goes on without a
  // claim.
  if (!app) return std::nullopt;
  return paused_answer(frames, act, *app);
}

std::expected<std::shared_ptr<void>, base::Refusal> hold_for_act(FrameRegistry& frames, const road::Act& act,
                                                                 const platform::RunningApp& app) {
  PausedGate gate = paused_answer(frames, act, app);
  if (!gate) return std::unexpected(std::move(gate.error()));
  // A null hold is a success without a gate, not a failure; callers must test the expected, not
  // the pointer.
  if (!*gate) return nullptr;
  return std::make_shared<FrameClaim>(std::move(**gate));
}

}  // namespace dovrik::computer::frame
