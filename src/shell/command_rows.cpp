#include "shell/command_rows.h"

#include <fmt/format.h>

namespace dovrik::shell {

Answer refused(const base::Refusal& refusal, RefusedIn where) {
  if (where == RefusedIn::error) return Answer::failure(refusal.sentence);
  base::Json out = base::Json::object();
  out["ok"] = false;
  out["why"] = refusal.reason ? base::Json(*refusal.reason) : base::Json(nullptr);
  out["reason"] = refusal.sentence;
  return Answer::success(std::move(out));
}

base::Refusal not_reached_refusal(std::string_view command) {
  return base::Refusal("no_means", fmt::format("Nothing was done: {} is not reached on this computer yet.", command));
}

}  // namespace dovrik::shell
