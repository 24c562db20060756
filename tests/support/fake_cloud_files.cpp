/*
 * Simulates cloud folders in memory by playing both sides of the exchange. The code under test
 * registers a root, connects callbacks to it and manages placeholders, while a test raises
 * requests through open, remove and rename. Each of these notes a pending request under the mutex,
 * releases the mutex, runs the connected callback on the calling thread, then locks again to see
 * what was answered. The callback answers by calling transfer, fail_transfer, ack_delete or
 * ack_rename, which find the pending request by its key. An answer must come before the callback
 * returns, since the pending entry is dropped right after.
 */
#include "support/fake_cloud_files.h"

#include <fcntl.h>

#include <cstring>

#include "base/refusal.h"
#include "platform/host/file_writes.h"

namespace dovrik::testing {

using platform::CloudFailure;
using platform::CloudRequest;

std::expected<std::vector<platform::SyncRoot>, CloudFailure> FakeCloudFiles::current_sync_roots() {
  std::lock_guard lock(mutex_);
  return roots_;
}

// A set refusal leaves the list of roots as it was. Registering an id a second time replaces the
// earlier root, so an id appears once at most.
std::expected<void, CloudFailure> FakeCloudFiles::register_sync_root(const platform::SyncRoot& root) {
  std::lock_guard lock(mutex_);
  if (refuse_) return std::unexpected(base::Refusal(*refuse_));
  std::erase_if(roots_, [&](const auto& r) { return r.id == root.id; });
  roots_.push_back(root);
  return {};
}

std::expected<void, CloudFailure> FakeCloudFiles::unregister_sync_root(const std::string& id) {
  std::lock_guard lock(mutex_);
  // The number of erased roots tells an unknown id from a known one, so unregistering twice fails
  // the second time.
  auto gone = std::erase_if(roots_, [&](const auto& r) { return r.id == id; });
  if (gone == 0) return std::unexpected(base::Refusal("No cloud folder is registered under this id."));
  return {};
}

std::expected<platform::ConnectionKey, CloudFailure> FakeCloudFiles::connect_sync_root(
    const std::filesystem::path& folder, platform::CloudCallbacks callbacks) {
  std::lock_guard lock(mutex_);
  // A folder has to be registered before it can be connected, and it takes one connection at a
  // time; disconnecting it allows a new one.
  bool registered = false;
  for (const auto& r : roots_) registered = registered || r.folder == folder;
  if (!registered) return std::unexpected(base::Refusal("This folder is not registered as a cloud folder."));
  for (const auto& [key, c] : connections_)
    if (c.first == folder) return std::unexpected(base::Refusal("This cloud folder is already connected."));
  auto key = next_key_++;
  connections_[key] = {folder, std::move(callbacks)};
  return key;
}

std::expected<void, CloudFailure> FakeCloudFiles::disconnect_sync_root(platform::ConnectionKey key) {
  std::lock_guard lock(mutex_);
  if (connections_.erase(key) == 0) return std::unexpected(base::Refusal("This cloud folder is not connected."));
  return {};
}

std::expected<void, CloudFailure> FakeCloudFiles::transfer(const CloudRequest& request, std::uint64_t offset,
                                                           std::string_view bytes) {
  std::lock_guard lock(mutex_);
  // The transfer key exists only while open waits for this item, so a piece that comes after the
  // fetch was completed, failed or given up is refused.
  auto f = fetches_.find(request.transfer_key);
  if (f == fetches_.end()) return std::unexpected(base::Refusal("This file is no longer waiting for its data."));
  auto& item = items_[f->second];
  // Testing the offset first keeps the unsigned subtraction from wrapping. With a size of 10 and
  // an offset of 8, two bytes fit and three are refused.
  if (offset > item.size || bytes.size() > item.size - offset)
    return std::unexpected(base::Refusal("The piece goes beyond the end of the file."));
  if (item.data.size() < offset + bytes.size()) item.data.resize(offset + bytes.size());
  item.data.replace(offset, bytes.size(), bytes);
  // Pieces sent in order complete the item once they reach its size: of 10 bytes, a first piece of
  // 6 leaves the fetch pending, and 4 more at offset 6 end it. For an empty file, an empty piece
  // at offset 0 is enough.
  if (item.data.size() >= item.size) {
    item.dehydrated = false;
    fetches_.erase(f);
  }
  return {};
}

// The range is ignored: one failure ends the whole fetch. The bytes received so far are dropped
// and the item stays dehydrated, so the open that waits reports failed.
std::expected<void, CloudFailure> FakeCloudFiles::fail_transfer(const CloudRequest& request, std::uint64_t,
                                                                std::uint64_t) {
  std::lock_guard lock(mutex_);
  auto f = fetches_.find(request.transfer_key);
  if (f == fetches_.end()) return std::unexpected(base::Refusal("This file is no longer waiting for its data."));
  items_[f->second].data.clear();
  fetches_.erase(f);
  return {};
}

std::expected<void, CloudFailure> FakeCloudFiles::ack_delete(const CloudRequest& request, bool allow) {
  std::lock_guard lock(mutex_);
  // remove and rename put the empty entry here before they call back, so a missing key means the
  // request was never raised or is already over. A second answer during the same callback replaces
  // the first.
  auto a = answers_.find(request.request_key);
  if (a == answers_.end()) return std::unexpected(base::Refusal("Nothing is waiting for this answer."));
  a->second = allow;
  return {};
}

std::expected<void, CloudFailure> FakeCloudFiles::ack_rename(const CloudRequest& request, bool allow) {
  // Deletes and renames share one map of answers, which works because request keys come from a
  // single counter and never coincide.
  return ack_delete(request, allow);
}

std::expected<void, CloudFailure> FakeCloudFiles::create_placeholder(const std::filesystem::path& parent,
                                                                     const platform::NewPlaceholder& item) {
  // A name must be a single path component; a slash or a dot name would put the item somewhere
  // other than directly under the parent.
  if (item.name.empty() || item.name == "." || item.name == ".." || item.name.find('/') != std::string::npos)
    return std::unexpected(base::Refusal("The name \"" + item.name + "\" cannot be used for a file."));
  std::lock_guard lock(mutex_);
  auto path = parent / item.name;
  std::error_code ec;
  // As on the disk: what is there already stays unless it is superseded.
  if (!item.supersede && (items_.contains(path) || std::filesystem::exists(std::filesystem::symlink_status(path, ec))))
    return std::unexpected(base::Refusal("File exists"));
  // The new item starts dehydrated: it has the size from its metadata and no bytes until a
  // transfer brings them.
  items_[path] = Item{true, item.in_sync, true, item.metadata.size, item.identity, {}};
  return {};
}

std::expected<void, CloudFailure> FakeCloudFiles::update_placeholder(const std::filesystem::path& path,
                                                                     const platform::PlaceholderUpdate& update) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(path);
  if (it == items_.end() || !it->second.placeholder)
    return std::unexpected(base::Refusal("This item is not a placeholder."));
  auto& item = it->second;
  // Dehydrating comes first because it is the step that can refuse, and a refused update must
  // leave the item unchanged. An item with unsent changes passes if the same update also marks it
  // in sync.
  if (update.dehydrate) {
    if (!item.in_sync && !update.mark_in_sync)
      return std::unexpected(
          base::Refusal("It has changes that were not sent yet, so its data stays on this computer."));
    // Once the data is gone, only the size field tells the length, so it is taken from the bytes
    // before they are cleared. An item already dehydrated keeps the size it has, as its data would
    // give a wrong one.
    if (!item.dehydrated) item.size = item.data.size();
    item.data.clear();
    item.dehydrated = true;
  }
  // This runs after the dehydrate step, so an update that does both ends with the new size. An
  // item that holds its data ignores the size in the metadata.
  if (update.metadata && item.dehydrated) item.size = update.metadata->size;
  if (update.identity) item.identity = *update.identity;
  if (update.mark_in_sync) item.in_sync = true;
  return {};
}

