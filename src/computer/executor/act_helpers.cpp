#include "computer/executor/act_helpers.h"

#include <array>

#include <fmt/format.h>

#include "base/text.h"
#include "computer/acts/executor_helpers.h"

namespace dovrik::computer::executor {

std::string act_argument_text(const Json& act, std::string_view key) {
  const Json* value = acts::act_argument(act, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::string act_argument_trimmed(const Json& act, std::string_view key) {
  const Json* value = acts::act_argument(act, key);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(base::trim_white_space(value->get_ref<const std::string&>()));
}

Json put_error(acts::StatusText status, std::string_view error) { return put_error_string(status, error); }

Json put_error_string(std::string_view status, std::string_view error) {
  Json answer = acts::refusal_answer(status);
  answer["error"] = std::string(error);
  return answer;
}

std::string platform_phrase(std::string_view what, bool on_mac, bool on_pc) {
  std::string_view where = !on_mac ? "on a PC" : on_pc ? "on a Mac or a PC" : "on a Mac";
  return fmt::format("Nothing was done: {} {} \u2014 not on this computer.", what, where);
}

bool is_personal_data_act(const Json& act) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "MailRead",        "MailSend",       "MailChange",     "NotesRead",      "NotesChange",  "PhotosSee",
      "PhotosRead",      "PhotosChange",   "CalendarRead",   "CalendarChange", "CalendarErase", "ContactsRead",
      "ContactsChange",  "ContactsErase",  "RemindersRead",  "RemindersChange", "RemindersErase"};
  const Json* name = base::member(act, "name");
  if (name == nullptr || !name->is_string()) return false;
  const auto& text = name->get_ref<const std::string&>();
  for (auto n : kNames)
    if (n == text) return true;
  return false;
}

}  // namespace dovrik::computer::executor
