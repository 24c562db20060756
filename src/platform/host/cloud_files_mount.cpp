#define FUSE_USE_VERSION 314
#include "platform/host/cloud_files_mount.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <thread>

#include "base/refusal.h"
#include "platform/host/cloud_store.h"
#include "platform/host/fuse_serving.h"
#include "platform/host/programs.h"

// Passthrough: the kernel reads a file opened for reading straight from its backing file, without this process or
// a page cache of the mount's own. libfuse hands the kernel a backing file's id from 3.16 on.
#if defined(DOVRIK_FUSE_PASSTHROUGH) && FUSE_VERSION >= FUSE_MAKE_VERSION(3, 16)
#define DOVRIK_PASSTHROUGH 1
#include <sys/ioctl.h>
#else
#define DOVRIK_PASSTHROUGH 0
#endif

namespace dovrik::platform::host {

using namespace cloud;

#if DOVRIK_PASSTHROUGH
namespace {
// The calls of the FUSE device that register a backing file and let it go (the kernel's FUSE_DEV_IOC_BACKING_*).
struct BackingMap {
  std::int32_t fd = -1;
  std::uint32_t flags = 0;
  std::uint64_t padding = 0;
};
constexpr unsigned long kBackingOpen = _IOW(229, 1, BackingMap);
constexpr unsigned long kBackingClose = _IOW(229, 2, std::uint32_t);
}  // namespace
#endif

struct CloudMount::Fetch {
  std::uint64_t transfer_key = 0;
  ino_t ino = 0;
  std::uint64_t size = 0;
  UniqueFd fd;  // the backing file, open for writing the pieces
  std::mutex mutex;
  std::uint64_t received = 0;  // every byte below this has come
  std::atomic<bool> claimed{false};
  std::atomic<int> state{0};    // 0 waiting, 1 complete, 2 failed
  std::atomic<int> readers{0};  // programs still waiting for it
  std::atomic<base::Clock::TimePoint> last_progress;
  // The file's times before its data came, which the data's arrival leaves as they were.
  timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
};

struct CloudMount::Pending {
  std::atomic<int> state{0};  // 0 waiting, 1 allowed, 2 refused
};

// One entry of a folder's listing, copied out of the stream's buffer. A record there is only as long as its name:
// the last one of a buffer may end where the buffer does, so a whole `dirent` is never read from it.
struct ListedEntry {
  ino_t ino = 0;
  off_t next = 0;  // where the entry after it begins
  unsigned char type = DT_UNKNOWN;
  std::string name;
};

struct CloudMount::Handle {
  Handle(UniqueFd f, ino_t i, UniqueDir l = {}) : fd(std::move(f)), ino(i), listing(std::move(l)) {}
  UniqueFd fd;
  ino_t ino = 0;
  UniqueDir listing;  // a folder's entries, read on from where the kernel's last request ended
  bool passed = false;  // opened with the kernel reading its backing file itself
  // Where the listing stands: the offset the kernel asks for when it goes on, and the entry read from the
  // stream that did not fit in its last buffer. Going on so costs the backing folder no seek.
  off_t next = -1;
  std::optional<ListedEntry> held;
};

namespace {

// The fetch whose callback runs on this thread for the program that opened the file first; none once that
// program went away.
thread_local CloudMount::Fetch* fetching_for_opener = nullptr;

std::optional<std::uint32_t> caller_pid() {
  auto* context = fuse_get_context();
  if (context == nullptr || context->pid <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(context->pid);
}

// The kernel hands in "/"-rooted paths; everything below the root is checked part by part when opened.
std::string relative(const char* path) {
  if (path == nullptr) return {};
  std::string_view p(path);
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  return std::string(p);
}

// The item of a name that the kernel keeps is gone from the backing folder: the service removed or moved it there.
// ESTALE has the kernel look the name up again and go on from what it finds, so that a program that creates the
// name makes a new item; ENOENT would be the answer to it.
int stale(int error) { return error == ENOENT ? ESTALE : error; }

// The connections of the folders this program serves, for its end by a crash. The serving threads die with the
// program, and a thread of the program still inside one of its own folders would then wait for an answer for good:
// the program could not end, nor its core be written, and every program that looked at the folder would hang with
// it until the folder was forced off. Closing the connections first ends every request still open.
constexpr std::size_t kMostServed = 64;
std::atomic<int> served_connections[kMostServed];  // a descriptor plus one; 0 where none
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction earlier_crash_actions[std::size(kCrashSignals)];

// Runs in the crashing thread: only calls that are safe in a signal handler, and nothing that reaches a folder.
void end_served_connections(int sig) {
  for (auto& slot : served_connections)
    if (int fd = slot.exchange(0); fd > 0) ::close(fd - 1);
  // Then the crash goes on as it would have gone: the earlier handling, at once.
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
    if (kCrashSignals[i] == sig) ::sigaction(sig, &earlier_crash_actions[i], nullptr);
  ::raise(sig);
}

void serve_until_crash(int fd) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
      struct sigaction action {};
      action.sa_handler = end_served_connections;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_ONSTACK;
      ::sigaction(kCrashSignals[i], &action, &earlier_crash_actions[i]);
    }
  });
  for (auto& slot : served_connections) {
    int free = 0;
    if (slot.compare_exchange_strong(free, fd + 1)) return;
  }
}