std::expected<void, CloudFailure> FakeCloudFiles::convert_to_placeholder(const std::filesystem::path& path,
                                                                         std::string_view identity,
                                                                         bool mark_in_sync, bool dehydrate) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(path);
  if (it == items_.end()) return std::unexpected(base::Refusal("No such file or directory"));
  auto& item = it->second;
  if (item.placeholder) return std::unexpected(base::Refusal("This item is a placeholder already."));
  // Both refusals come before the first change, so a failed conversion leaves a plain file as it
  // was.
  if (dehydrate && !mark_in_sync)
    return std::unexpected(base::Refusal("It has changes that were not sent yet, so its data stays on this computer."));
  item.placeholder = true;
  item.identity = identity;
  item.in_sync = mark_in_sync;
  // The size is measured before the data may be cleared below; the other way round, a dehydrated
  // file would report 0 bytes.
  item.size = item.data.size();
  item.dehydrated = dehydrate;
  if (dehydrate) item.data.clear();
  return {};
}

std::expected<void, CloudFailure> FakeCloudFiles::dehydrate_placeholder(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(path);
  if (it == items_.end() || !it->second.placeholder)
    return std::unexpected(base::Refusal("This item is not a placeholder."));
  auto& item = it->second;
  // Dehydrating twice succeeds and changes nothing, even when the item is not in sync, since there
  // is no local data left to lose.
  if (item.dehydrated) return {};
  if (!item.in_sync)
    return std::unexpected(base::Refusal("It has changes that were not sent yet, so its data stays on this computer."));
  item.size = item.data.size();
  item.data.clear();
  item.dehydrated = true;
  return {};
}

