#pragma once
// Paths that pass through a ZIP archive: ~/Downloads/Report.zip/docs/a.txt is the entry docs/a.txt of the
// archive ~/Downloads/Report.zip.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer/road/answers.h"
#include "computer/road/member_paths.h"

namespace dovrik::computer::archive {

using road::Refusal;

struct ArchivePath {
  road::MemberPath archive;  // the archive file as the file acts resolved it
  std::string entry;         // "/"-separated; empty when the path names the archive itself
};

// Nothing when the path passes through no archive (or is not a full path); the archive's own refusal when it
// lies where the agent may not go.
std::expected<std::optional<ArchivePath>, Refusal> split_archive_path(const Computer& computer,
                                                                      const std::vector<std::string>& folders,
                                                                      std::string_view text);

// The entry text cleaned of empty pieces; refuses (`never`) hidden pieces, "..", and "__MACOSX".
std::expected<std::string, Refusal> check_archive_entry_name(std::string_view entry);

}  // namespace dovrik::computer::archive
