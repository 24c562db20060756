/*
 * Opens, lists, makes, writes, renames and removes files and folders on Linux, mostly through held
 * descriptors, so that an item already open stays the same one when its name is changed meanwhile.
 * HostFileWrites starts from paths and gives out a HostOpenFolder or a HostNewFile. A
 * HostOpenFolder resolves further names against its own descriptor, either with open_beneath or
 * with the system calls that take a folder descriptor. Open and new files share DescriptorFile for
 * reading, and descriptor_of finds the descriptor behind the abstract types, which lets copy_from
 * leave the copying to the kernel.
 */
#include "platform/host/file_writes.h"
#include "platform/host/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/refusal.h"
#include "base/text.h"
#include "platform/listing_types.h"

namespace dovrik::platform::host {
namespace {

// errno holds just the latest failure, so this has to run before any further system call, cleanup
// calls included.
std::error_code last_error() { return {errno, std::system_category()}; }

// Seconds and nanoseconds are added before the cast, which also suits times before 1970: tv_sec -1
// with tv_nsec 750000000 gives a quarter of a second before the epoch.
std::chrono::system_clock::time_point to_time(const struct timespec& t) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

std::expected<FileInfo, std::error_code> info_of_descriptor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  // A descriptor does not tell its name, so an empty one is passed and hidden comes out false.
  return info_of(st, {});
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// This machine's hidden mark: a name that begins with a dot.
bool is_hidden_name(std::string_view name) { return name.size() > 1 && name[0] == '.' && name != ".."; }

// What a listing's entry type tells, as info_of would tell it but without size or times; none where the file
// system does not say.
std::optional<FileInfo> info_of_type(unsigned char type, std::string_view name) {
  FileInfo out;
  switch (type) {
    case DT_UNKNOWN: return std::nullopt;
    case DT_REG: out.type = ItemType::file; break;
    case DT_DIR: out.type = ItemType::folder; break;
    case DT_LNK: out.link = true; break;
    // Pipes, sockets and devices keep the type a fresh FileInfo has, as they do in info_of.
    default: break;
  }
  out.hidden = is_hidden_name(name);
  return out;
}

using base::is_plain_name;

// Every open of an item: links are never followed and a pipe never makes it wait.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// `relative` opened beneath `folder` by openat2, which refuses links and any way out of the folder; where the
// system lacks it, or the path is longer than it takes at once, component by component with O_NOFOLLOW.
std::expected<UniqueFd, std::error_code> open_beneath(int folder, const std::filesystem::path& relative, int flags) {
  if (has_nul(relative.native())) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // The same code openat2 gives for a path that leaves the folder, so callers see one error
  // whichever way the path was opened.
  if (relative.is_absolute()) return std::unexpected(std::make_error_code(std::errc::cross_device_link));
  // The system refuses an empty path; "." names the folder itself.
  std::string text = relative.empty() ? std::string(".") : relative.native();
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | kOpenFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, folder, text.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // EAGAIN means that a rename or mount elsewhere kept the kernel from being sure of a ".."
    // step; asking again is the expected answer.
    if (errno == EINTR || errno == EAGAIN) continue;
    // EPERM counts as "no such call" here because system call filters, as used by containers, may
    // answer an unlisted call with it. Other errors are real answers about the path and are
    // returned.
    if (errno != ENOSYS && errno != EPERM && errno != ENAMETOOLONG) return std::unexpected(last_error());
    break;
  }
  std::vector<std::string> names;
  for (const auto& part : relative) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    // This walk refuses any "..", while openat2 allows one that stays beneath the folder: "a/../b"
    // opens there and is refused here.
    if (name == "..") return std::unexpected(std::make_error_code(std::errc::cross_device_link));
    names.push_back(name);
  }
  int at = folder;
  UniqueFd held;
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool last = i + 1 == names.size();
    // O_NOFOLLOW guards just the last component of a path, so each name gets an openat of its own.
    // For "a/b/c", a and b are opened as folders and c with the caller's flags.
    int fd = ::openat(at, names[i].c_str(), (last ? flags : O_RDONLY | O_DIRECTORY) | kOpenFlags);
    if (fd < 0) return std::unexpected(last_error());
    // The parent is let go only now, after the next item was opened through it. The caller's
    // `folder` is never put into `held`, so it stays open.
    held = UniqueFd(fd);
    at = fd;
  }
  if (names.empty()) {
    int fd = ::openat(folder, ".", flags | kOpenFlags);
    if (fd < 0) return std::unexpected(last_error());
    held = UniqueFd(fd);
  }
  return held;
}

