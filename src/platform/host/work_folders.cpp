/*
 * Makes private work folders in one place of the user's own and clears them away again. The place
 * is chosen once, checked and held open; each folder made shares that descriptor, so that it can
 * later remove itself by name. Creation and removal go through descriptors, so they stay in the
 * folder that was checked even if its path comes to name another. The leftover removal goes by
 * prefix alone and does not ask whether a folder is in use, so it must run before folders with
 * that prefix are made.
 */
#include "platform/host/work_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/ids.h"
#include "base/refusal.h"
#include "base/try.h"
#include "platform/host/file_writes.h"

namespace dovrik::platform::host {
namespace {

constexpr const char* kProgramFolder = "com.dovrik.desktop";
constexpr std::string_view kLeftoverPrefix = "dovrik-";
constexpr int kTries = 8;

std::error_code last_error() { return {errno, std::system_category()}; }

// An unset, empty or relative value counts as absent, so the caller moves on to its next choice.
std::optional<std::filesystem::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// The folder `name` in `at` (made 0700 where missing), opened without following a link, this user's, and closed
// to everyone else.
std::expected<UniqueFd, std::error_code> open_own_folder(int at, const char* name) {
  // A name that exists already is accepted, since the checks below are made on the opened
  // descriptor and not on the name.
  if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  UniqueFd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // With O_DIRECTORY a link can come back as ENOTDIR instead of ELOOP, so both give one error; a
  // plain file under the name gets it too.
  if (!fd) return std::unexpected(errno == ELOOP || errno == ENOTDIR
                                      ? std::make_error_code(std::errc::too_many_symbolic_link_levels)
                                      : last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (st.st_uid != ::geteuid()) return std::unexpected(std::make_error_code(std::errc::permission_denied));
  // The mask takes in the special bits as well: 02700, as inherited from a setgid parent, is also
  // set back to 0700.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return std::unexpected(last_error());
  return fd;
}

// The runtime folder counts only where it is what the desktop promises: this user's, and closed to others.
bool is_private_runtime(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  // Nothing is corrected here: a folder of mode 0750 leaves 050 under the mask and is passed over
  // for the cache folder.
  return fd && ::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

class HostWorkFolder final : public WorkFolder {
 public:
  HostWorkFolder(std::shared_ptr<const UniqueFd> place, std::string name, std::filesystem::path path, UniqueFd fd,
                 std::unique_ptr<OpenFolder> folder)
      : place_(std::move(place)),
        name_(std::move(name)),
        path_(std::move(path)),
        fd_(std::move(fd)),
        folder_(std::move(folder)) {}
  // A kept folder stays on the disk and only its descriptors close. Otherwise the contents go
  // first, as AT_REMOVEDIR takes only an empty folder.
  ~HostWorkFolder() override {
    folder_.reset();
    if (kept_) return;
    (void)remove_folder_contents(fd_.get());
    ::unlinkat(place_->get(), name_.c_str(), AT_REMOVEDIR);
  }
  HostWorkFolder(const HostWorkFolder&) = delete;
  HostWorkFolder& operator=(const HostWorkFolder&) = delete;

  const std::filesystem::path& path() const override { return path_; }
  OpenFolder& folder() const override { return *folder_; }
  void keep() override { kept_ = true; }

 private:
  // Shared, so the parent's descriptor outlives both a reopened place and the HostWorkFolders that
  // made this folder.
  std::shared_ptr<const UniqueFd> place_;
  std::string name_;
  std::filesystem::path path_;
  UniqueFd fd_;
  std::unique_ptr<OpenFolder> folder_;
  bool kept_ = false;
};

}  // namespace

std::filesystem::path work_place_from_environment() {
  if (auto runtime = absolute_variable("XDG_RUNTIME_DIR"); runtime && is_private_runtime(*runtime))
    return *runtime / kProgramFolder;
  if (auto cache = absolute_variable("XDG_CACHE_HOME")) return *cache / kProgramFolder;
  if (auto home = absolute_variable("HOME")) return *home / ".cache" / kProgramFolder;
  return std::filesystem::path("/") / ".cache" / kProgramFolder;
}

std::error_code remove_folder_contents(int folder) {
  // The names are gathered before anything is removed, as changing a folder while readdir walks it
  // may skip entries.
  std::vector<std::string> names;
  {
    // Opening "." gives the stream a descriptor and a read position of its own, so the caller's
    // stays open and unmoved.
    UniqueDir dir = open_dir_stream(UniqueFd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!dir) return last_error();
    while (const dirent* entry = ::readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
  }
  std::error_code first;
  for (const auto& name : names) {
    // Unlinking comes first, which removes a link itself and not what it points to. A folder
    // answers EISDIR on Linux and EPERM by POSIX; another error is noted and the remaining names
    // are still tried.
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR && errno != EPERM) {
      if (!first) first = last_error();
      continue;
    }
    UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner) {
      if (!first) first = last_error();
      continue;
    }
    // A program may leave a folder of its own closed to writes; this user's folder is opened again for the removal.
    ::fchmod(inner.get(), 0700);
    if (std::error_code e = remove_folder_contents(inner.get()); e && !first) first = e;
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && !first) first = last_error();
  }
  return first;
}

std::expected<std::shared_ptr<const UniqueFd>, std::error_code> HostWorkFolders::open_place(bool again) const {
  std::lock_guard lock(mutex_);
  if (held_ && !again) return held_;
  if (!place_) place_ = work_place_from_environment();
  std::error_code ignored;
  // A failure here is left to the open below, which reports it when the parent is missing.
  std::filesystem::create_directories(place_->parent_path(), ignored);
  DOVRIK_TRY(fd, open_own_folder(AT_FDCWD, place_->c_str()));
  held_ = std::make_shared<const UniqueFd>(std::move(*fd));
  return held_;
}

std::expected<std::unique_ptr<WorkFolder>, std::error_code> HostWorkFolders::make(std::string_view prefix) const {
  DOVRIK_TRY(place, open_place(false));
  for (int attempt = 0; attempt < kTries; ++attempt) {
    std::string name = std::string(prefix) + base::new_uuid_v4();
    // Made here and now under a name no one could foresee, never one that was there already.
    if (::mkdirat((*place)->get(), name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      // The place itself went (the member cleared the cache folder): it is made again once.
      if (errno == ENOENT && attempt == 0) {
        // The held descriptor still refers to the removed folder, where nothing can be made, so
        // trying again without reopening would fail the same way.
        place = open_place(true);
        DOVRIK_TRY_DO(place);
        continue;
      }
      return std::unexpected(last_error());
    }
    UniqueFd fd(::openat((*place)->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (st.st_uid != ::geteuid()) return std::unexpected(std::make_error_code(std::errc::permission_denied));
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
      std::error_code error = last_error();
      ::unlinkat((*place)->get(), name.c_str(), AT_REMOVEDIR);
      return std::unexpected(error);
    }
    std::filesystem::path path;
    {
      // open_place writes place_ under this mutex, and has set it by now.
      std::lock_guard lock(mutex_);
      path = *place_ / name;
    }
    // Two descriptors for two owners: the duplicate goes to the OpenFolder, and the first stays
    // with the work folder for emptying it at the end.
    UniqueFd handed(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!handed) return std::unexpected(last_error());
    auto folder = open_folder_of(std::move(handed), path);
    return std::make_unique<HostWorkFolder>(std::move(*place), std::move(name), std::move(path), std::move(fd),
                                            std::move(folder));
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

void HostWorkFolders::remove_leftovers() const {
  auto place = open_place(false);
  if (!place) return;
  std::vector<std::string> names;
  {
    UniqueDir dir = open_dir_stream(UniqueFd(::openat((*place)->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get()))
      if (std::string_view(entry->d_name).starts_with(kLeftoverPrefix)) names.emplace_back(entry->d_name);
  }
  for (const auto& name : names) {
    // Plain files and links with the prefix go at once; a folder fails here and is emptied below.
    if (::unlinkat((*place)->get(), name.c_str(), 0) == 0) continue;
    UniqueFd inner(::openat((*place)->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner) continue;
    ::fchmod(inner.get(), 0700);
    (void)remove_folder_contents(inner.get());
    ::unlinkat((*place)->get(), name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace dovrik::platform::host
