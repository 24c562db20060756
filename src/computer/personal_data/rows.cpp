/*
 * Lists the acts on the member's mail, notes, photos, calendars, contacts and reminders as rows
 * that share one handler, which answers each of them with the same "no_means" refusal.
 */
#include "computer/personal_data/rows.h"

#include <fmt/format.h>

#include "computer/road/gates.h"

namespace dovrik::computer::personal_data {

std::string platform_phrase(std::string_view what, bool on_mac, bool on_pc) {
  // on_pc counts only when on_mac is true: (true, false) gives "on a Mac" and (true, true) "on a
  // Mac or a PC".
  std::string_view where = !on_mac ? "on a PC" : on_pc ? "on a Mac or a PC" : "on a Mac";
  return fmt::format("Nothing was done: {} {} \u2014 not on this computer.", what, where);
}

// The records of another platform's edition.
road::ActRows rows() {
  // The handler captures nothing and ignores its context, so one value serves all the rows below.
  road::ActHandler elsewhere = [](road::ActContext&) -> road::ActAnswer {
    return std::unexpected(road::Refusal(
        "no_means",
        platform_phrase("the Mac's calendars, reminders, contacts, notes, photos and mail are reached", true, false)));
  };
  road::ActRows rows;
  for (std::string_view name :
       {"MailRead", "MailSend", "MailChange", "NotesRead", "NotesChange", "PhotosSee", "PhotosRead", "PhotosChange",
        "CalendarRead", "CalendarChange", "CalendarErase", "ContactsRead", "ContactsChange", "ContactsErase",
        "RemindersRead", "RemindersChange", "RemindersErase"})
    rows.push_back({.name = name, .handler = elsewhere, .runs_on = road::RunsOn::task});
  return rows;
}

}  // namespace dovrik::computer::personal_data
