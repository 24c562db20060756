/*
 * Opens items below a directory descriptor and keeps two extended attributes on them: the mark as
 * a short text, and the identity as the bytes given. Paths are split and checked by plain_parts,
 * then resolved by the kernel in one openat2 call. Marks can be read by descriptor, by name in a
 * folder or by path, and all three ways end in parse_mark, which must accept what mark_text
 * writes. Nothing here takes a lock, so a caller that reads a mark, alters it and writes it back
 * has to hold one across both calls.
 */
#include "platform/host/cloud_store.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/text.h"
#include "base/try.h"

namespace dovrik::platform::host::cloud {
namespace {

constexpr const char* kMarkName = "user.dovrik.placeholder";
constexpr const char* kIdentityName = "user.dovrik.identity";

}  // namespace

std::optional<std::vector<std::string>> plain_parts(std::string_view relative) {
  std::vector<std::string> parts;
  while (!relative.empty()) {
    auto slash = relative.find('/');
    auto part = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view{} : relative.substr(slash + 1);
    // Skips the empty pieces that extra slashes leave: "/a//b/" gives "a" and "b", and "" gives an
    // empty list, which is not a failure.
    if (part.empty()) continue;
    if (!base::is_plain_name(part)) return std::nullopt;
    parts.emplace_back(part);
  }
  return parts;
}

std::expected<UniqueFd, int> open_beneath(int dir, std::string_view relative, int flags, mode_t mode) {
  auto parts = plain_parts(relative);
  if (!parts) return std::unexpected(EINVAL);
  std::string joined;
  for (const auto& p : *parts) {
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  // openat2 fails with ENOENT on an empty path, so the folder itself is asked for as ".".
  if (joined.empty()) joined = ".";
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
  // Unlike open, openat2 does not ignore a mode given without a creating flag but fails with
  // EINVAL.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  // Also keeps the lookup from crossing into another mounted file system. With O_PATH a link as
  // the last part is opened as the link itself; in any other place it fails the call.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir, joined.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // EAGAIN is what openat2 returns when a rename or mount elsewhere kept it from proving that
    // the path stayed beneath `dir`, so the lookup is tried again.
    if (errno != EINTR && errno != EAGAIN) return std::unexpected(errno);
  }
}

std::expected<ItemRef, int> open_parent(int dir, std::string_view relative) {
  auto parts = plain_parts(relative);
  if (!parts) return std::unexpected(EINVAL);
  if (parts->empty()) return std::unexpected(EINVAL);
  std::string parent;
  // Stops before the last part: "a/b/c" opens "a/b" and returns the name "c", while "c" alone
  // opens `dir` itself. The item need not exist.
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    if (!parent.empty()) parent += '/';
    parent += (*parts)[i];
  }
  DOVRIK_TRY(fd, open_beneath(dir, parent, O_PATH | O_DIRECTORY));
  return ItemRef{std::move(*fd), parts->back()};
}

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

namespace {

std::optional<Mark> parse_mark(const char* buffer, ssize_t n) {
  // Covers a failed attribute call (-1) as well as an empty value, so callers can pass the result
  // on unchecked.
  if (n <= 0) return std::nullopt;
  // "<in sync> <dehydrated> <size>"
  std::string_view text(buffer, static_cast<std::size_t>(n));
  // The shortest mark is five characters, such as "0 0 0"; "1 1 2048" is in sync, dehydrated and
  // 2048 bytes long.
  if (text.size() < 5 || text[1] != ' ' || text[3] != ' ') return std::nullopt;
  if ((text[0] != '0' && text[0] != '1') || (text[2] != '0' && text[2] != '1')) return std::nullopt;
  Mark mark;
  mark.in_sync = text[0] == '1';
  mark.dehydrated = text[2] == '1';
  auto digits = text.substr(4);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mark.size);
  // The digits must run to the end of the text and fit 64 bits; otherwise the item counts as
  // having no mark.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return mark;
}

std::string mark_text(const Mark& mark) {
  return std::string(mark.in_sync ? "1" : "0") + ' ' + (mark.dehydrated ? "1" : "0") + ' ' + std::to_string(mark.size);
}

// Reads an attribute of a name inside a folder in one call, where the kernel has that call.
#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
// Passed to the kernel as it is, so the order and widths of the fields must stay: 16 bytes in all,
// with the buffer's address as an integer.
struct XattrArgs {
  std::uint64_t value;
  std::uint32_t size;
  std::uint32_t flags;
};

}  // namespace

std::optional<Mark> read_mark(int fd) {
  char buffer[64];
  // Goes by the /proc path because fgetxattr fails with EBADF on an O_PATH descriptor. The longest
  // mark is 24 characters, so the buffer is large enough.
  return parse_mark(buffer, ::getxattr(proc_path(fd).c_str(), kMarkName, buffer, sizeof buffer));
}

std::optional<Mark> read_mark_at(int dir, const char* name) {
  char buffer[64];
  XattrArgs args{reinterpret_cast<std::uintptr_t>(buffer), sizeof buffer, 0};
  long n = ::syscall(SYS_getxattrat, dir, name, AT_SYMLINK_NOFOLLOW, kMarkName, &args, sizeof args);
  // Only ENOSYS, from a kernel without the call, leads to the slower open below. Other errors mean
  // no mark.
  if (n >= 0 || errno != ENOSYS) return parse_mark(buffer, n);
  UniqueFd item(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!item) return std::nullopt;
  return read_mark(item.get());
}

std::optional<Mark> read_mark_at(const std::filesystem::path& path) {
  char buffer[64];
  return parse_mark(buffer, ::lgetxattr(path.c_str(), kMarkName, buffer, sizeof buffer));
}

int write_mark(int fd, const Mark& mark) {
  std::string text = mark_text(mark);
  if (::setxattr(proc_path(fd).c_str(), kMarkName, text.data(), text.size(), 0) != 0) return errno;
  return 0;
}

int write_new_marks(int opened, std::string_view identity, const Mark& mark) {
  // The identity goes first, so a file that bears the mark already has its identity; a failure
  // here leaves it without a mark.
  if (!identity.empty() && ::fsetxattr(opened, kIdentityName, identity.data(), identity.size(), 0) != 0) return errno;
  std::string text = mark_text(mark);
  if (::fsetxattr(opened, kMarkName, text.data(), text.size(), 0) != 0) return errno;
  return 0;
}

bool is_own_attribute(const char* name) { return std::string_view(name).starts_with("user.dovrik."); }

std::string read_identity(int fd) {
  std::string out(4096, '\0');
  ssize_t n = ::getxattr(proc_path(fd).c_str(), kIdentityName, out.data(), out.size());
  // A failed read gives an empty string, which agrees with write_identity keeping no attribute for
  // an empty identity.
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

int write_identity(int fd, std::string_view identity) {
  auto path = proc_path(fd);
  if (identity.empty()) {
    // ENODATA means there was no identity to remove, which is the state asked for.
    if (::removexattr(path.c_str(), kIdentityName) != 0 && errno != ENODATA) return errno;
    return 0;
  }
  if (::setxattr(path.c_str(), kIdentityName, identity.data(), identity.size(), 0) != 0) return errno;
  return 0;
}

void remove_marks(int fd) {
  auto path = proc_path(fd);
  ::removexattr(path.c_str(), kMarkName);
  ::removexattr(path.c_str(), kIdentityName);
}

}  // namespace dovrik::platform::host::cloud
