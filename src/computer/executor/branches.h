#pragma once
// The executor's family branches (rows of the act table name them) and the tests that pick them, which
// the act table answers. A family whose work is not built yet answers as an act this computer does not
// reach; the router asks the switched-off gate before a branch runs.
#include <optional>
#include <type_traits>

#include "computer/executor/act_performer.h"

namespace dovrik::computer::executor {

// The tests of the neighbouring families.
bool goes_to_office_engine(const ActCall& act);
bool is_save_file_act(const ActCall& act);
bool is_code_act(const ActCall& act);
bool is_font_act(const ActCall& act);
bool is_program_act(const ActCall& act);
bool is_printer_act(const ActCall& act);
bool is_set_up_act(const ActCall& act);

// Runs `f` on a blocking worker and waits for it; none when the worker could not run it. As the caller waits,
// `f` borrows the act rather than copying it (an act may carry a whole file).
template <class F>
auto on_blocking_worker(ActInputs& in, F&& f) -> std::optional<std::invoke_result_t<F>> {
  try {
    return in.runtime->run_blocking(std::forward<F>(f)).get();
  } catch (...) {
    return std::nullopt;
  }
}

Json office_engine_branch(ActInputs& inputs, const ActCall& act);
Json workspace_file_branch(ActInputs& inputs, const ActCall& act);
Json save_branch(ActInputs& inputs, const ActCall& act, std::string from, std::string to, std::string workspace);
Json upload_branch(ActInputs& inputs, const ActCall& act, std::string from);
Json relay_branch(ActInputs& inputs, const ActCall& act);
Json coding_branch(ActInputs& inputs, const ActCall& act);
Json font_branch(ActInputs& inputs, const ActCall& act);
Json program_branch(ActInputs& inputs, const ActCall& act);
Json printer_branch(ActInputs& inputs, const ActCall& act);
Json set_up_branch(ActInputs& inputs, const ActCall& act);

}  // namespace dovrik::computer::executor
