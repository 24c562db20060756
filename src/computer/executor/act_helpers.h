#pragma once
// Small helpers that the executor's branches share.
#include <string>
#include <string_view>

#include "base/json.h"
#include "computer/acts/act.h"
#include "computer/acts/answers.h"

namespace dovrik::computer::executor {

using base::Json;

// The argument's text; empty when absent or not a text.
std::string act_argument_text(const acts::Act& act, std::string_view key);
// The same with Unicode white space removed at both ends.
std::string act_argument_trimmed(const acts::Act& act, std::string_view key);

// The refused answer of `status` with the member `error` set to `error`.
Json put_error(const acts::Refusal& refusal, std::string_view error);

// "Nothing was done: {what} on a PC|on a Mac|on a Mac or a PC — not on this computer."
std::string platform_phrase(std::string_view what, bool on_mac, bool on_pc);

// The acts of another platform's records: mail, notes, photos, calendars, contacts, reminders.
bool is_personal_data_act(const acts::Act& act);

}  // namespace dovrik::computer::executor
