#pragma once
// The PC side of the server's office engine: which acts take it, the checks before a file leaves the PC,
// and how the engine's answer becomes the act's answer.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/json.h"
#include "computer/road/act.h"
#include "computer/road/answers.h"
#include "computer/frame/frame_registry.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::member_files {

// The family speaks the act road's words.
using namespace road;

using base::Json;
using road::Refusal;

inline constexpr std::uint64_t kOfficeLimit = 52'428'800;

struct PreparedOfficeAct {
  std::filesystem::path path;
  std::string name;
  std::string bytes;  // the body posted to the engine
  std::optional<std::string> part_label;
  Json facts;  // null for a part
  bool is_edit = false;
};

// What the first trip to a blocking worker gives the executor: the act, and the claim held until it ends.
struct PreparedOfficeTask {
  PreparedOfficeAct act;
  std::optional<frame::FrameClaim> claim;
};

bool is_iwork_extension(std::string_view kind);

std::expected<PreparedOfficeAct, Refusal> prepare_office_act(Computer& computer, const road::Act& act, bool is_edit);
std::expected<PreparedOfficeTask, Refusal> prepare_office_task(const road::Act& act, Computer& computer,
                                                               frame::FrameRegistry& frames, bool is_edit);

std::expected<Json, Refusal> apply_office_answer(Computer& computer, const PreparedOfficeAct& prepared,
                                                 std::string_view body);
std::expected<Json, Refusal> finish_office_read(Computer& computer, const PreparedOfficeAct& prepared,
                                                std::string_view body);
std::expected<Json, Refusal> answer_office_task(Computer& computer, const PreparedOfficeAct& prepared,
                                                std::string_view body);

std::string read_failed_text(const std::error_code& error);
std::vector<std::string> string_items(const Json& array);

}  // namespace dovrik::computer::member_files