void served_no_more(int fd) {
  for (auto& slot : served_connections) {
    int held = fd + 1;
    if (slot.compare_exchange_strong(held, 0)) return;
  }
}

// Security labels and access lists are not the mount's: it enforces neither. Saying so once lets a program
// such as `ls -l` stop asking for them item by item.
bool unsupported_attribute(const char* name) {
  std::string_view n(name);
  return n.starts_with("security.") || n.starts_with("system.");
}

}  // namespace

struct CloudMount::Ops {
  static CloudMount& self() { return *static_cast<CloudMount*>(fuse_get_context()->private_data); }
  static Handle* handle(fuse_file_info* fi) { return reinterpret_cast<Handle*>(fi->fh); }

  static void* init(fuse_conn_info* conn, fuse_config* cfg) {
    cfg->use_ino = 1;
    // Names and facts are kept by the kernel: the service tells it of every change it makes behind its back
    // (CloudMount::invalidate). A name that is not there is asked again, as the service may make it.
    cfg->entry_timeout = kCacheTime;
    cfg->attr_timeout = kCacheTime;
    cfg->negative_timeout = 0;
    cfg->hard_remove = 1;
    cfg->nullpath_ok = 1;
    cfg->kernel_cache = 0;
    cfg->auto_cache = 0;
    // Large requests, their data spliced from the backing file rather than copied through this process.
    conn->max_write = kLargestRequest;
    conn->max_readahead = kLargestRequest;
    conn->want |= conn->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE | FUSE_CAP_READDIRPLUS);
#if DOVRIK_PASSTHROUGH
    if (conn->capable & FUSE_CAP_PASSTHROUGH) {
      conn->want |= FUSE_CAP_PASSTHROUGH;
      // The backing folder may itself lie on a stacked file system, as a container's overlay.
      conn->max_backing_stack_depth = 1;
    }
#endif
    return fuse_get_context()->private_data;
  }

  // What the member sees of a backing item: a dehydrated file shows its logical size.
  static void show_logical_size(const std::optional<Mark>& mark, struct stat* st) {
    if (mark && mark->dehydrated) {
      st->st_size = static_cast<off_t>(mark->size);
      st->st_blocks = 0;
    }
  }
  static int item_facts(int fd, struct stat* st) {
    if (::fstat(fd, st) != 0) return -errno;
    if (S_ISREG(st->st_mode)) show_logical_size(read_mark(fd), st);
    return 0;
  }

  static int getattr(const char* path, struct stat* st, fuse_file_info* fi) {
    auto& m = self();
    if (fi != nullptr) return ::fstat(handle(fi)->fd.get(), st) == 0 ? 0 : -errno;
    auto rel = relative(path);
    auto item = open_beneath(m.backing_.get(), rel, O_PATH);
    // Lookups of new names come here too: only a name the kernel may keep for a taken item is stale.
    if (!item) return item.error() == ENOENT && m.stale_name(rel) ? -ESTALE : -item.error();
    return item_facts(item->get(), st);
  }

  // A folder is listed through its own handle: with null paths allowed, readdir is given no path.
  static int opendir(const char* path, fuse_file_info* fi) {
    auto dir = open_beneath(self().backing_.get(), relative(path), O_RDONLY | O_DIRECTORY);
    if (!dir) return -stale(dir.error());
    struct stat st {};
    if (::fstat(dir->get(), &st) != 0) return -errno;
    UniqueDir listing = open_dir_stream(UniqueFd(::openat(dir->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!listing) return -errno;
    fi->fh = reinterpret_cast<std::uint64_t>(new Handle{std::move(*dir), st.st_ino, std::move(listing)});
    return 0;
  }

  static int readdir(const char*, void* buf, fuse_fill_dir_t filler, off_t offset, fuse_file_info* fi,
                     fuse_readdir_flags flags) {
    auto& m = self();
    auto* h = handle(fi);
    DIR* stream = h->listing.get();
    // Each entry goes with its place in the backing folder, so the kernel asks on from where its buffer
    // filled. A listing read again starts over and sees what is there now.
    if (offset == 0 || offset != h->next) {
      h->held.reset();
      if (offset == 0) ::rewinddir(stream);
      else ::seekdir(stream, offset);
    }
    h->next = offset;
    int dir_fd = ::dirfd(stream);
    bool plus = (flags & FUSE_READDIR_PLUS) != 0;
    // An entry is used where the stream holds it; only one the kernel's buffer had no room for is copied.
    std::optional<ListedEntry> carried;
    carried.swap(h->held);
    for (;;) {
      ListedEntry at;  // the entry's facts; its name stays where it is
      const char* name = nullptr;
      if (carried) {
        at = {carried->ino, carried->next, carried->type, {}};
        name = carried->name.c_str();
      } else if (dirent* e = ::readdir(stream)) {
        at = {e->d_ino, e->d_off, e->d_type, {}};
        name = e->d_name;
      } else {
        break;
      }
      struct stat st {};
      st.st_ino = at.ino;
      st.st_mode = DTTOIF(at.type);
      auto fill = static_cast<fuse_fill_dir_flags>(0);
      // An item's facts go to the kernel once, read on its name without opening it; it keeps them until the
      // service changes the item. Without them the kernel answers from what it keeps, or asks.
      bool told = false;
      if (plus && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && !m.told(at.ino) &&
          ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(st.st_mode)) show_logical_size(read_mark_at(dir_fd, name), &st);
        fill = FUSE_FILL_DIR_PLUS;
        told = true;
      }
      if (filler(buf, name, &st, at.next, fill) != 0) {
        at.name = name;
        h->held = std::move(at);
        break;
      }
      carried.reset();
      if (told) m.tell(at.ino);
      h->next = at.next;
    }
    return 0;
  }

  static int open_item(CloudMount& m, const std::string& rel, int flags, fuse_file_info* fi) {
    auto item = open_beneath(m.backing_.get(), rel, O_PATH);
    if (!item) return -stale(item.error());
    struct stat st {};
    if (::fstat(item->get(), &st) != 0) return -errno;
    if (S_ISDIR(st.st_mode)) return -EISDIR;
    if (!S_ISREG(st.st_mode)) return -EPERM;
    m.opened(st.st_ino);
    int access = flags & O_ACCMODE;
    int rc = 0;
    if (auto mark = read_mark(item->get()); mark && mark->dehydrated) {
      if ((flags & O_TRUNC) && access != O_RDONLY) rc = m.hydrate_empty(item->get());
      else rc = m.ensure_hydrated(item->get(), rel, st.st_ino, mark->size, caller_pid());
    }
    if (rc != 0) {
      m.closed(st.st_ino);
      return rc;
    }
    // The mark comes off before the data goes, so that whoever sees the change sees it as the member's.
    if (access != O_RDONLY && (flags & O_TRUNC)) m.clear_in_sync(item->get());
    int keep = flags & (O_ACCMODE | O_APPEND | O_TRUNC | O_SYNC | O_DSYNC | O_NOATIME);
    UniqueFd fd(::open(proc_path(item->get()).c_str(), keep | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
      rc = -errno;
      m.closed(st.st_ino);
      return rc;
    }
    auto* h = new Handle{std::move(fd), st.st_ino};
    fi->fh = reinterpret_cast<std::uint64_t>(h);
    // Its data is all here: what the kernel holds of it stays good until the service changes the file.
    fi->keep_cache = 1;
    h->passed = m.pass_through(st.st_ino, h->fd.get(), access != O_RDONLY, fi);
    return 0;
  }

  static int open(const char* path, fuse_file_info* fi) { return open_item(self(), relative(path), fi->flags, fi); }

  static int create(const char* path, mode_t mode, fuse_file_info* fi) {
    auto& m = self();
    auto parent = open_parent(m.backing_.get(), relative(path));
    if (!parent) return -stale(parent.error());
    int flags = (fi->flags & (O_ACCMODE | O_APPEND | O_TRUNC | O_EXCL | O_SYNC | O_DSYNC)) | O_CREAT;
    UniqueFd fd(::openat(parent->parent.get(), parent->name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return -errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -errno;
    m.opened(st.st_ino);
    fi->fh = reinterpret_cast<std::uint64_t>(new Handle{std::move(fd), st.st_ino});
    return 0;
  }

  static int read_buf(const char*, fuse_bufvec** out, size_t size, off_t offset, fuse_file_info* fi) {
    auto* vec = static_cast<fuse_bufvec*>(std::malloc(sizeof(fuse_bufvec)));
    if (vec == nullptr) return -ENOMEM;
    *vec = FUSE_BUFVEC_INIT(size);
    vec->buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    vec->buf[0].fd = handle(fi)->fd.get();
    vec->buf[0].pos = offset;
    *out = vec;
    return 0;
  }

  static int read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    ssize_t n = ::pread(handle(fi)->fd.get(), buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
  }

  static int write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    auto& m = self();
    auto* h = handle(fi);
    m.clear_in_sync(h->fd.get());
    ssize_t n = ::pwrite(h->fd.get(), buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
  }

  static int truncate(const char* path, off_t size, fuse_file_info* fi) {
    auto& m = self();
    if (fi != nullptr) {
      m.clear_in_sync(handle(fi)->fd.get());
      return ::ftruncate(handle(fi)->fd.get(), size) == 0 ? 0 : -errno;
    }
    fuse_file_info own{};
    int rc = open_item(m, relative(path), size == 0 ? (O_WRONLY | O_TRUNC) : O_WRONLY, &own);
    if (rc != 0) return rc;
    auto* h = handle(&own);
    m.clear_in_sync(h->fd.get());
    rc = ::ftruncate(h->fd.get(), size) == 0 ? 0 : -errno;
    m.closed(h->ino);
    delete h;
    return rc;
  }

  static int releasedir(const char*, fuse_file_info* fi) {
    delete handle(fi);
    return 0;
  }

  static int release(const char*, fuse_file_info* fi) {
    auto* h = handle(fi);
    if (h->passed) self().end_pass_through(h->ino);
    self().closed(h->ino);
    delete h;
    return 0;
  }

  static int fsync(const char*, int datasync, fuse_file_info* fi) {
    may_wait();
    int fd = handle(fi)->fd.get();
    return (datasync ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : -errno;
  }

  static int mkdir(const char* path, mode_t mode) {
    auto parent = open_parent(self().backing_.get(), relative(path));
    if (!parent) return -stale(parent.error());
    return ::mkdirat(parent->parent.get(), parent->name.c_str(), mode) == 0 ? 0 : -errno;
  }

  static int remove(const char* path, int flags) {
    auto& m = self();
    auto rel = relative(path);
    auto parent = open_parent(m.backing_.get(), rel);
    if (!parent) return -stale(parent.error());
    if (int rc = m.ask(rel, parent->parent.get(), parent->name, nullptr, caller_pid()); rc != 0) return rc;
    return ::unlinkat(parent->parent.get(), parent->name.c_str(), flags) == 0 ? 0 : -errno;
  }
  static int unlink(const char* path) { return remove(path, 0); }
  static int rmdir(const char* path) { return remove(path, AT_REMOVEDIR); }

  static int rename(const char* from, const char* to, unsigned int flags) {
    if ((flags & ~static_cast<unsigned>(RENAME_NOREPLACE | RENAME_EXCHANGE)) != 0) return -EINVAL;
    auto& m = self();
    auto from_rel = relative(from), to_rel = relative(to);
    auto source = open_parent(m.backing_.get(), from_rel);
    if (!source) return -stale(source.error());
    auto target = open_parent(m.backing_.get(), to_rel);
    if (!target) return -stale(target.error());
    if (int rc = m.ask(from_rel, source->parent.get(), source->name, &to_rel, caller_pid()); rc != 0) return rc;
    return ::renameat2(source->parent.get(), source->name.c_str(), target->parent.get(), target->name.c_str(),
                       flags) == 0
               ? 0
               : -errno;
  }

  static int chmod(const char* path, mode_t mode, fuse_file_info* fi) {
    if (fi != nullptr) return ::fchmod(handle(fi)->fd.get(), mode) == 0 ? 0 : -errno;
    auto item = open_beneath(self().backing_.get(), relative(path), O_PATH);
    if (!item) return -stale(item.error());
    return ::chmod(proc_path(item->get()).c_str(), mode) == 0 ? 0 : -errno;
  }

  static int utimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
    if (fi != nullptr) return ::futimens(handle(fi)->fd.get(), tv) == 0 ? 0 : -errno;
    auto item = open_beneath(self().backing_.get(), relative(path), O_PATH);
    if (!item) return -stale(item.error());
    return ::utimensat(AT_FDCWD, proc_path(item->get()).c_str(), tv, 0) == 0 ? 0 : -errno;
  }

  // A link would lead the service's own reads and the push out of the folder.
  static int symlink(const char*, const char*) { return -EPERM; }
  static int link(const char*, const char*) { return -EPERM; }

  // The service's marks are its own: other programs neither see nor change them.
  static int getxattr(const char* path, const char* name, char* value, size_t size) {
    if (unsupported_attribute(name)) return -EOPNOTSUPP;
    if (is_own_attribute(name)) return -ENODATA;
    auto item = open_beneath(self().backing_.get(), relative(path), O_PATH);
    if (!item) return -stale(item.error());
    ssize_t n = ::getxattr(proc_path(item->get()).c_str(), name, value, size);
    return n < 0 ? -errno : static_cast<int>(n);
  }

  static int listxattr(const char* path, char* list, size_t size) {
    auto item = open_beneath(self().backing_.get(), relative(path), O_PATH);
    if (!item) return -stale(item.error());
    std::string names(64 * 1024, '\0');
    ssize_t n = ::listxattr(proc_path(item->get()).c_str(), names.data(), names.size());
    if (n < 0) return -errno;
    std::string shown;
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      std::string name(names.c_str() + at);
      at += name.size() + 1;
      if (!is_own_attribute(name.c_str()) && !unsupported_attribute(name.c_str())) shown.append(name).push_back('\0');
    }
    if (size == 0) return static_cast<int>(shown.size());
    if (shown.size() > size) return -ERANGE;
    std::memcpy(list, shown.data(), shown.size());
    return static_cast<int>(shown.size());
  }

  static int setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
    if (unsupported_attribute(name)) return -EOPNOTSUPP;
    if (is_own_attribute(name)) return -EPERM;
    auto item = open_beneath(self().backing_.get(), relative(path), O_PATH);
    if (!item) return -stale(item.error());
    return ::setxattr(proc_path(item->get()).c_str(), name, value, size, flags) == 0 ? 0 : -errno;
  }

  static int removexattr(const char* path, const char* name) {
    if (unsupported_attribute(name)) return -EOPNOTSUPP;
    if (is_own_attribute(name)) return -EPERM;
    auto item = open_beneath(self().backing_.get(), relative(path), O_PATH);
    if (!item) return -stale(item.error());
    return ::removexattr(proc_path(item->get()).c_str(), name) == 0 ? 0 : -errno;
  }

  static int statfs(const char*, struct statvfs* out) {
    return ::fstatvfs(self().backing_.get(), out) == 0 ? 0 : -errno;
  }

  static fuse_operations table() {
    fuse_operations ops{};
    ops.init = init;
    ops.getattr = getattr;
    ops.opendir = opendir;
    ops.readdir = readdir;
    ops.releasedir = releasedir;
    ops.open = open;
    ops.create = create;
    ops.read = read;
    ops.read_buf = read_buf;
    ops.write = write;
    ops.truncate = truncate;
    ops.release = release;
    ops.fsync = fsync;
    ops.mkdir = mkdir;
    ops.unlink = unlink;
    ops.rmdir = rmdir;
    ops.rename = rename;
    ops.chmod = chmod;
    ops.utimens = utimens;
    ops.statfs = statfs;
    ops.symlink = symlink;
    ops.link = link;
    ops.getxattr = getxattr;
    ops.listxattr = listxattr;
    ops.setxattr = setxattr;
    ops.removexattr = removexattr;
    return ops;
  }
};

CloudMount::CloudMount(CloudShared& shared, ConnectionKey key, std::filesystem::path folder, UniqueFd backing,
                       CloudCallbacks callbacks)
    : shared_(shared),
      key_(key),
      folder_(std::move(folder)),
      backing_(std::move(backing)),
      callbacks_(std::move(callbacks)) {}

std::expected<std::unique_ptr<CloudMount>, CloudFailure> CloudMount::start(CloudShared& shared, ConnectionKey key,
                                                                            std::filesystem::path folder,
                                                                            UniqueFd backing,
                                                                            CloudCallbacks callbacks) {
  std::unique_ptr<CloudMount> mount(
      new CloudMount(shared, key, std::move(folder), std::move(backing), std::move(callbacks)));
  static const fuse_operations ops = Ops::table();
  fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  for (const char* arg : {"dovrik", "-o", "fsname=dovrik,subtype=dovrik,default_permissions"})
    fuse_opt_add_arg(&args, arg);
  mount->fuse_ = fuse_new(&args, &ops, sizeof ops, mount.get());
  fuse_opt_free_args(&args);
  if (mount->fuse_ == nullptr) return std::unexpected(base::Refusal("The cloud folder could not be set up."));
  if (fuse_mount(mount->fuse_, mount->folder_.c_str()) != 0) {
    fuse_destroy(mount->fuse_);
    mount->fuse_ = nullptr;
    return std::unexpected(base::Refusal("The cloud folder could not be mounted at " + mount->folder_.string() + "."));
  }
  serve_until_crash(fuse_session_fd(fuse_get_session(mount->fuse_)));
  CloudMount* m = mount.get();
  m->loop_ = std::thread([m] {
    ::pthread_setname_np(::pthread_self(), "cloud-files");
    serve_session(fuse_get_session(m->fuse_), kServingThreads);
    {
      std::lock_guard lock(m->ended_mutex_);
      m->ended_ = true;
    }
    m->ended_cv_.notify_all();
  });
  return mount;
}

CloudMount::~CloudMount() {
  if (fuse_ == nullptr) return;
  stop();
  if (ended_) {
    if (loop_.joinable()) loop_.join();
    served_no_more(fuse_session_fd(fuse_get_session(fuse_)));
    fuse_unmount(fuse_);
    fuse_destroy(fuse_);
  } else {
    // Files are still held open through a lazily unmounted folder at the end of the program: the loop keeps
    // serving them until they close, so it keeps its state.
    loop_.detach();
  }
}

void CloudMount::invalidate(const std::string& relative, std::size_t folders_above) {
  if (fuse_ == nullptr || ended_) return;
  if (auto item = open_beneath(backing_.get(), relative, O_PATH)) {
    struct stat st {};
    if (::fstat(item->get(), &st) == 0) {
      std::lock_guard lock(mutex_);
      told_.erase(st.st_ino);
    }
  }
  drop_cached("/" + relative, folders_above);
}

void CloudMount::invalidate_made(const std::string& folder, std::span<const std::string> names,
                                 std::size_t folders_above) {
  if (fuse_ == nullptr || ended_) return;
  // A new backing file's facts were never handed to the kernel, so none are to be handed again; a name may still
  // be kept for an item it replaced.
  std::string path = "/" + folder;
  std::string prefix = folder.empty() ? path : path + "/";
  for (const auto& name : names) (void)fuse_invalidate_path(fuse_, (prefix + name).c_str());
  drop_cached(std::move(path), folders_above);
}

void CloudMount::drop_cached(std::string path, std::size_t folders_above) {
  // A node the kernel never looked up has nothing cached. A folder dropped is asked again at the next path
  // through it, so only those that changed are.
  for (std::size_t above = 0;; ++above) {
    (void)fuse_invalidate_path(fuse_, path.c_str());
    if (path == "/" || above == folders_above) return;
    auto slash = path.rfind('/');
    path.resize(slash == 0 ? 1 : slash);
  }
}

bool CloudMount::stop() {
  closing_ = true;
  std::vector<std::shared_ptr<Fetch>> fetches;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, fetch] : fetch_by_key_) fetches.push_back(fetch);
  }
  for (auto& fetch : fetches) finish(fetch, false);
  shared_.clock->notify();
  if (!unmounted_) {
    unmount_folder(folder_);
    unmounted_ = true;
  }
  std::unique_lock lock(ended_mutex_);
  // The kernel ends the file system's loop as soon as the folder is unmounted and nothing holds it.
  ended_cv_.wait_for(lock, std::chrono::seconds(2), [&] { return ended_.load(); });
  bool done = ended_;
  lock.unlock();
  if (done && loop_.joinable()) loop_.join();
  return done;
}

