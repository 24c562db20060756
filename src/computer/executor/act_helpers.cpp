#include "computer/executor/act_helpers.h"

#include <fmt/format.h>

#include "computer/acts/act_table.h"

namespace dovrik::computer::executor {

std::string act_argument_text(const acts::Act& act, std::string_view key) { return read(act, acts::arg::Text{key}); }

std::string act_argument_trimmed(const acts::Act& act, std::string_view key) {
  return read(act, acts::arg::Trimmed{key});
}

Json put_error(const acts::Refusal& refusal, std::string_view error) {
  Json answer = acts::refusal_answer(refusal);
  answer["error"] = std::string(error);
  return answer;
}


std::string platform_phrase(std::string_view what, bool on_mac, bool on_pc) {
  std::string_view where = !on_mac ? "on a PC" : on_pc ? "on a Mac or a PC" : "on a Mac";
  return fmt::format("Nothing was done: {} {} \u2014 not on this computer.", what, where);
}

bool is_personal_data_act(const acts::Act& act) { return acts::road_of(act) == acts::ActRoad::personal_data; }

}  // namespace dovrik::computer::executor
