/*
 * Shows registered folders through mounts while their files lie in private backing folders below
 * store_. Registering records the root in roots.json and makes its backing folder; connecting
 * moves what lies in the visible folder there and starts a mount over it; unregistering moves the
 * files back. The placeholder calls find an item with locate, work on it in the backing folder
 * through descriptors, and then tell the mount what changed. mutex_ guards the list and the
 * mounts, and shared_->marks is taken after it where a mark is read, changed and written back.
 * Mounts are stopped with mutex_ released.
 */
#include "platform/host/cloud_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/encoding.h"
#include "base/refusal.h"
#include "base/text.h"
#include "base/try.h"
#include "platform/host/cloud_folder.h"
#include "platform/host/cloud_store.h"
#include "platform/host/cloud_watch.h"
#include "platform/host/file_writes.h"
#include "platform/host/whole_file.h"

namespace dovrik::platform::host {

using namespace cloud;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kNoFuse =
    "Workspace folders cannot be shown on this computer: it has no FUSE (/dev/fuse or fusermount3 is missing).";
constexpr const char* kNotPlaceholder = "This item is not a placeholder.";
constexpr const char* kUnsent = "It has changes that were not sent yet, so its data stays on this computer.";
constexpr const char* kInUse = "A program has it open.";

std::string error_text(int error) { return std::strerror(error); }

// The components of `path` below `folder`, joined with "/"; none when `path` is not `folder` or inside it.
std::optional<std::string> inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
  // Both paths are compared as text after normalizing, so "." and doubled separators do not
  // matter, and symbolic links are not followed.
  auto f = folder.lexically_normal(), p = path.lexically_normal();
  auto fi = f.begin(), pi = p.begin();
  // Whole components are compared, so "/home/a/Work2" is not inside "/home/a/Work". For the folder
  // "/home/a/Work/" the path "/home/a/Work/x/y" leaves "x/y", and the folder itself leaves an
  // empty string, which callers test to ask for exactly this folder.
  for (; fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *fi != *pi) return std::nullopt;
  }
  std::string rest;
  for (; pi != p.end(); ++pi) {
    if (pi->empty()) continue;
    // Normalizing leaves ".." only at the front of a relative path; such a path would lead out of
    // the folder.
    if (*pi == "..") return std::nullopt;
    if (!rest.empty()) rest += '/';
    rest += pi->string();
  }
  return rest;
}

// Asked both ways, so it holds when either folder contains the other and also when they are the
// same.
bool overlaps(const std::filesystem::path& a, const std::filesystem::path& b) {
  return inside(a, b).has_value() || inside(b, a).has_value();
}

