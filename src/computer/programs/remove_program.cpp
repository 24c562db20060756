#include <fmt/format.h>

#include "base/digest.h"
#include "base/text.h"
#include "computer/road/answers.h"
#include "computer/computer.h"
#include "computer/programs/installed_programs.h"
#include "computer/programs/signoff_docs.h"
#include "platform/launcher.h"

namespace dovrik::computer::programs {

Json remove_found_program(Computer& computer, signoffs::UsedSignoffIds& used,
                          const std::optional<InstalledProgram>& found, std::string_view asked,
                          const road::Act& act) {
  if (!found) {
    Json answer = road::done_answer(fmt::format("{} is not installed here, so nothing was removed.", asked),
                                    road::act_record("remove", asked, false));
    answer["installed"] = false;
    return answer;
  }
  if (base::lower_full(found->name).find("dovrik") != std::string::npos)
    return road::refusal_answer(
        road::Refusal("never", "dovrik is removed by its member alone, from Windows' Settings."));

  ProgramFacts facts;
  facts.program = found->name;
  facts.developer = found->developer;
  facts.version = found->version;
  facts.form = kInstalledProgram;
  facts.where = found->where.empty() ? std::string(kProgramsList) : found->where;
  facts.stays = "its own uninstaller decides what of its settings and data stays";
  std::string doc_id = signoff_doc_id(base::sha256_hex(fmt::format("{}|{}", found->key, found->uninstall)));

  const Json* signoff = act.signoff ? &*act.signoff : nullptr;
  if (!accept_program_signoff(used, signoff, kRemoves, facts, doc_id))
    return hold_program_act(kRemoves, facts, doc_id);

  std::vector<std::string> command = split_command_line(found->uninstall);
  if (command.empty() || command.front().empty())
    return road::refusal_answer(road::Refusal(
        "never", fmt::format("{} names no uninstaller Windows can run; it is removed from Windows' Settings \u2192 Apps. "
                             "Say so in a line.",
                             found->name)));
  const auto& launcher = computer.platform().installers;
  std::optional<std::string> not_started = "not reached on this computer yet";
  if (launcher) {
    auto started = launcher->start_uninstaller(command);
    not_started = started ? std::nullopt : std::optional<std::string>(started.error().sentence);
  }
  if (not_started)
    return road::refusal_answer(road::Refusal(
        "never", fmt::format("{}'s uninstaller would not start ({}); it is removed from Windows' Settings \u2192 Apps. "
                             "Say so in a line.",
                             found->name, *not_started)));
  return program_answer("opened", found->name,
                        fmt::format("{}'s own uninstaller is open in front of them; every press there, and any "
                                    "administrator's yes, is theirs. Say so in a line.",
                                    found->name));
}

}  // namespace dovrik::computer::programs