// A link met where none may be is told as a link, whichever way the system said it.
std::error_code link_error(std::error_code error) {
  // open_beneath also gives this code for an absolute path or one that climbs out of the folder,
  // so those come out as link errors too.
  if (error == std::errc::cross_device_link) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  return error;
}

// A folder asked for where a link stands: with O_DIRECTORY the system says "not a directory" before it looks at
// the link.
std::error_code folder_error(int at, const std::filesystem::path& relative, std::error_code error) {
  if (error == std::errc::not_a_directory && relative.has_filename()) {
    // The parent is opened and the last name looked at without following it. For "a/b" where b
    // links to a folder, a is opened, b is seen to be a link and the error changes; where b is a
    // plain file, "not a directory" stands.
    auto holder = open_beneath(at, relative.parent_path(), O_RDONLY | O_DIRECTORY);
    struct stat st {};
    if (holder && ::fstatat(holder->get(), relative.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  }
  return link_error(error);
}

// Copies what it can and reports nothing: an attribute that cannot be read or set is passed over,
// so a file system without them does not stop the making of a file. The first flistxattr, with no
// buffer, just asks for the size.
void copy_extended_attributes(int from, int fd) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<std::size_t>(size));
  size = ::flistxattr(from, names.data(), names.size());
  if (size <= 0) return;
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
    const char* name = names.data() + at;
    // The list is names laid end to end, each closed by a NUL. For "user.a" and "user.b" it is 14
    // bytes long and `at` goes 0, 7, 14.
    at += std::char_traits<char>::length(name) + 1;
    ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length < 0) continue;
    std::vector<char> value(static_cast<std::size_t>(length));
    length = ::fgetxattr(from, name, value.data(), value.size());
    if (length < 0) continue;
    ::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(length), 0);
  }
}

// pread takes its own offset and leaves the descriptor's position alone, so reads do not disturb
// each other. The count may be less than asked for, and 0 means the end of the file.
std::expected<std::size_t, std::error_code> read_descriptor(int fd, std::uint64_t offset, std::span<char> into) {
  for (;;) {
    ssize_t n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// The seeks tell the end of the file themselves (no data past it, a hole at it); its size is looked up only where
// the file system cannot seek to data.
std::optional<OpenFile::Stretch> data_after(int fd, std::uint64_t offset) {
  off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0) {
    // ENXIO says that no data lies at or after the offset, be it past the end or in a last hole.
    if (errno == ENXIO) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (offset >= size) return std::nullopt;
    // Without SEEK_DATA the whole rest counts as data: offset 100 in a file of 5000 bytes gives
    // 100 to 5000.
    return OpenFile::Stretch{offset, size};
  }
  // Searched from `data`, not from `offset`, which may itself lie in a hole. With data in bytes
  // 8192 to 12287, offset 0 gives the stretch 8192 to 12288, the end being one past the last byte.
  off_t hole = ::lseek(fd, data, SEEK_HOLE);
  if (hole < 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    hole = st.st_size;
  }
  return OpenFile::Stretch{static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole)};
}

// Where a host file's descriptor is found, whichever kind of file holds it, with what the open found it to be.
class HeldDescriptor {
 public:
  // `opened` is the stat taken at the open. open_file passes it; create_in and
  // HostFileWrites::create_new leave it out, so new files, whose size still changes, ask the
  // system each time.
  explicit HeldDescriptor(UniqueFd fd, std::optional<struct stat> opened = std::nullopt)
      : fd_(std::move(fd)), opened_(opened) {}
  virtual ~HeldDescriptor() = default;
  int descriptor() const { return fd_.get(); }
  const std::optional<struct stat>& opened() const { return opened_; }

 private:
  UniqueFd fd_;
  std::optional<struct stat> opened_;
};

// A file whose blocks hold at least its size has no holes (a file system's own blocks can only add to them).
bool without_holes(const struct stat& st) {
  // st_blocks counts units of 512 bytes whatever the file system's block size. 24 blocks make
  // 12288 bytes, enough for a size of 10000; 8 blocks make 4096, too few for a size of 1000000, so
  // that file may have holes.
  return static_cast<std::uint64_t>(st.st_blocks) * 512 >= static_cast<std::uint64_t>(st.st_size);
}

