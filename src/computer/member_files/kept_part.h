#pragma once
// Parts of a file other than its present content: an entry inside an archive, read as a file of its own, and
// earlier versions, which this computer keeps none of.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer/archive/archive_paths.h"
#include "computer/office/script_runner.h"

namespace dovrik::computer::member_files {

// The family speaks the act road's words.
using namespace road;

using road::Json;

// The `part` argument trimmed; none when missing, not a text, blank, or exactly "history".
std::optional<std::string> part_argument(const Json& arguments);

// Whether the act names a part: a `part`, or a `path` that leads into an archive to an entry (or whose archive
// test refuses, so that the refusal reaches the agent).
bool names_archive_entry(const Computer& computer, const std::vector<std::string>& folders, const Json& arguments);

// The archive entry the act names, or the refusal.
std::expected<archive::ArchivePath, Refusal> resolve_kept_part(const Computer& computer,
                                                      const std::vector<std::string>& folders,
                                                      const Json& arguments);

// The entry's file name and its label, "docs/a.txt in Report.zip".
struct KeptPartLabel {
  std::string name;
  std::string label;
};
KeptPartLabel kept_part_label(const archive::ArchivePath& part);

// ComputerReadFile of a part: the entry read as a file of its own (a Keynote, Pages or Numbers file by its app
// through `runner`), with the receipt "Read {label}." and no witness.
std::expected<Json, Refusal> read_kept_part(Computer& computer, const office::ScriptRunner& runner,
                                            const std::vector<std::string>& folders, const Json& arguments);

// A part read whole under a limit, for the readers that take the bytes themselves (the office road).
struct LimitedRead {
  std::filesystem::path path;  // the archive holding the entry
  std::string name;
  std::string bytes;
  std::string label;  // "docs/a.docx in Report.zip"
};

// None when the arguments name no part: the caller reads the plain file.
std::expected<std::optional<LimitedRead>, Refusal> read_file_limited(const Computer& computer,
                                                                     const std::vector<std::string>& folders,
                                                                     const Json& arguments, std::uint64_t limit);

// The answers about earlier versions, which are read on a Mac.
Refusal previous_versions_note(const Computer& computer, const std::vector<std::string>& folders,
                               std::string_view path);
Refusal previous_versions_reply(const Computer& computer, const std::vector<std::string>& folders,
                                std::string_view path);

}  // namespace dovrik::computer::member_files
