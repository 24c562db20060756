#pragma once
// The apps' own scripting of Keynote, Pages and Numbers documents: one script, run with the verb, the app, the
// file and the ops, answering one line of JSON.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "computer/office/office_apps.h"
#include "computer/office/script_runner.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::office {

// The script's whole text, handed to the runner as one argument.
extern const std::string_view kNativeScript;

// Whether the app is among the running apps.
bool is_app_running(const Computer& computer, std::string_view app);

// The script's answer for a "read" or an "edit" (ops as compact JSON text, "" for a read), whatever its keys; or
// the runner's refusal, or "{} did not answer in a way dovrik could read.".
std::expected<base::Json, road::Refusal> run_native_script(const Computer& computer, const ScriptRunner& runner,
                                                           const OfficeApp& row, std::string_view verb,
                                                           const std::filesystem::path& path, std::string_view ops);

}  // namespace dovrik::computer::office
