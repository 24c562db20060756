/*
 * Moves items into the desktop's trash and reads the records that tell where they came from.
 * move_in_recorded() picks a trash on the item's own file system, opens its folders as
 * descriptors, writes an info record that claims a name, then renames the item into files/ under
 * that name. The claim comes first so that two movers cannot settle on the same name, and a failed
 * step takes the record away again. Lookup goes the other way: read_recycle_record() gives the
 * former path, recycle_data_path() the item, and drop_recycle_info() removes the record that
 * belongs to an item.
 */
#include "platform/host/recycle_bin.h"
#include "platform/host/unique_fd.h"

#include <cerrno>
#include <ctime>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/file_writes.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr std::size_t kInfoCap = 64 * 1024;

std::error_code last_error() { return {errno, std::system_category()}; }


std::optional<dev_t> device_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// The device of the nearest folder at or above `path` that exists.
std::optional<dev_t> device_above(fs::path path) {
  for (;;) {
    if (auto dev = device_of(path)) return dev;
    // At "/" there is nothing left to climb to; parent_path() would give the same path for ever.
    if (!path.has_relative_path()) return std::nullopt;
    path = path.parent_path();
  }
}

// Where an item goes: the home trash, or the trash at the top of the item's own file system.
struct TrashPlace {
  fs::path trash;
  fs::path topdir;  // empty for the home trash
};

// `dev`: the device of the folder that holds the item, where it was looked at already.
std::optional<TrashPlace> trash_place(const fs::path& home_trash, const fs::path& item,
                                      std::optional<dev_t> dev = std::nullopt) {
  fs::path parent = item.parent_path();
  if (!dev) dev = device_of(parent);
  if (!dev) return std::nullopt;
  // The home trash may not exist yet, so its nearest existing folder stands for it. Being on one
  // device is what lets the move be a plain rename.
  if (device_above(home_trash) == dev) return TrashPlace{home_trash, {}};
  // Climbs while the parent is on the same device. For /mnt/usb/docs/a.txt with a mount at
  // /mnt/usb it stops there, and user 1000 gets /mnt/usb/.Trash-1000.
  fs::path top = parent;
  while (top.has_relative_path() && device_of(top.parent_path()) == dev) top = top.parent_path();
  return TrashPlace{top / (".Trash-" + std::to_string(::getuid())), top};
}

// Opens (making it when missing) a folder of the trash; never through a link.
UniqueFd open_trash_folder(int at, const char* name, bool must_be_mine) {
  // EEXIST is the usual case after the first use. Whether the name is a real folder is settled by
  // the open, where O_NOFOLLOW refuses a link.
  if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST) return UniqueFd();
  UniqueFd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return UniqueFd();
  if (must_be_mine) {
    // Another user may have laid it ready to read what this one throws away.
    if (st.st_uid != ::getuid()) return UniqueFd();
    // Changed through the open descriptor, so the folder just checked is the one that gets the
    // mode.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return UniqueFd();
  }
  return fd;
}

std::string deletion_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The n-th name tried for an item: "notes.txt", then "notes.2.txt", "notes.3.txt", ...
std::string candidate_name(const fs::path& name, int n) {
  if (n == 1) return name.native();
  // The number goes before the last extension only: "a.tar.gz" becomes "a.tar.2.gz". A name like
  // ".profile" counts as all stem and becomes ".profile.2".
  fs::path stem = name.stem(), extension = name.extension();
  if (stem.empty()) return name.native() + "." + std::to_string(n);
  return stem.native() + "." + std::to_string(n) + extension.native();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_small_file(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO in the folder; the check after it turns away
  // all but regular files.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kInfoCap)
    return std::nullopt;
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // The file may have grown since fstat, so the cap is applied again to what was really read.
    if (out.size() > kInfoCap) return std::nullopt;
  }
  return out;
}