platform::PlaceholderState FakeCloudFiles::placeholder_state(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(path);
  // An unknown path gives a default state instead of a failure. A plain file gets only the hidden
  // flag and its size on disk.
  if (it == items_.end()) return {};
  platform::PlaceholderState state;
  state.hidden = path.filename().string().starts_with('.');
  // Counts the bytes really held, not the declared size: a dehydrated item of 10 bytes that
  // received nothing reports 0.
  state.on_disk_size = it->second.data.size();
  if (!it->second.placeholder) return state;
  state.placeholder = true;
  state.in_sync = it->second.in_sync;
  state.partial = it->second.dehydrated;
  return state;
}

std::expected<std::string, CloudFailure> FakeCloudFiles::identity(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(path);
  if (it == items_.end() || !it->second.placeholder)
    return std::unexpected(base::Refusal("This item is not a placeholder."));
  return it->second.identity;
}

// The caller must hold the mutex, as this reads the connections and advances the shared key
// counter.
CloudRequest FakeCloudFiles::request_for(const std::filesystem::path& path, const Item& item,
                                         std::optional<std::uint32_t> pid) {
  CloudRequest request;
  for (const auto& [key, c] : connections_) {
    // An item belongs to a connection when its path relative to the folder doesn't climb out:
    // /a/b/c under /a/b gives c, while /a/x gives ../x and is passed over. With nested connected
    // folders the highest key wins.
    auto rel = path.lexically_relative(c.first);
    if (!rel.empty() && *rel.begin() != "..") request.connection = key;
  }
  request.request_key = next_key_++;
  request.path = path;
  request.file_size = item.size;
  request.identity = item.identity;
  request.process_id = pid;
  return request;
}

