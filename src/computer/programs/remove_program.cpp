/*
 * Takes a request to remove a program to one of its ends: not installed, refused, held for the
 * member's sign-off, or opened. remove_found_program gathers the facts, tests the sign-off against
 * them and only then calls the RemoveFound it was given. start_uninstaller and remove_package do
 * that last step: the first splits the uninstall text into a command for the launcher, the second
 * hands the text whole to the package system.
 */
#include <fmt/format.h>

#include "base/digest.h"
#include "base/text.h"
#include "computer/road/answers.h"
#include "computer/programs/installed_programs.h"
#include "computer/programs/signoff_docs.h"
#include "platform/launcher.h"

namespace dovrik::computer::programs {
namespace {

base::Refusal would_not_start(const InstalledProgram& found, std::string_view why) {
  return base::Refusal(
      "never", fmt::format("{}'s uninstaller would not start ({}); it is removed from Windows' Settings \u2192 Apps. "
                           "Say so in a line.",
                           found.name, why));
}

}  // namespace

Json remove_found_program(signoffs::UsedSignoffIds& used, const std::optional<InstalledProgram>& found,
                          std::string_view asked, const road::Act& act, const RemoveFound& remove) {
  if (!found) {
    Json answer = road::done_answer(fmt::format("{} is not installed here, so nothing was removed.", asked),
                                    road::act_record("remove", asked, false));
    answer["installed"] = false;
    return answer;
  }
  // The word is looked for anywhere in the lower-cased name, so "My Dovrik Tools" is refused too.
  // The test stands before the sign-off, so no approval can lift it.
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
  // Hashes the entry's key and uninstall text together, so the id changes when either does, though
  // the facts hold neither field.
  std::string doc_id = signoff_doc_id(base::sha256_hex(fmt::format("{}|{}", found->key, found->uninstall)));

  const Json* signoff = act.signoff ? &*act.signoff : nullptr;
  // A missing or unaccepted sign-off ends the act here, before remove is called. The held answer
  // is drawn from the same facts and id that the test used.
  if (!accept_program_signoff(used, signoff, kRemoves, facts, doc_id))
    return hold_program_act(kRemoves, facts, doc_id);

  if (auto removed = remove(*found); !removed) return road::refusal_answer(std::move(removed.error()));
  return program_answer("opened", found->name,
                        fmt::format("{}'s own uninstaller is open in front of them; every press there, and any "
                                    "administrator's yes, is theirs. Say so in a line.",
                                    found->name));
}

std::expected<void, base::Refusal> start_uninstaller(platform::Launcher* launcher, const InstalledProgram& found) {
  // A text that splits into nothing, or into an empty first word, is refused before the launcher
  // is looked at, so the launcher gets a command with a program to run.
  std::vector<std::string> command = split_command_line(found.uninstall);
  if (command.empty() || command.front().empty())
    return std::unexpected(base::Refusal(
        "never", fmt::format("{} names no uninstaller Windows can run; it is removed from Windows' Settings \u2192 Apps. "
                             "Say so in a line.",
                             found.name)));
  if (launcher == nullptr) return std::unexpected(would_not_start(found, "not reached on this computer yet"));
  if (auto started = launcher->start_uninstaller(command); !started)
    return std::unexpected(would_not_start(found, started.error().sentence));
  return {};
}

std::expected<void, base::Refusal> remove_package(platform::PackageSystem& packages, const InstalledProgram& found) {
  if (auto removed = packages.remove(found.uninstall); !removed)
    return std::unexpected(would_not_start(found, removed.error().sentence));
  return {};
}

}  // namespace dovrik::computer::programs
