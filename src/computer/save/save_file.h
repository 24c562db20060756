#pragma once
// ComputerSaveFile: a file of the member's workspace written onto this computer, never over a file the
// agent has not read, and whole or not at all.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "computer/road/answers.h"
#include "computer/road/member_paths.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::save {

using base::Json;
using road::Refusal;

// A saved file is taken up to this size.
inline constexpr std::uint64_t kLargestSavedFile = 104'857'600;

struct SavePlan {
  road::MemberPath target;
  Json facts;  // the target's facts when the plan was made; null when nothing could be read there
};

// `from` is the workspace path, `to` the place on this computer (a file or a folder).
std::expected<SavePlan, Refusal> save_file_act(Computer& computer, std::string_view from, std::string_view to);
// Writes the bytes through the target's folder, made and opened beneath its grant, so that a folder on the way that
// turned into a link since the plan leads the file nowhere.
std::expected<Json, Refusal> store_saved_file(Computer& computer, const SavePlan& plan, std::string_view bytes);

}  // namespace dovrik::computer::save
