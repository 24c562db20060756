/*
 * Names an act's family by comparing the road the act table gives it with one fixed road per test,
 * so at most one of these tests holds for an act. The three branches here start no work: past the
 * workspace branch's own gate, each gives the answer of an act this computer does not reach.
 */
#include "computer/executor/branches.h"

#include "computer/acts/run_act.h"

namespace dovrik::computer::executor {
namespace {

bool takes(const ActCall& act, ActRoad road) { return acts::road_of(act) == road; }

Json not_built_yet() { return acts::not_reached_answer(); }

}  // namespace

bool goes_to_office_engine(const ActCall& act) { return takes(act, ActRoad::office_engine); }
bool is_save_file_act(const ActCall& act) { return takes(act, ActRoad::save); }
bool is_code_act(const ActCall& act) { return takes(act, ActRoad::coding); }
bool is_font_act(const ActCall& act) { return takes(act, ActRoad::fonts); }
bool is_program_act(const ActCall& act) { return takes(act, ActRoad::programs); }
bool is_printer_act(const ActCall& act) { return takes(act, ActRoad::printers); }
bool is_set_up_act(const ActCall& act) { return takes(act, ActRoad::set_up); }

// Switched off is answered first, so the member is not told that the act is out of reach when the
// switch is the reason.
Json workspace_file_branch(ActInputs& in, const ActCall&) {
  // ComputerOpen meets the act runner's gate only after the entry was asked of the server.
  if (!in.computer->is_switched_on()) return acts::switched_off_answer();
  return not_built_yet();
}

Json printer_branch(ActInputs&, const ActCall&) { return not_built_yet(); }
Json set_up_branch(ActInputs&, const ActCall&) { return not_built_yet(); }

}  // namespace dovrik::computer::executor
