#include "computer/road/gates.h"

#include <optional>
#include <string>

#include "computer/computer.h"
#include "computer/road/app_guards.h"
#include "computer/road/member_paths.h"
#include "computer/services.h"

namespace dovrik::computer::road {
namespace {

// Holds an act aimed at an app while the member works in it; may give a hold kept for the whole act.
std::expected<std::shared_ptr<void>, Refusal> paused_gate(const ActContext& c, PausedRule rule) {
  std::optional<RunningApp> app;
  if (rule == PausedRule::named_app) {
    auto named = resolve_named_app(c.computer, read(c.act, arg::Text{"app"}));
    if (named) app = std::move(*named);
  } else if (rule == PausedRule::open_document && (c.kind == "key" || c.kind == "pages" || c.kind == "numbers") &&
             !read(c.act, arg::Has{"part"}) && !read(c.act, arg::Has{"set"})) {
    app = app_with_file_open(c.computer, read(c.act, arg::Text{"path"}));
  }
  if (!app || !c.services.paused_gate) return nullptr;
  return c.services.paused_gate(c.act, *app);
}

}  // namespace

ActContext::ActContext(Computer& computer, const Act& act, const Services& services, const server::ServerLink& server,
                       base::Runtime* runtime, std::stop_token stop)
    : computer(computer), act(act), services(services), stop(std::move(stop)), server_(server), runtime_(runtime) {}

base::Clock& ActContext::clock() const { return computer.clock(); }

std::shared_ptr<shell::AppCore> ActContext::app() const { return services.app.lock(); }

Json switched_off_answer() { return refusal_answer(Refusal("off", std::string(kSwitchedOffSentence))); }

Json not_reached_answer() { return refusal_answer(Refusal("no_means", std::string(kNotReachedSentence))); }

ActAnswer not_reached(ActContext&) { return not_reached_answer(); }

Json not_run_answer() {
  Json answer = Json::object();
  answer["success"] = false;
  answer["receipt"] = std::string(kActCouldNotRun);
  return answer;
}

Json could_not_run_answer() { return refusal_answer(Refusal(std::string(kActCouldNotRun))); }

Json answer_of(ActAnswer answer) { return answer ? std::move(*answer) : refusal_answer(answer.error()); }

Json run_gated(ActContext& c, PausedRule paused, const ActHandler* handler) {
  c.settings = c.computer.config_snapshot();
  if (!c.settings.enabled) return switched_off_answer();
  if (handler == nullptr || !*handler) return not_reached_answer();

  c.kind = file_kind(read(c.act, arg::Trimmed{"path"}));
  auto gate = paused_gate(c, paused);
  if (!gate) return refusal_answer(gate.error());
  std::shared_ptr<void> hold = std::move(*gate);

  ActAnswer answer = (*handler)(c);
  hold.reset();
  return answer_of(std::move(answer));
}

Json run_on_worker(ActContext& c, PausedRule paused, const ActHandler* handler) {
  auto answer = c.blocking([&c, paused, handler] {
    c.set_on_worker(true);
    Json answer = run_gated(c, paused, handler);
    c.set_on_worker(false);
    return answer;
  });
  return answer ? std::move(*answer) : not_run_answer();
}

std::optional<Json> off_gate(const ActContext& c, OffAnswer off) {
  if (off == OffAnswer::in_handler || c.computer.is_switched_on()) return std::nullopt;
  return off == OffAnswer::with_reason ? switched_off_answer() : refusal_answer(Refusal(std::string(kSwitchedOffSentence)));
}

}  // namespace dovrik::computer::road
