#pragma once
// One connected cloud folder: a FUSE file system at the member's folder over the private backing folder,
// served on threads of its own. Data of a dehydrated file is asked of the fetch callback at its first open.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_set>

#include "base/clock.h"
#include "platform/cloud_files.h"
#include "platform/host/unique_fd.h"

struct fuse;
struct fuse_file_info;

namespace dovrik::platform::host {

// What a mount shares with the service that made it.
struct CloudShared {
  explicit CloudShared(std::shared_ptr<base::Clock> c) : clock(std::move(c)) {}
  std::shared_ptr<base::Clock> clock;
  std::mutex marks;  // held while a placeholder mark is read and changed
  std::atomic<std::uint64_t> next_key{1};
};

class CloudMount {
 public:
  // How long a request waits for its answer without any progress, as the system's own cloud files do.
  static constexpr std::chrono::seconds kAnswerTimeout{60};
  // How long the kernel keeps names and facts; the service drops them itself when it changes an item.
  static constexpr double kCacheTime = 3600;
  static constexpr unsigned kLargestRequest = 1u << 20;
  // Requests served at once; the kernel keeps the others until a thread is free.
  static constexpr unsigned kServingThreads = 10;
  // How many items the mount remembers handing the kernel the facts of.
  static constexpr std::size_t kToldLimit = 1u << 18;
  // How many names taken away behind the kernel's back it remembers.
  static constexpr std::size_t kTakenLimit = 1u << 16;

  static std::expected<std::unique_ptr<CloudMount>, CloudFailure> start(CloudShared& shared, ConnectionKey key,
                                                                         std::filesystem::path folder,
                                                                         UniqueFd backing, CloudCallbacks callbacks);
  ~CloudMount();
  CloudMount(const CloudMount&) = delete;
  CloudMount& operator=(const CloudMount&) = delete;

  // Fails every waiting request and unmounts (lazily while busy). True when the file system has ended;
  // false when it still serves files held open, until they are closed.
  bool stop();
  bool ended() const { return ended_.load(); }

  std::expected<void, CloudFailure> transfer(std::uint64_t transfer_key, std::uint64_t offset, std::string_view bytes);
  std::expected<void, CloudFailure> fail_transfer(std::uint64_t transfer_key);
  std::expected<void, CloudFailure> acknowledge(std::uint64_t request_key, bool allow);
  // Drops what the kernel keeps of the item at `relative` (its facts and data) after the service changed it,
  // and the facts of as many folders above it as changed with it.
  void invalidate(const std::string& relative, std::size_t folders_above = 0);
  // The same for the items `names` that the service made in the folder at `folder`, each and then the folder (and
  // as many folders above it as changed with it), once they are all in place.
  void invalidate_made(const std::string& folder, std::span<const std::string> names, std::size_t folders_above = 0);
  // The service took the item at `relative` away in the backing folder, where the kernel did not see it go: a name
  // it keeps for the item is answered as stale once, so that it looks the name up again.
  void taken_away(const std::string& relative);
  // Whether a program holds the item open through the mount.
  bool in_use(ino_t ino) const;
  const std::filesystem::path& folder() const { return folder_; }
  // The private folder that holds the items, open as a path.
  int backing() const { return backing_.get(); }

  struct Fetch;
  struct Pending;
  struct Handle;
  struct Ops;

 private:
  CloudMount(CloudShared& shared, ConnectionKey key, std::filesystem::path folder, UniqueFd backing,
             CloudCallbacks callbacks);

  int ensure_hydrated(int item, const std::string& relative, ino_t ino, std::uint64_t size,
                      std::optional<std::uint32_t> pid);
  int hydrate_empty(int fd);
  void finish(const std::shared_ptr<Fetch>& fetch, bool ok);
  void reader_left(const std::shared_ptr<Fetch>& fetch);
  int ask(const std::string& relative, int parent, const std::string& name, const std::string* target,
          std::optional<std::uint32_t> pid);
  void clear_in_sync(int fd);
  CloudRequest request_for(const std::string& relative, int item_fd, std::uint64_t size,
                           std::optional<std::uint32_t> pid);
  void opened(ino_t ino);
  void closed(ino_t ino);
  // Drops what the kernel keeps of the node at `path` ("/" and the relative path) and of `folders_above` above it.
  void drop_cached(std::string path, std::size_t folders_above);
  // Hands the kernel the backing file `fd` of an item being opened, where this libfuse and kernel let it read
  // that file itself; true when the open passes through.
  bool pass_through(ino_t ino, int fd, bool writable, fuse_file_info* fi);
  void end_pass_through(ino_t ino);
  // Whether the kernel was handed the facts of the backing item `ino` with a listing since it last changed.
  bool told(ino_t ino) const;
  void tell(ino_t ino);
  // Whether `relative`, or a folder above it, was taken away since the kernel last asked for it; forgets it.
  bool stale_name(const std::string& relative);

  CloudShared& shared_;
  const ConnectionKey key_;
  const std::filesystem::path folder_;
  const UniqueFd backing_;
  const CloudCallbacks callbacks_;

  mutable std::mutex mutex_;
  std::map<ino_t, std::shared_ptr<Fetch>> fetch_by_ino_;
  std::map<std::uint64_t, std::shared_ptr<Fetch>> fetch_by_key_;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
  std::map<ino_t, int> open_;
  struct Passing {
    int id = 0;     // the backing file's id in the kernel
    int opens = 0;  // opens passing through it
  };
  std::map<ino_t, Passing> passing_;
  bool no_passthrough_ = false;
  std::unordered_set<ino_t> told_;
  std::unordered_set<std::string> taken_;
  std::atomic<bool> closing_{false};

  struct fuse* fuse_ = nullptr;
  std::thread loop_;
  std::atomic<bool> ended_{false};
  std::mutex ended_mutex_;
  std::condition_variable ended_cv_;
  bool unmounted_ = false;
};

// Unmounts the FUSE file system at `folder`, lazily when it is busy. True when nothing is mounted there now.
bool unmount_folder(const std::filesystem::path& folder);
// Whether /dev/fuse and fusermount3 are on this computer.
bool fuse_available();

}  // namespace dovrik::platform::host
