#pragma once
// Cloud folders in memory: registered roots, placeholders by path, and the answers the code under test
// gave to the requests a test raises.
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/refusal.h"
#include "platform/cloud_files.h"

namespace dovrik::testing {

class FakeCloudFiles final : public platform::CloudFiles {
 public:
  struct Item {
    bool placeholder = true;
    bool in_sync = true;
    bool dehydrated = true;
    std::uint64_t size = 0;
    std::string identity;
    std::string data;  // what came through `transfer` or was written
  };

  std::expected<std::vector<platform::SyncRoot>, platform::CloudFailure> current_sync_roots() override;
  std::expected<void, platform::CloudFailure> register_sync_root(const platform::SyncRoot& root) override;
  std::expected<void, platform::CloudFailure> unregister_sync_root(const std::string& id) override;
  std::expected<platform::ConnectionKey, platform::CloudFailure> connect_sync_root(
      const std::filesystem::path& folder, platform::CloudCallbacks callbacks) override;
  std::expected<void, platform::CloudFailure> disconnect_sync_root(platform::ConnectionKey key) override;
  std::expected<void, platform::CloudFailure> transfer(const platform::CloudRequest& request, std::uint64_t offset,
                                                       std::string_view bytes) override;
  std::expected<void, platform::CloudFailure> fail_transfer(const platform::CloudRequest& request,
                                                            std::uint64_t offset, std::uint64_t length) override;
  std::expected<void, platform::CloudFailure> ack_delete(const platform::CloudRequest& request, bool allow) override;
  std::expected<void, platform::CloudFailure> ack_rename(const platform::CloudRequest& request, bool allow) override;
  std::expected<void, platform::CloudFailure> create_placeholder(const std::filesystem::path& parent,
                                                                 const platform::NewPlaceholder& item) override;
  std::expected<void, platform::CloudFailure> update_placeholder(const std::filesystem::path& path,
                                                                 const platform::PlaceholderUpdate& update) override;
  std::expected<void, platform::CloudFailure> convert_to_placeholder(const std::filesystem::path& path,
                                                                     std::string_view identity, bool mark_in_sync,
                                                                     bool dehydrate) override;
  std::expected<void, platform::CloudFailure> dehydrate_placeholder(const std::filesystem::path& path) override;
  platform::PlaceholderState placeholder_state(const std::filesystem::path& path) override;
  std::expected<std::string, platform::CloudFailure> identity(const std::filesystem::path& path) override;
  std::optional<std::string> account() override { return "S-1-5-21-1"; }
  // No watch: a place runs on its waits and wakes alone.
  std::expected<std::unique_ptr<platform::FolderWatch>, platform::CloudFailure> watch(
      const std::filesystem::path&) override {
    return std::unexpected(base::Refusal("not watched"));
  }
  // Nothing is mounted: the folder on the disk as it is.
  std::expected<std::unique_ptr<platform::OpenFolder>, platform::CloudFailure> open_folder(
      const std::filesystem::path& folder) override;

  // Test side: what the system would do when a program opens, deletes or renames an item. Each calls the
  // connected callback on this thread and gives what the code under test answered.
  enum class Outcome { complete, failed, unanswered };
  Outcome open(const std::filesystem::path& path, std::optional<std::uint32_t> pid = std::nullopt);
  std::optional<bool> remove(const std::filesystem::path& path, std::optional<std::uint32_t> pid = std::nullopt);
  std::optional<bool> rename(const std::filesystem::path& from, const std::filesystem::path& to,
                             std::optional<std::uint32_t> pid = std::nullopt);

  void set_item(const std::filesystem::path& path, Item item);
  std::optional<Item> item(const std::filesystem::path& path) const;
  void refuse_registration(std::optional<std::string> failure);
  bool connected(const std::filesystem::path& folder) const;

 private:
  platform::CloudRequest request_for(const std::filesystem::path& path, const Item& item,
                                     std::optional<std::uint32_t> pid);

  mutable std::mutex mutex_;
  std::vector<platform::SyncRoot> roots_;
  std::optional<std::string> refuse_;
  std::map<platform::ConnectionKey, std::pair<std::filesystem::path, platform::CloudCallbacks>> connections_;
  std::map<std::filesystem::path, Item> items_;
  std::map<std::uint64_t, std::filesystem::path> fetches_;  // transfer key to item
  std::map<std::uint64_t, std::optional<bool>> answers_;    // request key to answer
  std::uint64_t next_key_ = 1;
};

}  // namespace dovrik::testing
