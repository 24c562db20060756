/*
 * Asks an app, through one script run, to read or edit a file and turns the printed answer into
 * JSON.
 */
#include "computer/office/native_script.h"

#include <fmt/format.h>

#include "base/try.h"
#include "computer/road/app_guards.h"

namespace dovrik::computer::office {

bool is_app_running(const Computer& computer, std::string_view app) {
  return road::find_app_by_name(road::running_apps(computer), app).has_value();
}

std::expected<base::Json, road::Refusal> run_native_script(const Computer& computer, const ScriptRunner& runner,
                                                           const OfficeApp& row, std::string_view verb,
                                                           const std::filesystem::path& path, std::string_view ops) {
  // Must be looked up before the run, which may start the app; an app already running gets an
  // empty word and is left open.
  const std::string quit = is_app_running(computer, row.app) ? "" : "quit";
  DOVRIK_TRY(output, run_jxa(runner, kNativeScript, true,
                             {std::string(verb), std::string(row.app), path.string(), std::string(ops), quit}));
  base::Json answer = base::Json::parse(*output, nullptr, false);
  if (answer.is_discarded())
    return std::unexpected(road::Refusal(fmt::format("{} did not answer in a way dovrik could read.", row.app)));
  // The script's own refused and failed answers also arrive here as values, so callers must check
  // the keys.
  return answer;
}

}  // namespace dovrik::computer::office
