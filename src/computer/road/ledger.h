#pragma once
// The digests of files the agent last read or wrote through the program.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "computer/computer.h"

namespace dovrik::computer::road {

// Paths that differ only in separators, doubled separators or "." parts give the same key.
std::string ledger_key(std::string_view path);

// Records the facts' digest for the path; facts without a text digest leave any earlier entry alone.
void note_file_seen(Computer& computer, std::string_view path, const base::Json& facts);
std::optional<std::string> seen_digest(Computer& computer, std::string_view path);
// The entry follows a moved file.
void move_seen(Computer& computer, std::string_view from, std::string_view to);
void forget_seen(Computer& computer, std::string_view path);

}  // namespace dovrik::computer::road
