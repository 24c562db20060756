#pragma once
// The shapes every act answers with: status texts, refused and done answers, file records and facts.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "computer/road/refusal.h"
#include "platform/file_writes.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::road {

using base::Json;

Json refusal_answer(const Refusal& refusal);
Json done_answer(std::string sentence, std::optional<Json> record = std::nullopt);
// {act, subject, changed} in that order; handlers append their own keys after.
Json act_record(std::string_view act, std::string_view subject, bool changed);

void set_witness(Json& answer, Json change_records);
Json wrap_witness(Json answer, std::string_view machine);

// `display` turns a path into its member-facing form (the Computer's display_path).
Json change_record(std::string_view display_path, Json before, Json after);
std::optional<Json> change_record_from(std::string_view display_from, std::string_view display_to, const Json& facts);

inline constexpr std::uint64_t kMaxHashedBytes = 268'435'456;

// {sha256, bytes, modified} of a file held open: its size and time from the descriptor, and its digest read from it,
// never past the size it had when asked. Null when the descriptor does not hold a plain file.
Json file_facts(const platform::OpenFile& file);
// The same of the entry `name` of a folder held open, opened once beneath it with no link followed; null when it is
// not a plain file there.
Json file_facts(const platform::OpenFolder& folder, std::string_view name);
// The same of the file at the full path `path`, which must hold no link: a link on the way or at its name gives null.
Json file_facts(platform::FileWrites& writes, const std::filesystem::path& path);
// The same of the entry `name` the program has just written with `bytes`: their digest, taken from the bytes
// themselves rather than read back, and the entry's size and time; null when it is not a plain file there. An entry
// whose size is not theirs was changed since, and is read.
Json written_file_facts(const platform::OpenFolder& folder, std::string_view name, std::string_view bytes);
// A plain file's size and time as the member's own records keep them, its content unread ({sha256: null, bytes,
// modified}); null when the entry `name` of the folder held open is not a plain file.
Json unread_file_facts(const platform::OpenFolder& folder, const std::string& name);

// A file time as the answers give it ("2024-05-01T09:30:00Z"); null when unknown or before 1970.
Json utc_text(const std::optional<std::chrono::system_clock::time_point>& time);

// Seconds since 1970 of a file time; empty when before 1970 or unknown.
std::optional<std::int64_t> unix_seconds(std::filesystem::file_time_type time);

}  // namespace dovrik::computer::road