bool CloudMount::pass_through(ino_t ino, int fd, bool writable, fuse_file_info* fi) {
#if DOVRIK_PASSTHROUGH
  std::lock_guard lock(mutex_);
  auto it = passing_.find(ino);
  if (it == passing_.end()) {
    // Only a file opened for reading starts passing through: writes must come here, where they clear its in-sync
    // mark. A file open already in the usual way stays so until it is closed, as the kernel takes no mix of both.
    auto open = open_.find(ino);
    if (writable || no_passthrough_ || (open != open_.end() && open->second > 1)) return false;
    BackingMap map;
    map.fd = fd;
    int id = ::ioctl(fuse_session_fd(fuse_get_session(fuse_)), kBackingOpen, &map);
    if (id <= 0) {
      // Not allowed to this process, or not in this kernel: the usual way serves every later open.
      no_passthrough_ = true;
      return false;
    }
    it = passing_.emplace(ino, Passing{id, 0}).first;
  }
  ++it->second.opens;
  fi->backing_id = it->second.id;
  fi->keep_cache = 0;
  // Opened for writing beside readers that pass through: its reads and writes still come to this process.
  if (writable) fi->direct_io = 1;
  return true;
#else
  (void)ino, (void)fd, (void)writable, (void)fi;
  return false;
#endif
}

