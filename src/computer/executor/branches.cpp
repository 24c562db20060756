#include "computer/executor/branches.h"

#include <algorithm>
#include <array>

#include "computer/acts/executor_helpers.h"
#include "computer/acts/member_paths.h"
#include "computer/acts/run_act.h"
#include "computer/executor/act_helpers.h"

namespace dovrik::computer::executor {
namespace {

using acts::act_name_is;

template <std::size_t N>
bool name_among(const ActCall& act, const std::array<std::string_view, N>& names) {
  for (auto n : names)
    if (act_name_is(act, n)) return true;
  return false;
}

// Where a family's gate answers a switched-off computer with the sentence alone.
enum class OffAnswer { with_reason, sentence_only };

Json not_built_yet(const Computer& computer, OffAnswer off) {
  if (!computer.is_switched_on())
    return off == OffAnswer::with_reason ? acts::switched_off_answer() : acts::refusal_answer(acts::kSwitchedOffSentence);
  return acts::not_reached_answer();
}

}  // namespace

bool is_code_act(const ActCall& act) {
  return name_among(act, std::array<std::string_view, 4>{"CodeRun", "CodeRead", "CodeStop", "CodeSignIn"});
}

bool is_font_act(const ActCall& act) {
  return name_among(act, std::array<std::string_view, 3>{"FontRead", "FontRemove", "FontInstall"});
}

bool is_program_act(const ActCall& act) {
  return name_among(act, std::array<std::string_view, 3>{"ProgramRead", "ProgramRemove", "ProgramInstall"});
}

bool is_printer_act(const ActCall& act) {
  return name_among(act, std::array<std::string_view, 2>{"PrinterPrint", "PrinterRead"});
}

bool is_set_up_act(const ActCall& act) { return act_name_is(act, "ComputerSetUp"); }

Json workspace_file_branch(ActInputs& in, const ActCall& act) {
  // ComputerSee asks the settings first; ComputerOpen meets the act runner's gate after the entry lookup.
  return not_built_yet(*in.computer,
                       act_name_is(act, "ComputerSee") ? OffAnswer::sentence_only : OffAnswer::with_reason);
}

Json relay_branch(ActInputs& in, const ActCall&) { return not_built_yet(*in.computer, OffAnswer::with_reason); }
Json coding_branch(ActInputs& in, const ActCall&) { return not_built_yet(*in.computer, OffAnswer::with_reason); }
Json font_branch(ActInputs& in, const ActCall&) { return not_built_yet(*in.computer, OffAnswer::with_reason); }
Json program_branch(ActInputs& in, const ActCall&) { return not_built_yet(*in.computer, OffAnswer::with_reason); }
Json printer_branch(ActInputs& in, const ActCall&) { return not_built_yet(*in.computer, OffAnswer::with_reason); }
Json set_up_branch(ActInputs& in, const ActCall&) { return not_built_yet(*in.computer, OffAnswer::with_reason); }

}  // namespace dovrik::computer::executor
