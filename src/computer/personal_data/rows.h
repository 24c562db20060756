#pragma once
// The member's mail, notes, photos, calendars, contacts and reminders.
#include <string>
#include <string_view>

#include "computer/road/act_row.h"

namespace dovrik::computer::personal_data {

road::ActRows rows();

// "Nothing was done: {what} on a PC|on a Mac|on a Mac or a PC — not on this computer."
std::string platform_phrase(std::string_view what, bool on_mac, bool on_pc);

}  // namespace dovrik::computer::personal_data