FakeCloudFiles::Outcome FakeCloudFiles::open(const std::filesystem::path& path, std::optional<std::uint32_t> pid) {
  CloudRequest request;
  platform::CloudCallbacks callbacks;
  {
    std::lock_guard lock(mutex_);
    auto it = items_.find(path);
    if (it == items_.end()) return Outcome::failed;
    if (!it->second.dehydrated) return Outcome::complete;
    request = request_for(path, it->second, pid);
    // Connection keys start at 1, so 0 means that no connected folder contains the item.
    if (request.connection == 0) return Outcome::failed;
    request.transfer_key = next_key_++;
    fetches_[request.transfer_key] = path;
    // Bytes left from an earlier, unfinished fetch would count towards the size and complete this
    // one too early.
    it->second.data.clear();
    // The callbacks are copied so they can run after the lock is released; transfer takes the same
    // mutex, which is not recursive, and would otherwise deadlock.
    callbacks = connections_[request.connection].second;
  }
  if (callbacks.fetch_data) callbacks.fetch_data(request, 0, request.file_size);
  std::lock_guard lock(mutex_);
  // A fetch still listed was neither completed nor failed, which also covers data that arrived
  // only in part. Erasing it makes later pieces for this key refused.
  bool waiting = fetches_.erase(request.transfer_key) > 0;
  if (!items_[path].dehydrated) return Outcome::complete;
  return waiting ? Outcome::unanswered : Outcome::failed;
}

// Gives false for an unknown path, an empty result when the callback gave no answer, and otherwise
// the answer itself. The item goes only on a clear yes.
std::optional<bool> FakeCloudFiles::remove(const std::filesystem::path& path, std::optional<std::uint32_t> pid) {
  CloudRequest request;
  platform::CloudCallbacks callbacks;
  {
    std::lock_guard lock(mutex_);
    auto it = items_.find(path);
    if (it == items_.end()) return false;
    request = request_for(path, it->second, pid);
    // The entry must exist before the callback runs, or ack_delete would find nothing to answer.
    answers_[request.request_key] = std::nullopt;
    callbacks = connections_[request.connection].second;
  }
  if (callbacks.notify_delete) callbacks.notify_delete(request);
  std::lock_guard lock(mutex_);
  auto answer = answers_[request.request_key];
  answers_.erase(request.request_key);
  if (answer == true) items_.erase(path);
  return answer;
}

std::optional<bool> FakeCloudFiles::rename(const std::filesystem::path& from, const std::filesystem::path& to,
                                           std::optional<std::uint32_t> pid) {
  CloudRequest request;
  platform::CloudCallbacks callbacks;
  {
    std::lock_guard lock(mutex_);
    auto it = items_.find(from);
    if (it == items_.end()) return false;
    request = request_for(from, it->second, pid);
    answers_[request.request_key] = std::nullopt;
    callbacks = connections_[request.connection].second;
  }
  if (callbacks.notify_rename) callbacks.notify_rename(request, to);
  std::lock_guard lock(mutex_);
  auto answer = answers_[request.request_key];
  answers_.erase(request.request_key);
  if (answer == true) {
    // Moving the map node changes the path alone; the item keeps its data, identity and sync
    // state.
    auto node = items_.extract(from);
    node.key() = to;
    items_.insert(std::move(node));
  }
  return answer;
}

// Puts an item in place with none of the checks the other calls make, so a test can start from
// states such as a plain file or unsent changes.
void FakeCloudFiles::set_item(const std::filesystem::path& path, Item item) {
  std::lock_guard lock(mutex_);
  items_[path] = std::move(item);
}

std::optional<FakeCloudFiles::Item> FakeCloudFiles::item(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(path);
  if (it == items_.end()) return std::nullopt;
  // The caller gets a copy, which later transfers or updates don't alter.
  return it->second;
}

// The sentence applies to every later registration until an empty optional is set.
void FakeCloudFiles::refuse_registration(std::optional<std::string> failure) {
  std::lock_guard lock(mutex_);
  refuse_ = std::move(failure);
}

bool FakeCloudFiles::connected(const std::filesystem::path& folder) const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, c] : connections_)
    if (c.first == folder) return true;
  return false;
}

std::expected<std::unique_ptr<platform::OpenFolder>, CloudFailure> FakeCloudFiles::open_folder(
    const std::filesystem::path& folder) {
  // This one touches the real disk and none of the members, so it takes no lock. O_DIRECTORY makes
  // the open fail on anything but a folder.
  platform::host::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(base::Refusal(std::strerror(errno)));
  return platform::host::open_folder_of(std::move(fd), folder.lexically_normal());
}

}  // namespace dovrik::testing