// The reading half that open and newly made files share.
template <class File>
class DescriptorFile : public File, public HeldDescriptor {
 public:
  using HeldDescriptor::HeldDescriptor;
  std::expected<FileInfo, std::error_code> info() const override { return info_of_descriptor(descriptor()); }
  std::expected<FileInfo, std::error_code> info_when_opened() const override {
    // Tells the state at the open even if the file has changed since, while info() asks again. A
    // file without a kept stat gives its present state.
    if (opened()) return info_of(*opened(), {});
    return info();
  }
  std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset, std::span<char> into) const override {
    return read_descriptor(descriptor(), offset, into);
  }
  // The seeks for data are spared where the open found no holes; past the size it had they are asked again.
  std::optional<OpenFile::Stretch> next_data(std::uint64_t offset) const override {
    if (opened() && without_holes(*opened()) && offset < static_cast<std::uint64_t>(opened()->st_size))
      return OpenFile::Stretch{offset, static_cast<std::uint64_t>(opened()->st_size)};
    return data_after(descriptor(), offset);
  }
};

using HostOpenFile = DescriptorFile<OpenFile>;

// All of `bytes`, at `offset` when given, else after what was written before.
std::error_code write_all(int fd, std::string_view bytes, std::optional<std::uint64_t> offset) {
  while (!bytes.empty()) {
    ssize_t n = offset ? ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(*offset))
                       : ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A call that takes nothing without an error would keep this loop going for ever.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    // A call may take part of the bytes: of 10 at offset 100, 4 written leave 6 for offset 104.
    // Without an offset the descriptor's own position moves on by itself.
    if (offset) *offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

class HostNewFile final : public DescriptorFile<NewFile> {
 public:
  using DescriptorFile::DescriptorFile;

  std::error_code write(std::string_view bytes) override { return write_all(descriptor(), bytes, std::nullopt); }
  // pwrite does not move the position that write() goes on from.
  std::error_code write_at(std::uint64_t offset, std::string_view bytes) override {
    return write_all(descriptor(), bytes, offset);
  }

  std::error_code set_size(std::uint64_t size) override {
    // Growing the file this way adds a stretch that reads as zeros; the write position stays where
    // it was.
    if (::ftruncate(descriptor(), static_cast<off_t>(size)) != 0) return last_error();
    return {};
  }

  std::error_code flush() override {
    if (::fsync(descriptor()) != 0) return last_error();
    return {};
  }

  std::error_code set_permissions(unsigned mode) override {
    if (::fchmod(descriptor(), static_cast<mode_t>(mode)) != 0) return last_error();
    return {};
  }

  std::expected<std::size_t, std::error_code> copy_from(const OpenFile& from, std::uint64_t offset,
                                                        std::size_t length) override {
    int source = descriptor_of(&from);
    // A source not backed by a descriptor of this host cannot be given to the kernel, so the base
    // class copies it.
    if (source < 0) return NewFile::copy_from(from, offset, length);
    for (;;) {
      // Local offsets, the same in both files, keep the call from using or moving either
      // descriptor's position. They are set again on each try.
      auto in = static_cast<off_t>(offset), out = static_cast<off_t>(offset);
      ssize_t n = ::copy_file_range(source, &in, descriptor(), &out, length, 0);
      // May be less than `length`, and is 0 at the end of the source, so the caller has to go on
      // from offset plus the count.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      // Across file systems, or where the system has no such copy, the bytes pass through this process.
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
        return NewFile::copy_from(from, offset, length);
      return std::unexpected(last_error());
    }
  }
};

}  // namespace

FileInfo info_of(const struct stat& st, std::string_view name) {
  FileInfo out;
  if (S_ISREG(st.st_mode)) out.type = ItemType::file;
  else if (S_ISDIR(st.st_mode)) out.type = ItemType::folder;
  // True only for a stat taken without following links. A link is neither file nor folder here, so
  // its type keeps the default, and its size is the length of the target path.
  out.link = S_ISLNK(st.st_mode);
  out.hidden = is_hidden_name(name);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.modified = to_time(st.st_mtim);
  out.accessed = to_time(st.st_atim);
  return out;
}

