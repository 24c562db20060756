#pragma once
// A row of the act table, and the context every act's handler is handed.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/clock.h"
#include "base/runtime.h"
#include "computer/config.h"
#include "computer/road/act.h"
#include "computer/road/answers.h"

namespace dovrik::shell {
class AppCore;
}
namespace dovrik::computer {
class Computer;
struct Services;
}
namespace dovrik::computer::server {
struct ServerLink;
}

namespace dovrik::computer::road {

// What every act handler gives: its answer, or the refusal that the road turns into one.
using ActAnswer = std::expected<Json, Refusal>;

// Where the handler runs: on a blocking worker behind the runner's gates, or on the act's own task, for acts
// that ask the server or the member before (or instead of) their blocking work.
enum class RunsOn { worker, task };

// How a task's act answers while This computer is switched off. The road asks before the handler runs,
// except where the handler keeps the gate itself (`in_handler`). An act on a worker always gives the reason.
enum class OffAnswer { with_reason, sentence_only, in_handler };

// Which acts the runner's gate holds while the member works in the app they aim at.
enum class PausedRule {
  none,
  named_app,      // the running app named by `app`
  open_document,  // the app that holds a Keynote, Pages or Numbers file open, unless the act names a part or a setting
};

// What a handler is handed for one act.
class ActContext {
 public:
  // Without a runtime, blocking work runs at once on the calling thread.
  ActContext(Computer& computer, const Act& act, const Services& services, const server::ServerLink& server,
             base::Runtime* runtime = nullptr, std::stop_token stop = {});

  Computer& computer;
  const Act& act;
  const Services& services;
  // The settings, copied once where the act's work starts.
  Config settings;
  // file_kind of the trimmed `path`.
  std::string kind;
  // Requested when the program quits; long work stops at it and is still answered.
  std::stop_token stop;

  base::Clock& clock() const;
  // The server client of the act's task.
  const server::ServerLink& server() const { return server_; }
  // The shell's handle for the member's questions; none once the application ended.
  std::shared_ptr<shell::AppCore> app() const;

  // Runs `f` on a blocking worker and waits for it, or at once when the act is on a worker already (or has no
  // runtime); none when it could not run. `f` may borrow from the caller, which waits.
  template <class F>
  auto blocking(F&& f) -> std::optional<std::invoke_result_t<F>> {
    if (runtime_ != nullptr && !on_worker_) return runtime_->wait_blocking(std::forward<F>(f));
    try {
      return std::forward<F>(f)();
    } catch (...) {
      return std::nullopt;
    }
  }
  // Marks the work that runs on a blocking worker, whose blocking work then runs at once.
  void set_on_worker(bool on) { on_worker_ = on; }

 private:
  const server::ServerLink& server_;
  base::Runtime* runtime_;
  bool on_worker_ = false;
};

using ActHandler = std::function<ActAnswer(ActContext&)>;

struct ActRow {
  std::string_view name;
  // None: the act is known but not reached on this computer.
  ActHandler handler{};
  RunsOn runs_on = RunsOn::worker;
  OffAnswer off = OffAnswer::with_reason;
  PausedRule paused = PausedRule::none;
};

using ActRows = std::vector<ActRow>;

// Handlers give an answer, a refusal or a bare answer.
template <class R>
ActAnswer to_answer(R&& result) {
  if constexpr (std::is_same_v<std::decay_t<R>, ActAnswer>)
    return std::forward<R>(result);
  else
    return Json(std::forward<R>(result));
}

// A handler that reads its arguments, in order, before the body runs:
// runs(body, arg::Text{"path"}) calls body(context, path).
template <class Body, class... Specs>
ActHandler runs(Body body, Specs... specs) {
  return [body, specs...](ActContext& c) { return to_answer(body(c, read(c.act, specs)...)); };
}

}  // namespace dovrik::computer::road
