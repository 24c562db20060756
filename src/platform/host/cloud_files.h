/*
 * Connects the service's cloud folders to the programs that use them, with traffic in two
 * directions. A program that opens a file without data is held inside its CloudMount, which calls
 * fetch_data and lets the open go on once transfer has brought the bytes; deletes and renames are
 * held likewise until they are acknowledged. The other way, the service changes items in the
 * backing folder, behind the kernel's back, so the private steps report what they touched through
 * Changed and Laid for the kernel's cached names and facts to be dropped.
 */
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "platform/cloud_files.h"
#include "platform/host/cloud_files_mount.h"

namespace dovrik::platform::host {

// Cloud folders as FUSE file systems over private backing folders in `<data folder>/cloud-files`, whose
// list of registered roots (roots.json) outlives the program.
class HostCloudFiles final : public CloudFiles {
 public:
  // How many placeholders are laid under one hold of the lock, before the mount is told of them.
  static constexpr std::size_t kLaidTogether = 128;

  HostCloudFiles(std::filesystem::path data_folder, std::shared_ptr<base::Clock> clock);
  ~HostCloudFiles() override;

  std::expected<std::vector<SyncRoot>, CloudFailure> current_sync_roots() override;
  std::expected<void, CloudFailure> register_sync_root(const SyncRoot& root) override;
  std::expected<void, CloudFailure> unregister_sync_root(const std::string& id) override;
  // The callbacks run on the mount's serving threads while a program waits. Without fetch_data,
  // opening a non-empty dehydrated file fails with EIO; without notify_delete or notify_rename,
  // the change goes ahead unasked.
  std::expected<ConnectionKey, CloudFailure> connect_sync_root(const std::filesystem::path& folder,
                                                               CloudCallbacks callbacks) override;
  std::expected<void, CloudFailure> disconnect_sync_root(ConnectionKey key) override;
  // The mount counts only bytes that join on to what has come, so pieces must follow one another
  // from offset 0. For 100 bytes, 0-60 and then 60-100 completes the file at the second piece;
  // 60-100 sent first is written but not counted.
  std::expected<void, CloudFailure> transfer(const CloudRequest& request, std::uint64_t offset,
                                             std::string_view bytes) override;
  // The mount ends the whole fetch by its transfer key, whatever the range: the file is emptied,
  // stays dehydrated, and its waiting readers get EIO.
  std::expected<void, CloudFailure> fail_transfer(const CloudRequest& request, std::uint64_t offset,
                                                  std::uint64_t length) override;
  // The first answer counts. A refusal reaches the program as EPERM, no answer within
  // kAnswerTimeout as EIO, and an answer after that finds nothing waiting and fails.
  std::expected<void, CloudFailure> ack_delete(const CloudRequest& request, bool allow) override;
  std::expected<void, CloudFailure> ack_rename(const CloudRequest& request, bool allow) override;
  std::expected<void, CloudFailure> create_placeholder(const std::filesystem::path& parent,
                                                       const NewPlaceholder& item) override;
  std::vector<std::expected<void, CloudFailure>> create_placeholders(const std::filesystem::path& parent,
                                                                     std::span<const NewPlaceholder> items) override;
  std::expected<void, CloudFailure> update_placeholder(const std::filesystem::path& path,
                                                       const PlaceholderUpdate& update) override;
  std::expected<void, CloudFailure> convert_to_placeholder(const std::filesystem::path& path,
                                                           std::string_view identity, bool mark_in_sync,
                                                           bool dehydrate) override;
  std::expected<void, CloudFailure> dehydrate_placeholder(const std::filesystem::path& path) override;
  PlaceholderState placeholder_state(const std::filesystem::path& path) override;
  std::expected<std::string, CloudFailure> identity(const std::filesystem::path& path) override;
  std::optional<std::string> account() override;
  std::expected<std::unique_ptr<FolderWatch>, CloudFailure> watch(const std::filesystem::path& folder) override;
  std::expected<std::unique_ptr<OpenFolder>, CloudFailure> open_folder(const std::filesystem::path& folder) override;

  // The private folder that holds the files of a registered root.
  std::optional<std::filesystem::path> backing_folder(const std::string& id);

 private:
  struct Entry {
    SyncRoot root;
    std::string backing;  // folder name inside the store
  };
  struct Located {
    UniqueFd backing;
    std::string relative;
    // Shared ownership keeps the mount alive for the caller even if it is disconnected meanwhile.
    std::shared_ptr<CloudMount> mount;
  };

  // The item a change reached, for the kernel to forget what it holds of it.
  struct Changed {
    std::shared_ptr<CloudMount> mount;
    // Without a leading slash, as CloudMount::invalidate adds it: "a/b.txt" with one folder above
    // drops "/a/b.txt" and "/a".
    std::string relative;
  };
  // What placeholders laid in one folder changed.
  struct Laid {
    std::shared_ptr<CloudMount> mount;
    std::string folder;
    bool folders_made = false;  // on the way to it
    std::vector<std::string> names;  // of the items made
  };
  // Each item has its own answer, so one can fail while others are made. At 128 to a hold, 300
  // items take three: 128, 128 and 44.
  void lay_placeholders(const std::filesystem::path& parent, std::span<const NewPlaceholder> items,
                        std::vector<std::expected<void, CloudFailure>>& answers, Laid& laid);
  std::expected<void, CloudFailure> update_placeholder_here(const std::filesystem::path& path,
                                                            const PlaceholderUpdate& update, Changed& changed);
  std::expected<void, CloudFailure> convert_to_placeholder_here(const std::filesystem::path& path,
                                                                std::string_view identity, bool mark_in_sync,
                                                                bool dehydrate, Changed& changed);
  std::expected<void, CloudFailure> dehydrate_placeholder_here(const std::filesystem::path& path, Changed& changed);

  std::expected<std::vector<Entry>*, CloudFailure> entries();
  std::expected<void, CloudFailure> save(const std::vector<Entry>& list);
  std::expected<Located, CloudFailure> locate(const std::filesystem::path& path);
  std::shared_ptr<CloudMount> mount_at(const std::filesystem::path& folder);
  std::shared_ptr<CloudMount> mount_of(ConnectionKey key);
  void stop(std::shared_ptr<CloudMount> mount);

  const std::filesystem::path store_;
  // Mounts refer to this for their clock, key counter and marks lock, so it is declared before
  // them and released after them.
  std::shared_ptr<CloudShared> shared_;
  std::mutex mutex_;
  // No value differs from an empty list, which is a list without roots.
  std::optional<std::vector<Entry>> cache_;
  std::map<ConnectionKey, std::shared_ptr<CloudMount>> mounts_;
  // The serving thread uses its mount through a plain pointer, so the mount must live until that
  // loop ends.
  std::vector<std::shared_ptr<CloudMount>> draining_;  // unmounted lazily, still serving open files
};

}  // namespace dovrik::platform::host