int descriptor_of(const OpenFile* file) {
  // A cast sideways, from one base of DescriptorFile to the other, which works for open and new
  // files alike. A null pointer or another kind of file gives null, and so -1. The descriptor
  // stays owned by the file.
  auto* held = dynamic_cast<const HeldDescriptor*>(file);
  return held != nullptr ? held->descriptor() : -1;
}

namespace {

// With `like`, the permissions are those its open found where it looked, else read from its descriptor now.
std::expected<std::unique_ptr<NewFile>, std::error_code> create_in(int folder, const char* name,
                                                                   const HeldDescriptor* like) {
  // Private until it has the permissions of `like`, so no other user reads it meanwhile.
  mode_t mode = like == nullptr ? 0666 : 0600;
  // O_EXCL makes the call fail if the name is taken, even by a dangling link, so an existing item
  // is never opened or emptied.
  int fd = ::openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(last_error());
  UniqueFd held(fd);
  if (like != nullptr) {
    std::optional<struct stat> st = like->opened();
    // Only a model without a kept stat is asked now; if that fails too, the new file stays at
    // 0600.
    if (struct stat now {}; !st && ::fstat(like->descriptor(), &now) == 0) st = now;
    // The mask drops the file type bits: 0100644 becomes 0644. Unlike the mode given to openat,
    // fchmod is not cut down by the umask.
    if (st) ::fchmod(fd, st->st_mode & 07777);
    copy_extended_attributes(like->descriptor(), fd);
  }
  return std::make_unique<HostNewFile>(std::move(held));
}

// Moves an item without replacing one at `to`, for file systems where renameat2 cannot promise it.
// Both ways rest on a step that fails if `to` exists: mkdirat for folders, which cannot be hard
// linked, and linkat for the rest.
std::error_code rename_by_link_at(int from_folder, const char* from, int to_folder, const char* to) {
  struct stat st {};
  if (::fstatat(from_folder, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) {
    if (::mkdirat(to_folder, to, 0700) != 0) return last_error();
    // A rename replaces an empty folder, and only that one: the folder just made for it.
    if (::renameat(from_folder, from, to_folder, to) != 0) {
      // Kept before the cleanup below, which may overwrite errno. That cleanup removes the new
      // folder only while it is empty, so anything put there meanwhile stays.
      std::error_code error = last_error();
      ::unlinkat(to_folder, to, AT_REMOVEDIR);
      return error;
    }
    return {};
  }
  if (::linkat(from_folder, from, to_folder, to, 0) != 0) return last_error();
  // Between linkat and this call the file has both names, so a stop in between leaves it reachable
  // twice rather than lost. If the old name cannot be removed, the new one is taken back.
  if (::unlinkat(from_folder, from, 0) != 0) {
    std::error_code error = last_error();
    ::unlinkat(to_folder, to, 0);
    return error;
  }
  return {};
}

std::error_code rename_no_replace_at(int from_folder, const char* from, int to_folder, const char* to) {
  if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return {};
  // These say that the kernel or file system does not know the flag. Others, such as EEXIST for a
  // taken name, are the real outcome and must not lead to a second try.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return last_error();
  return rename_by_link_at(from_folder, from, to_folder, to);
}

class HostOpenFolder final : public OpenFolder, public TypedListing {
 public:
  HostOpenFolder(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  const std::filesystem::path& path() const override { return path_; }
  int descriptor() const { return fd_.get(); }

  std::expected<std::unique_ptr<OpenFile>, std::error_code> open_file(
      const std::filesystem::path& relative) const override {
    auto fd = open_beneath(fd_.get(), relative, O_RDONLY);
    if (!fd) return std::unexpected(link_error(fd.error()));
    struct stat st {};
    // The checks ask the opened descriptor, not the name, so they hold for the very item that will
    // be read. Pipes and devices, which kOpenFlags lets open without waiting, are turned away
    // here.
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
    return std::make_unique<HostOpenFile>(std::move(*fd), st);
  }

  std::expected<std::unique_ptr<OpenFolder>, std::error_code> open_folder(
      const std::filesystem::path& relative) const override {
    auto fd = open_beneath(fd_.get(), relative, O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(folder_error(fd_.get(), relative, fd.error()));
    return std::make_unique<HostOpenFolder>(std::move(*fd), (path_ / relative).lexically_normal());
  }

  std::expected<std::unique_ptr<OpenFolder>, std::error_code> make_folders(
      const std::filesystem::path& relative) override {
    // Begins with a second descriptor for this same folder, so an empty path gives back the folder
    // itself and `at` can be replaced at each step.
    auto at = open_folder({});
    if (!at) return at;
    for (const auto& part : relative) {
      const std::string& name = part.native();
      if (name.empty() || name == ".") continue;
      if (!is_plain_name(name)) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
      auto* host = static_cast<HostOpenFolder*>(at->get());
      // A name already there is no failure yet; opening it next tells whether it is a folder.
      // Folders made before a later step fails are left in place.
      if (::mkdirat(host->fd_.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(last_error());
      // Opened from the folder just reached and without following links, so a link standing at
      // this name ends the walk with an error.
      auto next = host->open_folder(name);
      if (!next) return next;
      at = std::move(next);
    }
    return at;
  }

  std::expected<std::unique_ptr<OpenFolder>, std::error_code> make_folder(std::string_view name) override {
    std::string text(name);
    if (!is_plain_name(text)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (::mkdirat(fd_.get(), text.c_str(), 0777) != 0) return std::unexpected(last_error());
    return open_folder(text);
  }

  std::expected<FileInfo, std::error_code> entry_info(std::string_view name) const override {
    std::string text(name);
    if (!is_plain_name(text)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    struct stat st {};
    // A link is described itself, not what it points to, so a dangling one still has info.
    if (::fstatat(fd_.get(), text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
    return info_of(st, name);
  }

  std::error_code list(const std::function<bool(std::string_view, const FileInfo&)>& take) const override {
    return each_entry([&](const dirent& entry) {
      auto info = entry_info(entry.d_name);
      // An entry that was removed or cannot be looked at since it was read is passed over, and the
      // listing goes on.
      return !info || take(entry.d_name, *info);
    });
  }

  std::error_code list_types(const std::function<bool(std::string_view, const FileInfo&)>& take) const override {
    return each_entry([&](const dirent& entry) {
      // Spares a system call per entry where the listing tells the type; otherwise the entry is
      // looked up as in list.
      if (auto told = info_of_type(entry.d_type, entry.d_name)) return take(entry.d_name, *told);
      auto info = entry_info(entry.d_name);
      return !info || take(entry.d_name, *info);
    });
  }

  std::expected<std::unique_ptr<NewFile>, std::error_code> create_new(std::string_view name,
                                                                      const OpenFile* like) override {
    std::string text(name);
    if (!is_plain_name(text)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // The model's permissions are read from its own descriptor, never from its name again.
    return create_in(fd_.get(), text.c_str(), dynamic_cast<const HeldDescriptor*>(like));
  }

  std::expected<std::uint64_t, std::error_code> append(std::string_view name, std::string_view bytes) override {
    std::string text(name);
    if (!is_plain_name(text)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // There is no O_CREAT, so the file must exist. O_APPEND puts each write at the end as it is at
    // that moment, even with other writers.
    UniqueFd fd(::openat(fd_.get(), text.c_str(), O_WRONLY | O_APPEND | kOpenFlags));
    if (!fd) return std::unexpected(last_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
    if (auto error = write_all(fd.get(), bytes, std::nullopt)) return std::unexpected(error);
    if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
    // The size after the append: 20 bytes added to a file of 100 give 120, more if another writer
    // added to it too.
    off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(end);
  }

  std::error_code rename_no_replace(std::string_view from, OpenFolder& into, std::string_view to) override {
    std::string f(from), t(to);
    if (!is_plain_name(f) || !is_plain_name(t)) return std::make_error_code(std::errc::invalid_argument);
    // The other folder's descriptor is needed, so a wrapper is looked through with underlying(); a
    // folder of another kind is refused.
    auto* other = dynamic_cast<HostOpenFolder*>(&into.underlying());
    if (!other) return std::make_error_code(std::errc::invalid_argument);
    return rename_no_replace_at(fd_.get(), f.c_str(), other->fd_.get(), t.c_str());
  }

  std::error_code rename_over(std::string_view from, std::string_view to) override {
    std::string f(from), t(to);
    if (!is_plain_name(f) || !is_plain_name(t)) return std::make_error_code(std::errc::invalid_argument);
    // An existing `to` is replaced in one step, so whoever opens it meanwhile gets the old file or
    // the new one, never a missing name.
    if (::renameat(fd_.get(), f.c_str(), fd_.get(), t.c_str()) != 0) return last_error();
    return {};
  }

  std::error_code remove(std::string_view name) override {
    std::string text(name);
    if (!is_plain_name(text)) return std::make_error_code(std::errc::invalid_argument);
    if (::unlinkat(fd_.get(), text.c_str(), 0) == 0) return {};
    // Linux answers EISDIR when unlink is given a folder. The second call removes it only if it is
    // empty; a link is removed itself by the first call and its target is left alone.
    if (errno != EISDIR) return last_error();
    if (::unlinkat(fd_.get(), text.c_str(), AT_REMOVEDIR) != 0) return last_error();
    return {};
  }

  std::optional<std::uint64_t> free_bytes() const override {
    struct statvfs st {};
    if (::fstatvfs(fd_.get(), &st) != 0) return std::nullopt;
    // f_bavail counts what ordinary users may still take, without the blocks kept for root, in
    // units of f_frsize: 1000 units of 4096 give 4096000 bytes.
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
  }

  std::error_code flush() override {
    // On a folder, fsync makes its entries lasting, such as a name just created or renamed; a
    // file's own flush does not promise that.
    if (::fsync(fd_.get()) != 0) return last_error();
    return {};
  }

  std::error_code sync_file_system() override {
    // Writes out the whole file system that holds this folder, not just what lies beneath it.
    if (::syncfs(fd_.get()) != 0) return last_error();
    return {};
  }

 private:
  // Hands each entry but "." and ".." to `take` until it gives false.
  std::error_code each_entry(const std::function<bool(const dirent&)>& take) const {
    // Opened afresh rather than duplicated, as a duplicate would share its read position with fd_.
    // Each listing thus starts at the first entry, even one begun inside another's `take`.
    UniqueFd fd(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return last_error();
    UniqueDir dir = open_dir_stream(std::move(fd));
    if (!dir) return last_error();
    while (dirent* entry = ::readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (!take(*entry)) break;
    }
    return {};
  }

  UniqueFd fd_;
  std::filesystem::path path_;
};

}  // namespace

std::unique_ptr<OpenFolder> open_folder_of(UniqueFd fd, std::filesystem::path path) {
  return std::make_unique<HostOpenFolder>(std::move(fd), std::move(path));
}

int descriptor_of(const OpenFolder* folder) {
  // A wrapper is not looked through here: it gives -1, as null does. The descriptor stays owned by
  // the folder.
  auto* host = dynamic_cast<const HostOpenFolder*>(folder);
  return host != nullptr ? host->descriptor() : -1;
}

std::expected<std::unique_ptr<NewFile>, std::error_code> HostFileWrites::create_new(
    const std::filesystem::path& path, const std::filesystem::path& like) {
  if (has_nul(path.native())) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  UniqueFd model;
  // The model is opened by path and links are followed, unlike in create_in, where it is already
  // open. If it cannot be opened, the new file is still made and keeps mode 0600.
  if (!like.empty()) model = UniqueFd(::open(like.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  mode_t mode = like.empty() ? 0666 : 0600;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(last_error());
  UniqueFd held(fd);
  if (model) {
    struct stat st {};
    if (::fstat(model.get(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    copy_extended_attributes(model.get(), fd);
  }
  return std::make_unique<HostNewFile>(std::move(held));
}

std::error_code HostFileWrites::rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // AT_FDCWD makes relative paths start at the working directory, as in a plain rename.
  return rename_no_replace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

std::expected<std::unique_ptr<OpenFolder>, std::error_code> HostFileWrites::open_folder(
    const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return std::unexpected(last_error());
  UniqueFd held_root(root);
  // Starting from the root with the path made relative puts every component under the ban on
  // links, not just the last. "/" leaves an empty path, which opens the root itself.
  auto fd = open_beneath(root, path.relative_path(), O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(folder_error(root, path.relative_path(), fd.error()));
  return std::make_unique<HostOpenFolder>(std::move(*fd), path.lexically_normal());
}

// Goes straight to the way by links, without trying renameat2 first; an existing `to` is still an
// error.
std::error_code rename_by_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  return rename_by_link_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

}  // namespace dovrik::platform::host
