#pragma once
// Cloud folders whose files show their name and size while their data stays on the server until a
// program reads them: registered roots, the connection that answers the system's requests for data and
// its notices of deletes and renames, and the placeholder files inside a root.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "platform/file_writes.h"

namespace dovrik::platform {

// What a failed operation says; the sentence is shown or logged as it stands.
using CloudFailure = base::Refusal;

struct SyncRootPolicies {
  int hydration = 2;           // full
  int hydration_modifier = 0;  // none
  int population = 2;          // always full
  int in_sync = 0;             // default
  int hardlink = 0;            // none
  bool show_siblings_as_group = false;
  bool allow_pinning = true;
};

struct SyncRoot {
  std::string id;
  std::filesystem::path folder;  // empty when it cannot be had
  std::string display_name;
  std::string version;
  std::string icon;
  SyncRootPolicies policies;
};

using ConnectionKey = std::uint64_t;

// One request of a connected root, passed back unchanged to the operation that answers it.
struct CloudRequest {
  ConnectionKey connection = 0;
  std::uint64_t transfer_key = 0;
  std::uint64_t request_key = 0;
  std::filesystem::path path;    // the item's full path inside the root's folder
  std::uint64_t file_size = 0;   // the placeholder's logical size
  std::string identity;          // the item's identity bytes
  std::optional<std::uint32_t> process_id;  // the process whose action caused the request
  bool by_this_program = false;             // that process is the one that connected the root
};

struct CloudCallbacks {
  // The data of a placeholder is wanted: answer with `transfer` pieces, or `fail_transfer`.
  std::function<void(const CloudRequest&, std::uint64_t offset, std::uint64_t length)> fetch_data;
  // An item is about to be deleted: nothing happens until `ack_delete`.
  std::function<void(const CloudRequest&)> notify_delete;
  // An item is about to be renamed to `target`: nothing happens until `ack_rename`.
  std::function<void(const CloudRequest&, const std::filesystem::path& target)> notify_rename;
};

// Times in 100-nanosecond units since 1601-01-01 UTC.
struct PlaceholderTimes {
  std::int64_t created = 0, accessed = 0, written = 0, changed = 0;
};

struct PlaceholderMetadata {
  std::uint64_t size = 0;
  PlaceholderTimes times;
};

struct NewPlaceholder {
  std::string name;  // a plain name inside the parent folder
  PlaceholderMetadata metadata;
  std::string identity;
  bool in_sync = true;
  bool supersede = true;  // replaces an item of that name
};

struct PlaceholderUpdate {
  std::optional<PlaceholderMetadata> metadata;
  std::optional<std::string> identity;
  bool mark_in_sync = false;
  bool dehydrate = false;
};

struct PlaceholderState {
  bool placeholder = false;
  bool in_sync = false;
  bool partial = false;      // a placeholder without all of its data on the disk
  bool hidden = false;       // hidden or system item
  std::uint64_t on_disk_size = 0;  // bytes of its data on the disk
  bool has_data() const { return on_disk_size > 0; }
};

// Changes below a cloud folder, the service's own included.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
  // Blocks until something below the folder changes (true) or `stop` is asked or the watch breaks (false).
  virtual bool wait(std::stop_token stop) = 0;
};

class CloudFiles {
 public:
  virtual ~CloudFiles() = default;

  // The text that tells this computer's user apart in root ids; none when it cannot be had.
  virtual std::optional<std::string> account() = 0;

  // Registered roots of this user, kept across runs.
  virtual std::expected<std::vector<SyncRoot>, CloudFailure> current_sync_roots() = 0;
  // Registering a root that is already registered registers it again.
  virtual std::expected<void, CloudFailure> register_sync_root(const SyncRoot& root) = 0;
  virtual std::expected<void, CloudFailure> unregister_sync_root(const std::string& id) = 0;

  // The callbacks run on threads of the service, several at once, as soon as this returns.
  virtual std::expected<ConnectionKey, CloudFailure> connect_sync_root(const std::filesystem::path& folder,
                                                                       CloudCallbacks callbacks) = 0;
  virtual std::expected<void, CloudFailure> disconnect_sync_root(ConnectionKey key) = 0;

  // A piece of the data of a fetch; the fetch completes when every byte of the file has come.
  virtual std::expected<void, CloudFailure> transfer(const CloudRequest& request, std::uint64_t offset,
                                                     std::string_view bytes) = 0;
  virtual std::expected<void, CloudFailure> fail_transfer(const CloudRequest& request, std::uint64_t offset,
                                                          std::uint64_t length) = 0;
  // `allow` false refuses the delete or rename.
  virtual std::expected<void, CloudFailure> ack_delete(const CloudRequest& request, bool allow = true) = 0;
  virtual std::expected<void, CloudFailure> ack_rename(const CloudRequest& request, bool allow = true) = 0;

  // Placeholders inside a registered root's folder; the new one holds no data, and the folders on the way to it
  // are made.
  virtual std::expected<void, CloudFailure> create_placeholder(const std::filesystem::path& parent,
                                                               const NewPlaceholder& item) = 0;
  // Several in one folder, each made as `create_placeholder` makes it; an answer for each, in their order.
  virtual std::vector<std::expected<void, CloudFailure>> create_placeholders(const std::filesystem::path& parent,
                                                                             std::span<const NewPlaceholder> items) {
    std::vector<std::expected<void, CloudFailure>> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(create_placeholder(parent, item));
    return out;
  }
  virtual std::expected<void, CloudFailure> update_placeholder(const std::filesystem::path& path,
                                                               const PlaceholderUpdate& update) = 0;
  virtual std::expected<void, CloudFailure> convert_to_placeholder(const std::filesystem::path& path,
                                                                   std::string_view identity, bool mark_in_sync,
                                                                   bool dehydrate) = 0;
  // Frees the data of an in-sync placeholder and keeps its size; refused while it has unsent changes.
  virtual std::expected<void, CloudFailure> dehydrate_placeholder(const std::filesystem::path& path) = 0;
  // All false for an item that cannot be read.
  virtual PlaceholderState placeholder_state(const std::filesystem::path& path) = 0;
  virtual std::expected<std::string, CloudFailure> identity(const std::filesystem::path& path) = 0;
  // Watches a connected folder and every folder below it, those made later included.
  virtual std::expected<std::unique_ptr<FolderWatch>, CloudFailure> watch(const std::filesystem::path& folder) = 0;
  // A folder at or below a connected folder, opened where the service itself keeps the items; any other folder as
  // it is. The program's own work in a connected folder goes through it: the requests of the folder as the
  // member's programs see it are served on this program's threads, and a thread of it that waited on one would be
  // held for good if they ended first. What changes through it shows in the connected folder at once, and a file
  // without its data lists with its logical size and is not opened (errc::resource_unavailable_try_again).
  virtual std::expected<std::unique_ptr<OpenFolder>, CloudFailure> open_folder(const std::filesystem::path& folder) = 0;
};

}  // namespace dovrik::platform
