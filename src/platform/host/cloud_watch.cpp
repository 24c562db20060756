#include "platform/host/cloud_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "platform/host/cloud_store.h"
#include "platform/host/unique_fd.h"

namespace dovrik::platform::host {
namespace {

// Names, sizes and last writes; the marks the service keeps in attributes are no change of the member's.
constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                   IN_DELETE_SELF | IN_ONLYDIR;

class InotifyWatch final : public FolderWatch {
 public:
  InotifyWatch(UniqueFd notify, UniqueFd wake) : notify_(std::move(notify)), wake_(std::move(wake)) {}

  // Folders are added one by one, as the kernel watches no subtree on its own.
  void add_tree(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> stack{folder};
    while (!stack.empty()) {
      auto dir = std::move(stack.back());
      stack.pop_back();
      int wd = ::inotify_add_watch(notify_.get(), dir.c_str(), kChanges | IN_DONT_FOLLOW);
      if (wd < 0) continue;
      if (root_wd_ < 0) root_wd_ = wd;
      folders_[wd] = dir;
      std::error_code ec;
      for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) stack.push_back(it->path());
    }
  }

  bool watching() const { return root_wd_ >= 0; }

  bool wait(std::stop_token stop) override {
    std::stop_callback wake(stop, [fd = wake_.get()] {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    });
    for (;;) {
      if (stop.stop_requested()) return false;
      pollfd fds[2] = {{notify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents != 0) return false;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
      if (fds[0].revents & POLLIN) {
        Seen seen = read_events();
        if (seen.ended) return false;
        if (seen.change) return true;
      }
    }
  }

 private:
  struct Seen {
    bool change = false;
    bool ended = false;  // the folder itself went, or the watch failed
  };

  // Data written into an item that still bears the in-sync mark is the service filling or emptying a placeholder,
  // which leaves what the member sees as it was. The member's writes come through the mount, which takes the mark
  // off before the data changes.
  bool services_own_data(const inotify_event& e, const std::filesystem::path& folder) const {
    if ((e.mask & IN_ISDIR) || !(e.mask & (IN_MODIFY | IN_CLOSE_WRITE)) || e.len == 0) return false;
    auto mark = cloud::read_mark_at(folder / e.name);
    return mark && mark->in_sync;
  }

  Seen read_events() {
    alignas(inotify_event) char buffer[16384];
    ssize_t n = ::read(notify_.get(), buffer, sizeof buffer);
    if (n < 0) {
      bool passing = errno == EINTR || errno == EAGAIN;
      return {.change = passing, .ended = !passing};
    }
    Seen seen;
    for (char* at = buffer; at < buffer + n;) {
      auto* e = reinterpret_cast<inotify_event*>(at);
      at += sizeof(inotify_event) + e->len;
      auto folder = folders_.find(e->wd);
      if (e->mask & IN_IGNORED) {
        seen.ended = seen.ended || e->wd == root_wd_;
        if (folder != folders_.end()) folders_.erase(folder);
        continue;
      }
      if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO)) && folder != folders_.end() && e->len > 0)
        add_tree(folder->second / e->name);
      if (!seen.change && !(folder != folders_.end() && services_own_data(*e, folder->second))) seen.change = true;
    }
    return seen;
  }

  UniqueFd notify_;
  UniqueFd wake_;
  std::map<int, std::filesystem::path> folders_;
  int root_wd_ = -1;
};

}  // namespace

std::expected<std::unique_ptr<FolderWatch>, CloudFailure> watch_backing(const std::filesystem::path& backing) {
  UniqueFd notify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!notify)
    return std::unexpected(base::Refusal(std::string("The folder cannot be watched: ") + std::strerror(errno)));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake)
    return std::unexpected(base::Refusal(std::string("The folder cannot be watched: ") + std::strerror(errno)));
  auto watch = std::make_unique<InotifyWatch>(std::move(notify), std::move(wake));
  watch->add_tree(backing);
  if (!watch->watching()) return std::unexpected(base::Refusal("The folder cannot be watched."));
  return watch;
}

}  // namespace dovrik::platform::host