void CloudMount::end_pass_through(ino_t ino) {
#if DOVRIK_PASSTHROUGH
  std::lock_guard lock(mutex_);
  auto it = passing_.find(ino);
  if (it == passing_.end() || --it->second.opens > 0) return;
  std::uint32_t id = static_cast<std::uint32_t>(it->second.id);
  (void)::ioctl(fuse_session_fd(fuse_get_session(fuse_)), kBackingClose, &id);
  passing_.erase(it);
#else
  (void)ino;
#endif
}

void CloudMount::opened(ino_t ino) {
  std::lock_guard lock(mutex_);
  ++open_[ino];
}

void CloudMount::closed(ino_t ino) {
  std::lock_guard lock(mutex_);
  if (auto it = open_.find(ino); it != open_.end() && --it->second <= 0) open_.erase(it);
}

bool CloudMount::told(ino_t ino) const {
  std::lock_guard lock(mutex_);
  return told_.contains(ino);
}

void CloudMount::tell(ino_t ino) {
  std::lock_guard lock(mutex_);
  // Items replaced or removed stay in the set; starting it over only costs their facts read once more.
  if (told_.size() >= kToldLimit) told_.clear();
  told_.insert(ino);
}

void CloudMount::taken_away(const std::string& relative) {
  std::lock_guard lock(mutex_);
  if (taken_.size() >= kTakenLimit) taken_.clear();
  taken_.insert(relative);
}

