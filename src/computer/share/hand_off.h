#pragma once
// A hand-off: the files shared through Send To, copied into a folder of `in` beside item.json.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "computer/share/share_folder.h"
#include "platform/file_writes.h"

namespace dovrik::computer::share {

// May name a file inside a hand-off folder: not empty, not beginning with ".", no "/", "\" or NUL.
bool is_plain_file_name(std::string_view name);

// False when no argument is exactly "--share"; true otherwise, whatever became of the files. The arguments after
// the first "--share" that name plain files (a final link is not followed) are copied, each name once, into a new
// hand-off, which appears in `in` whole or not at all. A relative path is taken from `working_folder`, the
// folder the start that named it ran in. Nothing is written while `share` is none.
bool hand_off_shared_files(const ShareFolder* share, platform::FileWrites& writes,
                           const std::vector<std::string>& args, const std::filesystem::path& working_folder = {});

// item.json read back.
struct SharedItem {
  struct Entry {
    std::string name;
    std::filesystem::path path;  // its copy in the hand-off folder
  };
  std::string workspace;  // trimmed
  std::vector<Entry> files;
};

inline constexpr std::string_view kUnreadableItem = "What was shared could not be read.";
inline constexpr std::string_view kNoWorkspace = "No workspace was picked.";
inline constexpr std::string_view kNothingToAdd = "Nothing that was shared could be added.";

// The item of a hand-off folder, or the sentence that says why nothing of it can be added.
std::expected<SharedItem, base::Refusal> read_shared_item(platform::FileWrites& writes,
                                                          const std::filesystem::path& hand_off);

}  // namespace dovrik::computer::share
