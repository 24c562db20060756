#pragma once
// The one road from an act's path text to a file on this computer, and the small guards beside it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer/road/answers.h"
#include "platform/file_writes.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::road {

// A member's path as the act works on it. Every access decision is made on `path`, the canonical path, by
// the file system's own components ("\\" is a character of a name on this machine); the act then reaches the
// item only beneath the descriptor of `grant`.
struct MemberPath {
  std::filesystem::path path;     // the deepest existing item's canonical path and the names below it
  std::filesystem::path grant;    // the canonical granted folder that holds it
  std::filesystem::path beneath;  // `path` below `grant`; empty for the granted folder itself
  bool exists = false;
};

std::expected<MemberPath, Refusal> resolve_member_item(const Computer& computer,
                                                       const std::vector<std::string>& folders,
                                                       std::string_view text, bool must_exist);

// A path from the member's home ("~/Documents/a.txt") or a full path, resolved to the canonical path
// of its deepest existing item followed by the names below it that do not exist yet. Refuses paths
// outside `folders` (the granted folders as the settings hold them), under ~/AppData, hidden paths,
// paths inside a ZIP archive, and, with `must_exist`, missing items.
std::expected<std::filesystem::path, Refusal> resolve_member_path(const Computer& computer,
                                                                      const std::vector<std::string>& folders,
                                                                      std::string_view text, bool must_exist);

// "~" and "~/…" stand for the home folder; "~\…" and "~name" are taken as written.
std::string expand_home(std::string_view written, const std::string& home);

// Whether `path` is `folder` or lies inside it, by the file system's components of both.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// What the agent never sees, on a canonical path: a hidden name or a hidden mark on it or on a folder above it,
// or a place in ~/AppData. Nothing when it may be seen, else the refusal.
std::optional<Refusal> never_seen(const Computer& computer, const std::filesystem::path& path,
                                  std::string_view written);

// The same rule for an entry met in a walk of a folder the agent may see, links included: hidden names and
// marks, ~/AppData, and links that lead out of the granted folders or to what the agent never sees.
bool is_never_seen_entry(const Computer& computer, const std::vector<std::string>& folders,
                         const std::filesystem::path& canonical_home, const std::filesystem::path& entry,
                         const platform::FileInfo& info);

// The one way an act opens what a member path names: beneath its granted folder's descriptor, no link
// followed, never waiting on a pipe, and only a plain file (see OpenFolder::open_file for the errors).
std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> open_member_file(const Computer& computer,
                                                                                       const MemberPath& item);
// The folder it names, opened the same way; with `make`, it and the missing folders above it are made first.
std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> open_member_folder(const Computer& computer,
                                                                                           const MemberPath& item,
                                                                                           bool make = false);
// The folder that holds it, the missing folders above it made when `make`; the item's name is
// `item.path.filename()`. A granted folder itself has no holder within the grants (errc::permission_denied).
std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> open_member_holder(const Computer& computer,
                                                                                           const MemberPath& item,
                                                                                           bool make);

// The file it names and the folder that holds it, both opened beneath its grant, for an act that reads the file and
// then replaces it in that folder. A granted folder itself is errc::is_a_directory; otherwise as open_member_file.
struct HeldMemberFile {
  std::unique_ptr<platform::OpenFolder> holder;
  std::unique_ptr<platform::OpenFile> file;
};
std::expected<HeldMemberFile, std::error_code> open_member_file_held(const Computer& computer, const MemberPath& item);

// Whether the path is the home folder or one of the granted folders itself (not inside one).
bool is_in_granted_folders(const Computer& computer, const std::vector<std::string>& folders,
                           const std::filesystem::path& path);

// Whether the path lies under `home`/AppData; `home` is given in the same form as the path.
bool is_under_appdata(const std::filesystem::path& home, const std::filesystem::path& path);

// The final name's extension, lower-cased, without the dot; empty for ".profile", "README" and "name.".
std::string file_kind(std::string_view path);
// Whether a file of this kind (from `file_kind`) is a picture this system reads as one.
bool is_picture_kind(std::string_view kind);

// The guards that the member's commands share; a refusal's reason is the answer's word, "guarded" or "failed".
// Nothing when the file may be opened in its app.
std::optional<Refusal> open_guard(const Computer& computer, const std::filesystem::path& path);

// The trimmed name when it may name a new file or folder.
std::expected<std::string, Refusal> check_file_name(std::string_view name);

}  // namespace dovrik::computer::road
