#pragma once
// The private backing folder of a cloud folder: items reached only through descriptors below it, and the
// placeholder marks kept in extended attributes of the backing files.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/unique_fd.h"

namespace dovrik::platform::host::cloud {

// The parts of a "/"-separated relative path (leading and doubled "/" allowed); none when one is not plain.
std::optional<std::vector<std::string>> plain_parts(std::string_view relative);

// Opens `relative` below `dir`; no link is followed and nothing outside `dir` is reached. An empty
// `relative` opens `dir` itself. Errors are errno values.
std::expected<UniqueFd, int> open_beneath(int dir, std::string_view relative, int flags, mode_t mode = 0);

// The folder that holds the item at `relative` (at least one part) and the item's name.
struct ItemRef {
  UniqueFd parent;
  std::string name;
};
std::expected<ItemRef, int> open_parent(int dir, std::string_view relative);

// The path under /proc that reaches the open item itself, for calls that have no descriptor form.
std::string proc_path(int fd);

struct Mark {
  bool in_sync = false;
  bool dehydrated = false;
  std::uint64_t size = 0;  // the logical size, which a dehydrated file shows
};

// Works on any descriptor, O_PATH ones included. None when the item is no placeholder.
std::optional<Mark> read_mark(int fd);
// The mark of the item `name` inside the folder `dir`, a link never followed.
std::optional<Mark> read_mark_at(int dir, const char* name);
// The mark of the item at `path`, a link at its end never followed.
std::optional<Mark> read_mark_at(const std::filesystem::path& path);
int write_mark(int fd, const Mark& mark);  // 0 or an errno value
std::string read_identity(int fd);
// Whether an extended attribute is one of the service's marks.
bool is_own_attribute(const char* name);
int write_identity(int fd, std::string_view identity);
// The identity and mark of a file just made, which has neither yet, through a descriptor opened for reading or
// writing (no O_PATH); 0 or an errno value.
int write_new_marks(int opened, std::string_view identity, const Mark& mark);
// Makes the item no placeholder: its mark and identity go.
void remove_marks(int fd);

}  // namespace dovrik::platform::host::cloud