// Turns a count of 100 ns units since 1601 into a Unix time. Zero means that no time is given, and
// UTIME_OMIT makes the kernel leave that time as it is.
timespec file_time(std::int64_t units) {
  if (units == 0) return timespec{0, UTIME_OMIT};
  constexpr std::int64_t kToUnix = 116444736000000000;  // 1601-01-01 to 1970-01-01 in 100 ns
  std::int64_t since = units - kToUnix;
  std::int64_t seconds = since / 10'000'000, rest = since % 10'000'000;
  // Division rounds toward zero, but tv_nsec may not be negative, so a time before 1970 borrows a
  // second. One unit before 1970 gives seconds 0 and rest -1, which become -1 second and 9,999,999
  // units, or 999,999,900 ns.
  if (rest < 0) {
    rest += 10'000'000;
    --seconds;
  }
  return timespec{static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

// Times are a courtesy; the item stands without them. `opened` says that `fd` is no O_PATH descriptor.
void set_times(int fd, const PlaceholderTimes& times, bool opened = false) {
  // The kernel takes the access time first and the write time second.
  timespec tv[2] = {file_time(times.accessed), file_time(times.written)};
  if (tv[0].tv_nsec == UTIME_OMIT && tv[1].tv_nsec == UTIME_OMIT) return;
  // futimens refuses an O_PATH descriptor, so the other case goes through the path that proc_path
  // gives for it.
  if (opened) ::futimens(fd, tv);
  else ::utimensat(AT_FDCWD, proc_path(fd).c_str(), tv, 0);
}

// `made` says whether a folder had to be made on the way.
std::expected<UniqueFd, CloudFailure> make_folders(int root, const std::string& relative, bool& made) {
  // `made` is only ever set to true here, so the caller starts it as false. It stays true when a
  // later part fails, because the folders made before that remain.
  auto parts = plain_parts(relative);
  if (!parts) return std::unexpected(base::Refusal("The path cannot be used."));
  // Mostly the folder is there already: each placeholder of a pull is laid in its own.
  auto whole = open_beneath(root, relative, O_PATH | O_DIRECTORY);
  // Only a missing folder leads on to making one. Any other failure, such as a file standing in
  // the way, is the answer at once.
  if (whole || whole.error() != ENOENT) {
    if (!whole) return std::unexpected(base::Refusal(error_text(whole.error())));
    return std::move(*whole);
  }
  // The empty path opens the root itself, from which the walk goes down one part at a time.
  auto current = open_beneath(root, "", O_PATH | O_DIRECTORY);
  if (!current) return std::unexpected(base::Refusal(error_text(current.error())));
  UniqueFd dir = std::move(*current);
  for (const auto& part : *parts) {
    auto next = open_beneath(dir.get(), part, O_PATH | O_DIRECTORY);
    if (!next && next.error() == ENOENT) {
      // EEXIST means that someone else made the folder since the look above. It is then opened
      // like one that was there before, and does not count as made.
      if (::mkdirat(dir.get(), part.c_str(), 0777) == 0) made = true;
      else if (errno != EEXIST)
        return std::unexpected(base::Refusal(error_text(errno)));
      next = open_beneath(dir.get(), part, O_PATH | O_DIRECTORY);
    }
    if (!next) return std::unexpected(base::Refusal(error_text(next.error())));
    // The assignment closes the folder above, so the walk holds one folder of the path open
    // between steps.
    dir = std::move(*next);
  }
  return dir;
}

// Makes a placeholder in the folder `dir` under the name `temporary` and gives it its own name only when it is
// whole; nothing is left when it fails. Answers 0 or an errno value.
int lay_placeholder(int dir, const std::string& temporary, const NewPlaceholder& item) {
  // Opened for reading: its marks and times are set through the descriptor, and its closing is no write to tell.
  UniqueFd fd(::openat(dir, temporary.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  // O_EXCL makes a name that is already taken fail here, before the cleanup below could remove a
  // file that is not ours.
  if (!fd) return errno;
  // The file itself stays empty: the mark says that its data is not here and carries the size it
  // has in the cloud. An item of 5000 bytes is thus 0 bytes long on disk with 5000 in its mark.
  int error = write_new_marks(fd.get(), item.identity, Mark{item.in_sync, true, item.metadata.size});
  if (error == 0) {
    set_times(fd.get(), item.metadata.times, true);
    // Without `supersede` a taken name fails with EEXIST and the item there is untouched; with it,
    // the rename puts the new placeholder in its place in one step.
    if (::renameat2(dir, temporary.c_str(), dir, item.name.c_str(), item.supersede ? 0 : RENAME_NOREPLACE) != 0)
      error = errno;
  }
  if (error != 0) ::unlinkat(dir, temporary.c_str(), 0);
  return error;
}

// Moves every entry of `from` into `to` that does not meet one of the same name; answers how many stayed.
std::size_t move_entries(const std::filesystem::path& from, const std::filesystem::path& to) {
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  UniqueFd target(::open(to.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // A source that cannot be opened counts as nothing to move, so the answer is 0. A source without
  // a usable target answers 1, so the caller knows that not all was moved.
  if (!source || !target) return source ? 1 : 0;
  // The names are gathered before the first rename, because entries that leave the folder while it
  // is being read may upset the reading.
  std::vector<std::string> names;
  {
    // The stream gets a duplicate to own and close; `source` must stay open for the renames below.
    UniqueDir stream = open_dir_stream(UniqueFd(::dup(source.get())));
    if (!stream) return 1;
    while (dirent* e = ::readdir(stream.get()))
      if (base::is_plain_name(e->d_name)) names.emplace_back(e->d_name);
  }
  std::size_t stayed = 0;
  // Besides a taken name, any other failed rename leaves its entry too, such as one between two
  // filesystems, which renameat2 cannot do.
  for (const auto& name : names)
    if (::renameat2(source.get(), name.c_str(), target.get(), name.c_str(), RENAME_NOREPLACE) != 0) ++stayed;
  return stayed;
}

// An O_PATH descriptor cannot be read or written, so the same item is opened again through it and
// not by its name, which may meanwhile belong to another file. O_NONBLOCK keeps the opening from
// waiting on something like a pipe.
std::expected<UniqueFd, CloudFailure> reopen(int item, int flags) {
  UniqueFd fd(::open(proc_path(item).c_str(), flags | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(base::Refusal(error_text(errno)));
  return fd;
}

// A mount still serving files held open when its service ends runs on until they are closed or the program ends:
// its loop and its requests use its state and what it shares with the service, so neither is ever freed.
void keep_serving(std::shared_ptr<CloudShared> shared, std::shared_ptr<CloudMount> mount) {
  static std::mutex mutex;
  // Made with new and never deleted, so the end of the program does not destroy the mounts along
  // with the other statics.
  static auto* kept = new std::vector<std::shared_ptr<void>>();
  std::lock_guard lock(mutex);
  kept->push_back(std::move(shared));
  kept->push_back(std::move(mount));
}

}  // namespace

// Only the path is set here. The folder is made at the first registration, and roots.json is read
// at the first call that needs it.
HostCloudFiles::HostCloudFiles(std::filesystem::path data_folder, std::shared_ptr<base::Clock> clock)
    : store_(std::move(data_folder) / "cloud-files"), shared_(std::make_shared<CloudShared>(std::move(clock))) {}

HostCloudFiles::~HostCloudFiles() {
  // The mounts are moved out under the lock and stopped after it is released. Those still draining
  // are asked to stop once more, and what does not end even now goes to keep_serving.
  std::vector<std::shared_ptr<CloudMount>> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, mount] : mounts_) all.push_back(std::move(mount));
    mounts_.clear();
    for (auto& mount : draining_) all.push_back(std::move(mount));
    draining_.clear();
  }
  for (auto& mount : all)
    if (!mount->stop()) keep_serving(shared_, std::move(mount));
}

// The caller holds mutex_, and the pointer it gets leads into cache_, so it is good only while the
// lock is held. Callers also change the list through it, once save has succeeded. A failed read is
// not cached, so the next call tries again.
std::expected<std::vector<HostCloudFiles::Entry>*, CloudFailure> HostCloudFiles::entries() {
  if (cache_) return &*cache_;
  std::vector<Entry> list;
  UniqueFd fd(::open((store_ / "roots.json").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // No file yet means that nothing was registered, which is an empty list. Any other failure is
    // reported, for an empty list taken in its place would be written over the real one at the
    // next save.
    if (errno != ENOENT)
      return std::unexpected(base::Refusal("The list of cloud folders could not be read: " + error_text(errno)));
    cache_ = std::move(list);
    return &*cache_;
  }
  std::string text;
  char buffer[8192];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      // A read broken off by a signal has taken nothing and is simply repeated.
      if (errno == EINTR) continue;
      return std::unexpected(base::Refusal("The list of cloud folders could not be read: " + error_text(errno)));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // With exceptions off, text that is not JSON comes back as a discarded value, which the next
  // check catches.
  auto json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("roots") || !json["roots"].is_array())
    return std::unexpected(base::Refusal("The list of cloud folders is damaged."));
  try {
  for (const auto& r : json["roots"]) {
    // A missing key reads as null, which is no string. An entry without its three required texts
    // is passed over and does not spoil the rest of the list.
    if (!r.is_object() || !r.value("id", Json()).is_string() || !r.value("folder", Json()).is_string() ||
        !r.value("backing", Json()).is_string())
      continue;
    Entry e;
    e.root.id = r["id"].get<std::string>();
    e.root.folder = r["folder"].get<std::string>();
    e.backing = r["backing"].get<std::string>();
    // The name is joined to store_, so it must be one plain component; anything else could lead to
    // a folder elsewhere.
    if (!base::is_plain_name(e.backing)) continue;
    if (auto v = r.value("display_name", Json()); v.is_string()) e.root.display_name = v.get<std::string>();
    if (auto v = r.value("version", Json()); v.is_string()) e.root.version = v.get<std::string>();
    if (auto v = r.value("icon", Json()); v.is_string()) e.root.icon = v.get<std::string>();
    if (auto p = r.value("policies", Json()); p.is_object()) {
      auto& pol = e.root.policies;
      // A policy that is absent keeps its default. One that cannot be converted to the type of its
      // field throws, and the catch below then reports the whole list as damaged, unlike the
      // optional texts above, which are ignored when they are no strings.
      pol.hydration = p.value("hydration", pol.hydration);
      pol.hydration_modifier = p.value("hydration_modifier", pol.hydration_modifier);
      pol.population = p.value("population", pol.population);
      pol.in_sync = p.value("in_sync", pol.in_sync);
      pol.hardlink = p.value("hardlink", pol.hardlink);
      pol.show_siblings_as_group = p.value("show_siblings_as_group", pol.show_siblings_as_group);
      pol.allow_pinning = p.value("allow_pinning", pol.allow_pinning);
    }
    list.push_back(std::move(e));
  }
  } catch (const std::exception&) {
    return std::unexpected(base::Refusal("The list of cloud folders is damaged."));
  }
  cache_ = std::move(list);
  return &*cache_;
}

// Writes the list it is given and leaves cache_ alone. Callers change a copy, save it and only
// then move it into the cache, so a failed save leaves memory in agreement with the file.
std::expected<void, CloudFailure> HostCloudFiles::save(const std::vector<Entry>& list) {
  Json roots = Json::array();
  for (const auto& e : list) {
    const auto& p = e.root.policies;
    roots.push_back(Json{{"id", e.root.id},
                         {"folder", e.root.folder.string()},
                         {"display_name", e.root.display_name},
                         {"version", e.root.version},
                         {"icon", e.root.icon},
                         {"policies",
                          {{"hydration", p.hydration},
                           {"hydration_modifier", p.hydration_modifier},
                           {"population", p.population},
                           {"in_sync", p.in_sync},
                           {"hardlink", p.hardlink},
                           {"show_siblings_as_group", p.show_siblings_as_group},
                           {"allow_pinning", p.allow_pinning}}},
                         {"backing", e.backing}});
  }
  // The `replace` handler puts a replacement character for bytes that are not UTF-8, where the
  // default would throw.
  std::string text = Json{{"roots", roots}}.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  if (std::error_code error = replace_file_whole(store_ / "roots.json", text))
    return std::unexpected(base::Refusal("The list of cloud folders could not be saved: " + error.message()));
  return {};
}

std::expected<std::vector<SyncRoot>, CloudFailure> HostCloudFiles::current_sync_roots() {
  std::lock_guard lock(mutex_);
  DOVRIK_TRY(list, entries());
  std::vector<SyncRoot> out;
  // Copies go out, since the cached list may change as soon as the lock is released.
  for (const auto& e : **list) out.push_back(e.root);
  return out;
}

std::expected<void, CloudFailure> HostCloudFiles::register_sync_root(const SyncRoot& root) {
  if (root.id.empty()) return std::unexpected(base::Refusal("A cloud folder needs an id."));
  if (!root.folder.is_absolute()) return std::unexpected(base::Refusal("A cloud folder needs a full path."));
  if (!fuse_available()) return std::unexpected(base::Refusal(kNoFuse));
  // Refused both ways: a root above store_ would hide the backing folders under its own mount, and
  // one inside it would lie among them.
  if (overlaps(root.folder, store_))
    return std::unexpected(base::Refusal("A cloud folder cannot hold the program's own data."));
  std::lock_guard lock(mutex_);
  DOVRIK_TRY(list, entries());
  // Roots may not contain one another, or a path could belong to two of them. The same id is let
  // through, because registering it again replaces its entry.
  for (const auto& e : **list)
    if (e.root.id != root.id && overlaps(e.root.folder, root.folder))
      return std::unexpected(base::Refusal("Another cloud folder is registered at " + e.root.folder.string() + "."));
  std::error_code ec;
  std::filesystem::create_directories(store_, ec);
  // The rights are set even when the folder was there before, so it is open to its owner alone in
  // either case.
  if (ec || ::chmod(store_.c_str(), 0700) != 0)
    return std::unexpected(base::Refusal("The private folder of cloud folders could not be made: " +
                                         (ec ? ec.message() : error_text(errno))));
  // The backing name is the first 32 hex digits of the id's SHA-256. An id with slashes or of any
  // length thus gives a usable name, and registering the same id again finds the same backing
  // folder and its files.
  Entry entry{root, base::sha256_hex(root.id).substr(0, 32)};
  // A folder left from an earlier registration of this id is used as it is.
  if (::mkdir((store_ / entry.backing).c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(
        base::Refusal("The private folder of the cloud folder could not be made: " + error_text(errno)));
  auto updated = **list;
  // Taking out an entry of the same id first keeps ids single, whether this root is new or an
  // update.
  std::erase_if(updated, [&](const Entry& e) { return e.root.id == root.id; });
  updated.push_back(entry);
  if (auto saved = save(updated); !saved) return saved;
  **list = std::move(updated);
  return {};
}

// The caller holds mutex_. Only the root of a mount matches, not a folder inside it.
std::shared_ptr<CloudMount> HostCloudFiles::mount_at(const std::filesystem::path& folder) {
  for (auto& [key, mount] : mounts_)
    if (inside(mount->folder(), folder) == std::string()) return mount;
  return nullptr;
}

// The lock covers the lookup alone. The shared pointer keeps the mount alive for the caller even
// if another thread disconnects it in the meantime, and transfers run without holding up other
// calls.
std::shared_ptr<CloudMount> HostCloudFiles::mount_of(ConnectionKey key) {
  std::lock_guard lock(mutex_);
  auto it = mounts_.find(key);
  return it == mounts_.end() ? nullptr : it->second;
}

// To be called without mutex_, which is taken below and cannot be taken twice by one thread. The
// mount must already be out of mounts_, so that no new call finds it.
void HostCloudFiles::stop(std::shared_ptr<CloudMount> mount) {
  if (mount->stop()) return;
  std::lock_guard lock(mutex_);
  // A mount that did not end at once waits in draining_. Those that have ended since are dropped
  // whenever another joins them, so the list does not grow with finished mounts.
  std::erase_if(draining_, [](const auto& m) { return m->ended(); });
  draining_.push_back(std::move(mount));
}

std::expected<void, CloudFailure> HostCloudFiles::unregister_sync_root(const std::string& id) {
  std::unique_lock lock(mutex_);
  DOVRIK_TRY(list, entries());
  auto it = std::find_if((*list)->begin(), (*list)->end(), [&](const Entry& e) { return e.root.id == id; });
  if (it == (*list)->end()) return std::unexpected(base::Refusal("No cloud folder is registered under this id."));
  // A copy, because the lock is released below and the cached list may be replaced before it is
  // taken again.
  Entry entry = *it;
  std::shared_ptr<CloudMount> mount;
  // The mount leaves the map while the lock is still held, so calls that come during the stop no
  // longer find it.
  for (auto m = mounts_.begin(); m != mounts_.end(); ++m)
    if (inside(m->second->folder(), entry.root.folder) == std::string()) {
      mount = std::move(m->second);
      mounts_.erase(m);
      break;
    }
  lock.unlock();
  if (mount) stop(std::move(mount));
  // The files are moved only after the mount was told to stop; before that, the visible folder
  // would still be the mount itself.
  lock.lock();
  // The files go back to the member's folder, which becomes an ordinary folder again.
  auto backing = store_ / entry.backing;
  std::error_code ec;
  if (std::filesystem::exists(backing, ec)) {
    std::filesystem::create_directories(entry.root.folder, ec);
    // An entry whose name is taken in the folder stays in the backing folder. The registration is
    // then kept, since it is what leads to those files, though the mount is already gone. After
    // the clash is cleared, a second call can finish the move.
    if (move_entries(backing, entry.root.folder) > 0)
      return std::unexpected(base::Refusal("Some items could not be moved back into " + entry.root.folder.string() +
                                           ", so the cloud folder stays registered."));
    ::rmdir(backing.c_str());
  }
  // Fetched anew, because other threads may have registered or removed roots while the lock was
  // free. Saving the earlier list would undo their changes.
  list = entries();
  DOVRIK_TRY_DO(list);
  auto updated = **list;
  std::erase_if(updated, [&](const Entry& e) { return e.root.id == id; });
  if (auto saved = save(updated); !saved) return saved;
  **list = std::move(updated);
  return {};
}

std::expected<ConnectionKey, CloudFailure> HostCloudFiles::connect_sync_root(const std::filesystem::path& folder,
                                                                             CloudCallbacks callbacks) {
  if (!fuse_available()) return std::unexpected(base::Refusal(kNoFuse));
  std::lock_guard lock(mutex_);
  DOVRIK_TRY(list, entries());
  // Points into the cached list, which stays put because mutex_ is held to the end of the
  // function.
  const Entry* entry = nullptr;
  for (const auto& e : **list)
    if (inside(e.root.folder, folder) == std::string()) entry = &e;
  if (entry == nullptr) return std::unexpected(base::Refusal("This folder is not registered as a cloud folder."));
  if (mount_at(folder)) return std::unexpected(base::Refusal("This cloud folder is already connected."));
  auto place = entry->root.folder;
  // A mount left behind by a program that ended without unmounting, by a crash for one, answers ENOTCONN. The
  // kernel may still keep the facts of its folder, so it is asked what only the mount can tell.
  for (int left = 0; left < 4; ++left) {
    // Dead mounts may lie on top of one another, so up to four are taken off. The loop ends as
    // soon as the folder answers, fails with something other than ENOTCONN, or cannot be
    // unmounted.
    struct statfs st {};
    if (::statfs(place.c_str(), &st) == 0 || errno != ENOTCONN || !unmount_folder(place)) break;
  }
  std::error_code ec;
  // Has to follow the unmounting, because a dead mount at this place would make it fail.
  std::filesystem::create_directories(place, ec);
  if (ec) return std::unexpected(base::Refusal("The folder could not be made: " + ec.message()));
  auto backing_path = store_ / entry->backing;
  // Registration already made this folder; it is made again here in case it has been removed
  // since.
  if (::mkdir(backing_path.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(
        base::Refusal("The private folder of the cloud folder could not be made: " + error_text(errno)));
  // Opened before the mount starts and handed over to it, so the mount reaches the files by this
  // descriptor and not by a path.
  UniqueFd backing(::open(backing_path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!backing)
    return std::unexpected(
        base::Refusal("The private folder of the cloud folder could not be opened: " + error_text(errno)));
  // What was put in the folder while nothing was mounted there would be hidden by the mount.
  move_entries(place, backing_path);
  // Keys only count up, so an old key does not come to mean a later connection. A start that fails
  // uses up its number.
  ConnectionKey key = shared_->next_key++;
  DOVRIK_TRY(mount, CloudMount::start(*shared_, key, place, std::move(backing), std::move(callbacks)));
  mounts_[key] = std::shared_ptr<CloudMount>(std::move(*mount));
  return key;
}

std::expected<void, CloudFailure> HostCloudFiles::disconnect_sync_root(ConnectionKey key) {
  std::shared_ptr<CloudMount> mount;
  {
    std::lock_guard lock(mutex_);
    auto it = mounts_.find(key);
    if (it == mounts_.end()) return std::unexpected(base::Refusal("This cloud folder is not connected."));
    mount = std::move(it->second);
    mounts_.erase(it);
  }
  // Outside the block above, because stop may take mutex_ itself.
  stop(std::move(mount));
  return {};
}

std::expected<void, CloudFailure> HostCloudFiles::transfer(const CloudRequest& request, std::uint64_t offset,
                                                           std::string_view bytes) {
  auto mount = mount_of(request.connection);
  if (!mount) return std::unexpected(base::Refusal("This cloud folder is not connected."));
  return mount->transfer(request.transfer_key, offset, bytes);
}

// The range is not used: the transfer is failed as a whole, by its key.
std::expected<void, CloudFailure> HostCloudFiles::fail_transfer(const CloudRequest& request, std::uint64_t,
                                                                std::uint64_t) {
  auto mount = mount_of(request.connection);
  if (!mount) return std::unexpected(base::Refusal("This cloud folder is not connected."));
  return mount->fail_transfer(request.transfer_key);
}

std::expected<void, CloudFailure> HostCloudFiles::ack_delete(const CloudRequest& request, bool allow) {
  auto mount = mount_of(request.connection);
  if (!mount) return std::unexpected(base::Refusal("This cloud folder is not connected."));
  return mount->acknowledge(request.request_key, allow);
}

// A rename is answered just like a delete, as the mount needs only the key of the request and the
// yes or no.
std::expected<void, CloudFailure> HostCloudFiles::ack_rename(const CloudRequest& request, bool allow) {
  return ack_delete(request, allow);
}

std::expected<HostCloudFiles::Located, CloudFailure> HostCloudFiles::locate(const std::filesystem::path& path) {
  // A connected folder is found by its mount, which holds its backing folder open; its path is never opened.
  for (const auto& [key, mount] : mounts_)
    if (auto rel = inside(mount->folder(), path)) {
      // The answer gets a duplicate of its own, so it can be used and closed without touching the
      // descriptor the mount works with.
      UniqueFd backing(::fcntl(mount->backing(), F_DUPFD_CLOEXEC, 0));
      if (!backing)
        return std::unexpected(
            base::Refusal("The private folder of the cloud folder could not be opened: " + error_text(errno)));
      return Located{std::move(backing), *rel, mount};
    }
  // Reached for roots that are registered but not connected. Their backing folder is opened by
  // path, and O_NOFOLLOW refuses a symbolic link in its place.
  DOVRIK_TRY(list, entries());
  for (const auto& e : **list) {
    auto rel = inside(e.root.folder, path);
    if (!rel) continue;
    UniqueFd backing(::open((store_ / e.backing).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!backing)
      return std::unexpected(
          base::Refusal("The private folder of the cloud folder could not be opened: " + error_text(errno)));
    return Located{std::move(backing), *rel, mount_at(e.root.folder)};
  }
  return std::unexpected(base::Refusal("The item is not inside a cloud folder."));
}

std::expected<void, CloudFailure> HostCloudFiles::create_placeholder(const std::filesystem::path& parent,
                                                                     const NewPlaceholder& item) {
  // One item in gives exactly one answer out, so front() is there to take.
  return std::move(create_placeholders(parent, std::span(&item, 1)).front());
}

std::vector<std::expected<void, CloudFailure>> HostCloudFiles::create_placeholders(
    const std::filesystem::path& parent, std::span<const NewPlaceholder> items) {
  std::vector<std::expected<void, CloudFailure>> answers;
  answers.reserve(items.size());
  // Works in groups of at most kLaidTogether, the last one shorter if need be. mutex_ is released
  // between groups, so a long list does not shut out other calls, and the mount hears of each
  // group in one message.
  for (std::size_t start = 0; start < items.size(); start += kLaidTogether) {
    Laid laid;
    lay_placeholders(parent, items.subspan(start, std::min(kLaidTogether, items.size() - start)), answers, laid);
    // Told after every lock is let go: the kernel may wait for a read that the mount is serving. The folder that
    // holds the new items changed its times; folders made on the way changed the links of all above them.
    if (laid.mount) laid.mount->invalidate_made(laid.folder, laid.names, laid.folders_made ? SIZE_MAX : 0);
  }
  return answers;
}

void HostCloudFiles::lay_placeholders(const std::filesystem::path& parent, std::span<const NewPlaceholder> items,
                                      std::vector<std::expected<void, CloudFailure>>& answers, Laid& laid) {
  // A name that could leave its folder is refused first, whatever else fails.
  auto refuse = [&](const NewPlaceholder& item, base::Refusal why) {
    if (!base::is_plain_name(item.name))
      why = base::Refusal("The name \"" + item.name + "\" cannot be used for a file.");
    answers.push_back(std::unexpected(std::move(why)));
  };
  // With no usable name there is no reason to take the lock or make folders. An empty list ends
  // here as well.
  if (std::none_of(items.begin(), items.end(), [](const auto& item) { return base::is_plain_name(item.name); })) {
    for (const auto& item : items) refuse(item, {});
    return;
  }
  std::lock_guard lock(mutex_);
  auto where = locate(parent);
  if (!where) {
    for (const auto& item : items) refuse(item, where.error());
    return;
  }
  // Noted before the folders are made, so the mount also hears of those that were made before a
  // failure.
  laid.mount = where->mount;
  laid.folder = where->relative;
  auto dir = make_folders(where->backing.get(), where->relative, laid.folders_made);
  if (!dir) {
    for (const auto& item : items) refuse(item, base::Refusal("The folder could not be made: " + dir.error().sentence));
    return;
  }
  // One random part for the few, told apart by their place among them.
  std::string temporary = ".dovrik-new-" + base::hex_lower(base::random_bytes(8)) + "-";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    // A bad name costs only its own item; the others of the group are still laid.
    if (!base::is_plain_name(item.name)) {
      refuse(item, {});
      continue;
    }
    // The place in the group ends the temporary name: the fourth item gets the shared random part
    // and then "3".
    if (int error = lay_placeholder(dir->get(), temporary + std::to_string(i), item); error != 0) {
      refuse(item, base::Refusal("The placeholder could not be made: " + error_text(error)));
      continue;
    }
    // Only items that were really laid are named to the mount.
    laid.names.push_back(item.name);
    answers.emplace_back();
  }
}

std::expected<void, CloudFailure> HostCloudFiles::update_placeholder(const std::filesystem::path& path,
                                                                     const PlaceholderUpdate& update) {
  // Filled in as soon as the item is located, so the mount is told even when a later step is
  // refused after something was already changed. It stays empty when the item is not found.
  Changed changed;
  auto done = update_placeholder_here(path, update, changed);
  // Told after every lock is let go: the kernel may wait for a read that the mount is serving.
  if (changed.mount) changed.mount->invalidate(changed.relative);
  return done;
}

std::expected<void, CloudFailure> HostCloudFiles::update_placeholder_here(const std::filesystem::path& path,
                                                                          const PlaceholderUpdate& update,
                                                                          Changed& changed) {
  std::lock_guard lock(mutex_);
  DOVRIK_TRY(where, locate(path));
  changed = {where->mount, where->relative};
  auto item = open_beneath(where->backing.get(), where->relative, O_PATH);
  if (!item) return std::unexpected(base::Refusal(error_text(item.error())));
  struct stat st {};
  if (::fstat(item->get(), &st) != 0) return std::unexpected(base::Refusal(error_text(errno)));
  // Held from the reading of the mark to its writing, so that a change made by a mount in between
  // is not overwritten. It comes after mutex_ here and in the other functions that take both; the
  // reverse order could deadlock.
  std::lock_guard marks(shared_->marks);
  auto mark = read_mark(item->get());
  if (!mark) return std::unexpected(base::Refusal(kNotPlaceholder));
  if (update.dehydrate) {
    if (!S_ISREG(st.st_mode)) return std::unexpected(base::Refusal("Only a file can give up its data."));
    // Data not yet sent exists only here. A caller that marks the item in sync in the same update
    // vouches that it was sent, so that passes.
    if (!mark->in_sync && !update.mark_in_sync) return std::unexpected(base::Refusal(kUnsent));
    // The mount knows its open files by inode number, so one that was renamed while open is still
    // recognized.
    if (where->mount && where->mount->in_use(st.st_ino)) return std::unexpected(base::Refusal(kInUse));
    DOVRIK_TRY(fd, reopen(item->get(), O_WRONLY));
    // Taken before the data goes. A file without its data is 0 bytes long on disk, so its mark
    // already holds the only record of the size and must be kept.
    if (!mark->dehydrated) mark->size = static_cast<std::uint64_t>(st.st_size);
    if (::ftruncate(fd->get(), 0) != 0) return std::unexpected(base::Refusal(error_text(errno)));
    mark->dehydrated = true;
  }
  if (update.metadata) {
    // While the data is here, the size is that of the file and the given one is ignored. Coming
    // after the dehydration, it also replaces the size just recorded: a file of 4096 bytes given
    // up with a new size of 5000 shows 5000.
    if (mark->dehydrated) mark->size = update.metadata->size;
    // Set after the truncation, which would otherwise move the write time to now.
    set_times(item->get(), update.metadata->times);
  }
  // An update can set this flag but not clear it.
  if (update.mark_in_sync) mark->in_sync = true;
  if (update.identity)
    if (int error = write_identity(item->get(), *update.identity); error != 0)
      return std::unexpected(base::Refusal(error_text(error)));
  if (int error = write_mark(item->get(), *mark); error != 0) return std::unexpected(base::Refusal(error_text(error)));
  return {};
}

std::expected<void, CloudFailure> HostCloudFiles::convert_to_placeholder(const std::filesystem::path& path,
                                                                         std::string_view identity,
                                                                         bool mark_in_sync, bool dehydrate) {
  Changed changed;
  auto done = convert_to_placeholder_here(path, identity, mark_in_sync, dehydrate, changed);
  // Told after every lock is let go: the kernel may wait for a read that the mount is serving.
  if (changed.mount) changed.mount->invalidate(changed.relative);
  return done;
}

std::expected<void, CloudFailure> HostCloudFiles::convert_to_placeholder_here(const std::filesystem::path& path,
                                                                              std::string_view identity,
                                                                              bool mark_in_sync, bool dehydrate,
                                                                              Changed& changed) {
  std::lock_guard lock(mutex_);
  DOVRIK_TRY(where, locate(path));
  changed = {where->mount, where->relative};
  auto item = open_beneath(where->backing.get(), where->relative, O_PATH);
  if (!item) return std::unexpected(base::Refusal(error_text(item.error())));
  struct stat st {};
  if (::fstat(item->get(), &st) != 0) return std::unexpected(base::Refusal(error_text(errno)));
  // Tested on the opened item and not on its path, so a link or a device is refused by what it
  // really is.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return std::unexpected(base::Refusal("Only files and folders can be placeholders."));
  std::lock_guard marks(shared_->marks);
  // Converting again would replace the identity and state it already has; update_placeholder is
  // the way to change those.
  if (read_mark(item->get())) return std::unexpected(base::Refusal("This item is a placeholder already."));
  // Starts with the data still here. A folder has no size of its own and gets 0.
  Mark mark{mark_in_sync, false, S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0};
  // These refusals come before the first write, so a refused item stays an ordinary one.
  if (dehydrate) {
    if (!S_ISREG(st.st_mode)) return std::unexpected(base::Refusal("Only a file can give up its data."));
    if (!mark_in_sync) return std::unexpected(base::Refusal(kUnsent));
    if (where->mount && where->mount->in_use(st.st_ino)) return std::unexpected(base::Refusal(kInUse));
  }
  // Goes before the mark, which is what makes the item count as a placeholder, so none is seen
  // without its identity.
  if (int error = write_identity(item->get(), identity); error != 0)
    return std::unexpected(base::Refusal(error_text(error)));
  if (dehydrate) {
    DOVRIK_TRY(fd, reopen(item->get(), O_WRONLY));
    if (::ftruncate(fd->get(), 0) != 0) return std::unexpected(base::Refusal(error_text(errno)));
    mark.dehydrated = true;
  }
  if (int error = write_mark(item->get(), mark); error != 0) return std::unexpected(base::Refusal(error_text(error)));
  return {};
}

std::expected<void, CloudFailure> HostCloudFiles::dehydrate_placeholder(const std::filesystem::path& path) {
  Changed changed;
  auto done = dehydrate_placeholder_here(path, changed);
  // Told after every lock is let go: the kernel may wait for a read that the mount is serving.
  if (changed.mount) changed.mount->invalidate(changed.relative);
  return done;
}

std::expected<void, CloudFailure> HostCloudFiles::dehydrate_placeholder_here(const std::filesystem::path& path,
                                                                             Changed& changed) {
  std::lock_guard lock(mutex_);
  DOVRIK_TRY(where, locate(path));
  changed = {where->mount, where->relative};
  auto item = open_beneath(where->backing.get(), where->relative, O_PATH);
  if (!item) return std::unexpected(base::Refusal(error_text(item.error())));
  struct stat st {};
  if (::fstat(item->get(), &st) != 0) return std::unexpected(base::Refusal(error_text(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(base::Refusal("Only a file can give up its data."));
  std::lock_guard marks(shared_->marks);
  auto mark = read_mark(item->get());
  if (!mark) return std::unexpected(base::Refusal(kNotPlaceholder));
  // Its data is gone already, which is what was asked for, so this succeeds. Going on would record
  // the 0 bytes on disk as its size.
  if (mark->dehydrated) return {};
  if (!mark->in_sync) return std::unexpected(base::Refusal(kUnsent));
  if (where->mount && where->mount->in_use(st.st_ino)) return std::unexpected(base::Refusal(kInUse));
  // Opened before the mark is changed, so a file that may not be written is refused while it is
  // still as it was.
  DOVRIK_TRY(fd, reopen(item->get(), O_WRONLY));
  // Keeps the real length for showing the file later: 4096 bytes on disk become 0, with 4096 in
  // the mark.
  mark->size = static_cast<std::uint64_t>(st.st_size);
  mark->dehydrated = true;
  // The mark goes first: a file that lost its data but not its mark would show as empty.
  if (int error = write_mark(item->get(), *mark); error != 0) return std::unexpected(base::Refusal(error_text(error)));
  if (::ftruncate(fd->get(), 0) != 0) return std::unexpected(base::Refusal(error_text(errno)));
  return {};
}

PlaceholderState HostCloudFiles::placeholder_state(const std::filesystem::path& path) {
  // Declared outside the block so that the descriptor outlives the lock. Whatever fails on the way
  // gives the default state, as there is no error to return.
  UniqueFd item;
  {
    std::lock_guard lock(mutex_);
    if (auto where = locate(path)) {
      auto fd = open_beneath(where->backing.get(), where->relative, O_PATH);
      if (!fd) return {};
      item = std::move(*fd);
    } else {
      // Outside every cloud folder, such as a folder whose root was unregistered.
      item.reset(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
  }
  if (!item) return {};
  struct stat st {};
  if (::fstat(item.get(), &st) != 0) return {};
  PlaceholderState state;
  // A leading dot hides the item, as is usual on Unix. It is set before the mark is read, so it
  // holds for ordinary items too.
  state.hidden = path.filename().string().starts_with('.');
  auto mark = read_mark(item.get());
  if (!mark) return state;
  state.placeholder = true;
  state.in_sync = mark->in_sync;
  state.partial = mark->dehydrated;
  // What lies on this disk, not the size the item shows: a file that gave up its data counts 0
  // here while its mark still holds the full size.
  state.on_disk_size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  return state;
}

std::expected<std::string, CloudFailure> HostCloudFiles::identity(const std::filesystem::path& path) {
  UniqueFd item;
  {
    std::lock_guard lock(mutex_);
    DOVRIK_TRY(where, locate(path));
    auto fd = open_beneath(where->backing.get(), where->relative, O_PATH);
    if (!fd) return std::unexpected(base::Refusal(error_text(fd.error())));
    item = std::move(*fd);
  }
  // Asked first, so that an ordinary item is refused and not given an identity it never had.
  if (!read_mark(item.get())) return std::unexpected(base::Refusal(kNotPlaceholder));
  return read_identity(item.get());
}

// None when the id is unknown or the list cannot be read. The path is put together from the list
// and not checked for being there.
std::optional<std::filesystem::path> HostCloudFiles::backing_folder(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto list = entries();
  if (!list) return std::nullopt;
  for (const auto& e : **list)
    if (e.root.id == id) return store_ / e.backing;
  return std::nullopt;
}

// The numeric id of the user running the program, such as "uid-1000".
std::optional<std::string> HostCloudFiles::account() { return "uid-" + std::to_string(::getuid()); }

std::expected<std::unique_ptr<FolderWatch>, CloudFailure> HostCloudFiles::watch(const std::filesystem::path& folder) {
  std::filesystem::path backing;
  {
    std::lock_guard lock(mutex_);
    DOVRIK_TRY(list, entries());
    // Only the root itself matches, not a folder within it. The backing folder is what gets
    // watched, so this works whether or not the root is connected.
    for (const auto& e : **list)
      if (inside(e.root.folder, folder) == std::string()) backing = store_ / e.backing;
  }
  if (backing.empty()) return std::unexpected(base::Refusal("This folder is not registered as a cloud folder."));
  return watch_backing(backing);
}

std::expected<std::unique_ptr<OpenFolder>, CloudFailure> HostCloudFiles::open_folder(
    const std::filesystem::path& folder) {
  std::optional<Located> where;
  {
    std::lock_guard lock(mutex_);
    // Kept only when a mount is serving the folder. One that is registered but not connected is
    // opened below like any ordinary folder.
    if (auto found = locate(folder); found && found->mount) where = std::move(*found);
  }
  if (!where) {
    // Not mounted by this program, so nothing in the way is served by it.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(base::Refusal(error_text(errno)));
    return open_folder_of(std::move(fd), folder.lexically_normal());
  }
  // Opened in the backing folder after mutex_ is released, so reading it does not go through the
  // program's own mount.
  auto dir = open_beneath(where->backing.get(), where->relative, O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(base::Refusal(error_text(dir.error())));
  // The folder takes its share of the mount and of shared_, so both outlive a disconnect for as
  // long as it is open.
  return std::make_unique<CloudFolder>(open_folder_of(std::move(*dir), folder.lexically_normal()),
                                       std::move(where->relative), std::move(where->mount), shared_);
}

}  // namespace dovrik::platform::host