// The Path= value of the [Trash Info] group.
std::optional<std::string> info_path_value(std::string_view text) {
  bool in_group = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('[')) {
      // Another group header ends the group, so a Path= under a different heading is not taken.
      // The first one inside the group wins.
      in_group = line == "[Trash Info]";
    } else if (in_group && line.starts_with("Path=")) {
      return std::string(line.substr(5));
    }
  }
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string trash_path_encode(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte of 0x80 or more still gives indexes from 0 to 15 below. A blank
  // becomes %20 and "%" itself %25, which lets decoding restore the same bytes.
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string trash_path_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is kept as it stands: "%zz", or "%4" at the end, comes
    // out unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

FreedesktopTrash::FreedesktopTrash(fs::path home_trash) : home_trash_(std::move(home_trash)) {}

// Names the folder of the records, not of the items, since its entries are what
// read_recycle_record() takes.
std::vector<fs::path> FreedesktopTrash::bin_folders(const fs::path& item) const {
  auto place = trash_place(home_trash_, item);
  if (!place) return {};
  return {place->trash / "info"};
}

std::optional<RecycleRecord> FreedesktopTrash::read_recycle_record(const fs::path& entry) const {
  const std::string name = entry.filename().native();
  // A file named just ".trashinfo" has no item name in front of the suffix.
  if (name.size() <= kInfoSuffix.size() || !name.ends_with(kInfoSuffix)) return std::nullopt;
  auto text = read_small_file(entry);
  if (!text) return std::nullopt;
  auto value = info_path_value(*text);
  if (!value || value->empty()) return std::nullopt;
  std::string former = trash_path_decode(*value);
  if (!former.starts_with('/')) {
    // Relative to the top of the file system whose trash holds it.
    fs::path trash = entry.parent_path().parent_path();
    if (!trash.filename().native().starts_with(".Trash-")) return std::nullopt;
    // Path=docs/a.txt in /mnt/usb/.Trash-1000/info gives /mnt/usb/docs/a.txt.
    former = (trash.parent_path() / former).native();
  }
  return RecycleRecord{entry, std::move(former)};
}

// Within one trash, info/a.txt.trashinfo leads to files/a.txt; record_path_of() is the way back.
fs::path FreedesktopTrash::recycle_data_path(const fs::path& record) const {
  std::string name = record.filename().native();
  if (name.ends_with(kInfoSuffix)) name.resize(name.size() - kInfoSuffix.size());
  return record.parent_path().parent_path() / "files" / name;
}

std::error_code FreedesktopTrash::move_in(OpenFolder& from, const fs::path& item) {
  // Dereferenced without a check because each return of move_in_recorded() fills the optional; a
  // nullopt added there would break this.
  auto moved = *move_in_recorded(from, item);
  return moved ? std::error_code() : moved.error();
}

std::optional<std::expected<fs::path, std::error_code>> FreedesktopTrash::move_in_recorded(OpenFolder& from,
                                                                                         const fs::path& item) {
  using Moved = std::expected<fs::path, std::error_code>;
  auto failed = [](std::error_code error) { return Moved(std::unexpected(error)); };
  const fs::path name = item.filename();
  if (name.empty() || name == "." || name == "..") return failed(std::make_error_code(std::errc::invalid_argument));
  // The item is reached through the folder held open only: its path may lead elsewhere by now.
  std::optional<dev_t> dev;
  if (struct stat st {}; ::fstat(descriptor_of(&from.underlying()), &st) == 0) dev = st.st_dev;
  auto place = trash_place(home_trash_, item, dev);
  if (!place) return failed(std::make_error_code(std::errc::no_such_file_or_directory));

  UniqueFd trash;
  if (place->topdir.empty()) {
    std::error_code ignored;
    // The error can be dropped: if the parent is still missing, opening the trash below fails.
    fs::create_directories(place->trash.parent_path(), ignored);
    trash = open_trash_folder(AT_FDCWD, place->trash.c_str(), false);
  } else {
    UniqueFd top(::open(place->topdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) return failed(last_error());
    trash = open_trash_folder(top.get(), place->trash.filename().c_str(), true);
  }
  if (!trash) return failed(std::make_error_code(std::errc::permission_denied));
  UniqueFd files_fd = open_trash_folder(trash.get(), "files", false);
  UniqueFd info = open_trash_folder(trash.get(), "info", false);
  if (!files_fd || !info) return failed(std::make_error_code(std::errc::permission_denied));
  std::unique_ptr<OpenFolder> files = open_folder_of(std::move(files_fd), place->trash / "files");

  // A trash at the top of a file system records paths relative to that top, so they still hold
  // when it is mounted elsewhere. The home trash records the path as it was given.
  std::string recorded = place->topdir.empty() ? item.native() : item.lexically_relative(place->topdir).native();
  std::string content =
      "[Trash Info]\nPath=" + trash_path_encode(recorded) + "\nDeletionDate=" + deletion_date() + "\n";

  for (int n = 1; n <= 100000; ++n) {
    std::string candidate = candidate_name(name, n);
    std::string info_name = candidate + std::string(kInfoSuffix);
    // An item can lie in files/ without a record, so a free record name alone is not enough.
    if (files->entry_info(candidate)) continue;
    // The record is made first and exclusively: it holds the name for this item.
    UniqueFd record(
        ::openat(info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!record) {
      if (errno == EEXIST) continue;
      return failed(last_error());
    }
    // The record and its name reach the disk before the item moves, so a power cut never leaves an item in the
    // trash without its way back.
    if (!write_all(record.get(), content) || ::fsync(record.get()) != 0 || ::fsync(info.get()) != 0) {
      // Saved before unlinkat can overwrite errno.
      std::error_code error = last_error();
      ::unlinkat(info.get(), info_name.c_str(), 0);
      return failed(error ? error : std::make_error_code(std::errc::io_error));
    }
    std::error_code error = from.rename_no_replace(name.native(), *files, candidate);
    if (!error) return Moved(place->trash / "info" / info_name);
    ::unlinkat(info.get(), info_name.c_str(), 0);
    // The name was taken in files/ after the check above. The record is already withdrawn, so the
    // next number is tried.
    if (error != std::errc::file_exists) return failed(error);
  }
  return failed(std::make_error_code(std::errc::file_exists));
}

std::optional<fs::path> FreedesktopTrash::record_path_of(const fs::path& item) const {
  // Only an item directly inside a folder named "files" can have a record.
  if (item.parent_path().filename() != "files" || item.filename().empty()) return std::nullopt;
  return item.parent_path().parent_path() / "info" / (item.filename().native() + std::string(kInfoSuffix));
}

void FreedesktopTrash::drop_recycle_info(const fs::path& item) {
  // The result of unlink is not looked at, so a record that is already gone is no error.
  if (auto record = record_path_of(item)) ::unlink(record->c_str());
}

}  // namespace dovrik::platform::host