bool CloudMount::stale_name(const std::string& relative) {
  std::lock_guard lock(mutex_);
  if (taken_.empty()) return false;
  for (std::string at = relative;;) {
    if (taken_.erase(at) > 0) return true;
    auto slash = at.rfind('/');
    if (slash == std::string::npos) return false;
    at.resize(slash);
  }
}

bool CloudMount::in_use(ino_t ino) const {
  std::lock_guard lock(mutex_);
  return open_.contains(ino);
}

CloudRequest CloudMount::request_for(const std::string& rel, int item_fd, std::uint64_t size,
                                     std::optional<std::uint32_t> pid) {
  CloudRequest request;
  request.connection = key_;
  request.request_key = shared_.next_key++;
  request.path = rel.empty() ? folder_ : folder_ / rel;
  request.file_size = size;
  request.identity = read_identity(item_fd);
  request.process_id = pid;
  request.by_this_program = pid && *pid == static_cast<std::uint32_t>(::getpid());
  return request;
}

void CloudMount::clear_in_sync(int fd) {
  std::lock_guard lock(shared_.marks);
  if (auto mark = read_mark(fd); mark && mark->in_sync) {
    mark->in_sync = false;
    write_mark(fd, *mark);
  }
}

int CloudMount::hydrate_empty(int item) {
  UniqueFd fd(::open(proc_path(item).c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return -errno;
  std::lock_guard lock(shared_.marks);
  auto mark = read_mark(fd.get());
  if (!mark || !mark->dehydrated) return 0;
  if (::ftruncate(fd.get(), 0) != 0) return -errno;
  mark->dehydrated = false;
  mark->size = 0;
  return -write_mark(fd.get(), *mark);
}

int CloudMount::ensure_hydrated(int item, const std::string& rel, ino_t ino, std::uint64_t size,
                                std::optional<std::uint32_t> pid) {
  if (size == 0) return hydrate_empty(item);
  std::shared_ptr<Fetch> fetch;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return -EIO;
    if (auto it = fetch_by_ino_.find(ino); it != fetch_by_ino_.end()) {
      fetch = it->second;
    } else {
      // A fetch that ended meanwhile left its mark before it left the table.
      if (auto mark = read_mark(item); !mark || !mark->dehydrated) return 0;
      fetch = std::make_shared<Fetch>();
      fetch->fd.reset(::open(proc_path(item).c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
      if (!fetch->fd) return -errno;
      fetch->transfer_key = shared_.next_key++;
      fetch->ino = ino;
      fetch->size = size;
      fetch->last_progress = shared_.clock->now();
      if (struct stat st {}; ::fstat(item, &st) == 0) {
        fetch->times[0] = st.st_atim;
        fetch->times[1] = st.st_mtim;
      }
      fetch_by_ino_[ino] = fetch;
      fetch_by_key_[fetch->transfer_key] = fetch;
      first = true;
    }
    ++fetch->readers;
  }
  // The data may take a while, or another reader's fetch may: other programs are served meanwhile.
  may_wait();
  if (first) {
    auto request = request_for(rel, item, size, pid);
    request.transfer_key = fetch->transfer_key;
    fetching_for_opener = fetch.get();
    try {
      if (callbacks_.fetch_data) callbacks_.fetch_data(request, 0, size);
      else finish(fetch, false);
    } catch (...) {
      finish(fetch, false);
    }
    bool gone = fetching_for_opener == nullptr;
    fetching_for_opener = nullptr;
    if (gone) return -EINTR;
  }
  auto& clock = *shared_.clock;
  const auto reader = std::this_thread::get_id();
  while (fetch->state.load() == 0) {
    const auto progress = fetch->last_progress.load();
    auto deadline = progress + kAnswerTimeout;
    bool gone = false;
    // Each piece ends the wait, so a program that was killed meanwhile is let go at the next one. Whether it was
    // is its request's own to tell, asked on this thread: the clock may test the wait on the thread of the piece.
    if (clock.wait_until(deadline, [&] {
          if (std::this_thread::get_id() == reader) gone = fuse_interrupted() != 0;
          return gone || fetch->state.load() != 0 || closing_.load() || fetch->last_progress.load() != progress;
        })) {
      if (!gone) gone = fuse_interrupted() != 0;
      if (gone) {
        reader_left(fetch);
        return -EINTR;
      }
      if (fetch->state.load() != 0) break;
      if (closing_.load()) {
        finish(fetch, false);
        break;
      }
      continue;
    }
    if (clock.now() >= fetch->last_progress.load() + kAnswerTimeout) finish(fetch, false);
  }
  return fetch->state.load() == 1 ? 0 : -EIO;
}

void CloudMount::reader_left(const std::shared_ptr<Fetch>& fetch) {
  // The data is no one's now: the download is refused its next piece and the file stays without data.
  if (--fetch->readers == 0) finish(fetch, false);
}

void CloudMount::finish(const std::shared_ptr<Fetch>& fetch, bool ok) {
  if (fetch->claimed.exchange(true)) return;
  {
    std::lock_guard lock(shared_.marks);
    if (ok) {
      if (auto mark = read_mark(fetch->fd.get())) {
        mark->dehydrated = false;
        write_mark(fetch->fd.get(), *mark);
      }
    } else if (::ftruncate(fetch->fd.get(), 0) != 0) {
      // The mark still says dehydrated, so what came is never shown as the file's data.
    }
    ::futimens(fetch->fd.get(), fetch->times);  // a courtesy, as when the placeholder was made
  }
  fetch->state = ok ? 1 : 2;
  {
    std::lock_guard lock(mutex_);
    fetch_by_ino_.erase(fetch->ino);
    fetch_by_key_.erase(fetch->transfer_key);
  }
  shared_.clock->notify();
}

std::expected<void, CloudFailure> CloudMount::transfer(std::uint64_t transfer_key, std::uint64_t offset,
                                                       std::string_view bytes) {
  std::shared_ptr<Fetch> fetch;
  {
    std::lock_guard lock(mutex_);
    if (auto it = fetch_by_key_.find(transfer_key); it != fetch_by_key_.end()) fetch = it->second;
  }
  // The program that opened the file first went away while its fetch ran on its request's thread.
  if (fetch && fetching_for_opener == fetch.get() && fuse_interrupted() != 0) {
    fetching_for_opener = nullptr;
    reader_left(fetch);
  }
  if (!fetch || fetch->state.load() != 0)
    return std::unexpected(base::Refusal("This file is no longer waiting for its data."));
  if (offset > fetch->size || bytes.size() > fetch->size - offset)
    return std::unexpected(base::Refusal("The piece goes beyond the end of the file."));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fetch->fd.get(), bytes.data() + done, bytes.size() - done,
                         static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return std::unexpected(base::Refusal(std::string("The piece could not be written: ") + std::strerror(errno)));
    done += static_cast<std::size_t>(n);
  }
  bool complete = false;
  {
    std::lock_guard lock(fetch->mutex);
    if (offset <= fetch->received) fetch->received = std::max(fetch->received, offset + bytes.size());
    complete = fetch->received >= fetch->size;
  }
  fetch->last_progress = shared_.clock->now();
  if (complete) finish(fetch, true);
  else shared_.clock->notify();
  return {};
}

std::expected<void, CloudFailure> CloudMount::fail_transfer(std::uint64_t transfer_key) {
  std::shared_ptr<Fetch> fetch;
  {
    std::lock_guard lock(mutex_);
    if (auto it = fetch_by_key_.find(transfer_key); it != fetch_by_key_.end()) fetch = it->second;
  }
  if (!fetch) return std::unexpected(base::Refusal("This file is no longer waiting for its data."));
  finish(fetch, false);
  return {};
}

std::expected<void, CloudFailure> CloudMount::acknowledge(std::uint64_t request_key, bool allow) {
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(request_key);
    if (it == pending_.end()) return std::unexpected(base::Refusal("Nothing is waiting for this answer."));
    int waiting = 0;
    it->second->state.compare_exchange_strong(waiting, allow ? 1 : 2);
  }
  shared_.clock->notify();
  return {};
}

int CloudMount::ask(const std::string& rel, int parent, const std::string& name, const std::string* target,
                    std::optional<std::uint32_t> pid) {
  UniqueFd item(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!item) return -stale(errno);
  struct stat st {};
  if (::fstat(item.get(), &st) != 0) return -errno;
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode))
    if (auto mark = read_mark(item.get()); mark && mark->dehydrated) size = mark->size;
  if (target ? !callbacks_.notify_rename : !callbacks_.notify_delete) return 0;
  may_wait();
  auto request = request_for(rel, item.get(), size, pid);
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard lock(mutex_);
    if (closing_) return -EIO;
    pending_[request.request_key] = pending;
  }
  try {
    if (target) callbacks_.notify_rename(request, folder_ / *target);
    else callbacks_.notify_delete(request);
  } catch (...) {
    int waiting = 0;
    pending->state.compare_exchange_strong(waiting, 2);
  }
  auto& clock = *shared_.clock;
  clock.wait_for(kAnswerTimeout, [&] { return pending->state.load() != 0 || closing_.load(); });
  {
    std::lock_guard lock(mutex_);
    pending_.erase(request.request_key);
  }
  switch (pending->state.load()) {
    case 1: return 0;
    case 2: return -EPERM;
    default: return -EIO;
  }
}

bool unmount_folder(const std::filesystem::path& folder) {
  if (::geteuid() == 0) {
    if (::umount2(folder.c_str(), UMOUNT_NOFOLLOW) == 0) return true;
    if (errno == EBUSY) return ::umount2(folder.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0;
    return false;
  }
  auto program = find_on_path("fusermount3");
  if (!program) return false;
  for (const char* lazy : {"", "-z"}) {
    std::vector<std::string> argv{program->string(), "-u", "-q"};
    if (*lazy) argv.emplace_back(lazy);
    argv.emplace_back("--");
    argv.push_back(folder.string());
    auto child = spawn_child(argv, false);
    if (child && child->wait() == 0) return true;
  }
  return false;
}

bool fuse_available() {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return false;
  return find_on_path("fusermount3").has_value() || ::access("/usr/bin/fusermount3", X_OK) == 0 ||
         ::access("/bin/fusermount3", X_OK) == 0;
}

}  // namespace dovrik::platform::host
