#pragma once
// The paused gate: an act aimed at an app the member works in waits for them, and holds the app for the agent
// while it works there.
#include <expected>
#include <memory>
#include <optional>

#include "base/refusal.h"
#include "computer/frame/frame_registry.h"
#include "computer/road/act.h"
#include "platform/running_apps.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::frame {

// Nothing when the act carries no nonce (no gate); else the claim on the app, held for the whole act,
// or the `paused` refusal when the member keeps the app paused past the wait.
using PausedGate = std::expected<std::optional<FrameClaim>, base::Refusal>;
PausedGate paused_answer(FrameRegistry& frames, const road::Act& act, const platform::RunningApp& app);

// The paused gate for the app that holds the act's file ("/arguments/path").
PausedGate paused_for_path(const Computer& computer, FrameRegistry& frames, const road::Act& act);

// The gate as the act road takes it: the claim, when there is one, is let go with the last copy of the hold.
std::expected<std::shared_ptr<void>, base::Refusal> hold_for_act(FrameRegistry& frames, const road::Act& act,
                                                                 const platform::RunningApp& app);

}  // namespace dovrik::computer::frame
