#pragma once
// The rows of the command table: each module exports the rows of its own commands, and the dispatch lists
// those row sets. A row reads its arguments in order, then runs its body.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/refusal.h"
#include "shell/command_args.h"
#include "shell/command_channel.h"

namespace dovrik::shell {

// Inline commands answer before the invocation returns; task commands answer later from a task of the runtime.
enum class Runs { inline_run, task };

using CommandRun = std::function<Answer(const Invocation&)>;

struct CommandRow {
  std::string_view name;
  Runs runs;
  CommandRun run;
};
using CommandRows = std::vector<CommandRow>;

// Where a command's refusal goes: inside the value the page reads ({"ok": false, "why", "reason"}), or as the
// call's error text.
enum class RefusedIn { value, error };

Answer refused(const base::Refusal& refusal, RefusedIn where);

// What a command whose body is not on this computer yet refuses with.
base::Refusal not_reached_refusal(std::string_view command);

namespace rows_detail {

template <class T>
inline constexpr bool is_expected = false;
template <class V, class E>
inline constexpr bool is_expected<std::expected<V, E>> = true;

// A refusal fails the call with its error text.
inline std::string error_text(const base::Refusal& refusal) { return base::call_error(refusal); }

template <class R>
Answer to_answer(R&& result) {
  using T = std::decay_t<R>;
  if constexpr (is_expected<T>) {
    if (!result) return Answer::failure(error_text(std::move(result.error())));
    if constexpr (std::is_void_v<typename T::value_type>)
      return Answer::success(nullptr);
    else
      return Answer::success(base::Json(std::move(*result)));
  } else if constexpr (std::is_same_v<T, Answer>) {
    return std::forward<R>(result);
  } else {
    return Answer::success(base::Json(std::forward<R>(result)));
  }
}

// Reads the arguments one by one in row order; the first that fails answers, and the body does not run.
template <class Body, class Done>
Answer read_then_call(const Invocation&, const Body& body, Done&& done) {
  using R = decltype(std::apply(body, std::move(done)));
  if constexpr (std::is_void_v<R>) {
    std::apply(body, std::move(done));
    return Answer::success(nullptr);
  } else {
    return to_answer(std::apply(body, std::move(done)));
  }
}

template <class Body, class Done, class Wanted, class... Rest>
Answer read_then_call(const Invocation& inv, const Body& body, Done&& done, const Wanted& wanted,
                      const Rest&... rest) {
  auto value = read(inv, wanted);
  if (!value) return Answer::failure(error_text(std::move(value.error())));
  return read_then_call(inv, body, std::tuple_cat(std::move(done), std::make_tuple(std::move(*value))), rest...);
}

}  // namespace rows_detail

// A row whose body takes the values of `specs` in order (see command_args.h).
template <class Body, class... Specs>
CommandRow command(std::string_view name, Runs runs, Body body, Specs... specs) {
  return {name, runs, [body, specs...](const Invocation& inv) {
            return rows_detail::read_then_call(inv, body, std::tuple<>(), specs...);
          }};
}

// A row that reads its arguments like the full command will, then refuses: its body is not here yet.
template <class... Specs>
CommandRow not_reached(std::string_view name, Runs runs, RefusedIn where, Specs... specs) {
  return command(
      name, runs, [name, where](auto&&...) { return refused(not_reached_refusal(name), where); }, specs...);
}

}  // namespace dovrik::shell
