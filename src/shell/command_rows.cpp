/*
 * Turns a refusal into the answer a page gets: one branch fails the call, the other succeeds with
 * the refusal as its value.
 */
#include "shell/command_rows.h"

#include <fmt/format.h>

namespace dovrik::shell {

Answer refused(const base::Refusal& refusal, RefusedIn where) {
  if (where == RefusedIn::error) return Answer::failure(base::call_error(refusal));
  return Answer::success(base::command_answer(refusal));
}

base::Refusal not_reached_refusal(std::string_view command) {
  return base::Refusal("no_means", fmt::format("Nothing was done: {} is not reached on this computer yet.", command));
}

}  // namespace dovrik::shell
