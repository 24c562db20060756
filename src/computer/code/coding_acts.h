#pragma once
// The coding acts' steps: the plan of a hand-off, the member's consent and full control, and the answers
// of reading and stopping sessions.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "computer/code/coding.h"
#include "computer/config.h"

namespace dovrik::shell {
class App;
}

namespace dovrik::computer::code {

inline constexpr std::chrono::seconds kCodingQuestionTimeout{120};
inline constexpr std::chrono::seconds kStopWait{7};

std::expected<std::filesystem::path, road::Refusal> resolve_coding_folder(const Computer& computer,
                                                                          const std::vector<std::string>& folders,
                                                                          std::string_view argument);
std::expected<CodingPlan, road::Refusal> prepare_coding_run(const Coding& coding,
                                                            const std::vector<std::string>& folders,
                                                            const base::Json& arguments);

struct QuestionText {
  std::string title;
  std::string text;
};
QuestionText coding_question_text(const Coding& coding, const std::filesystem::path& folder);
std::string coding_declined_text(const Coding& coding, const std::filesystem::path& folder);
// The refused answer whose record names the folder's display path.
base::Json coding_refusal(const Coding& coding, const road::Refusal& status, const std::filesystem::path& folder);

bool ask_coding_consent(const shell::App& app, Coding& coding, const std::filesystem::path& folder);
// Given or not; a sentence when the coding agent was never let into that folder.
std::expected<bool, road::Refusal> ask_full_control(const shell::App& app, Coding& coding, const std::string& folder);

base::Json describe_coding_session(const Coding& coding, const CodingSession& session);
base::Json read_coding(Coding& coding, const base::Json& arguments, const Config& settings,
                       const std::vector<CodingAgent>& agents);
base::Json stop_coding(Coding& coding, const base::Json& arguments, const Config& settings);

}  // namespace dovrik::computer::code
