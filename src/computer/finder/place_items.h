#pragma once
// The items of a place's folder as the program itself reaches them, by workspace path: through the cloud service,
// never through the folder that the member's programs see, whose requests this program serves on its own threads.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/refusal.h"
#include "platform/cloud_files.h"

namespace dovrik::computer::finder {

class PlaceItems {
 public:
  static std::expected<PlaceItems, base::Refusal> open(platform::CloudFiles& cloud, const std::filesystem::path& folder);

  // What is at `path`, a link not followed; none when nothing is there or it cannot be looked at.
  std::optional<platform::FileInfo> info(std::string_view path) const;
  bool there(std::string_view path) const { return info(path).has_value(); }
  bool empty() const;
  // Each entry of the folder at `path` ("" for the place's folder) until `take` gives false.
  std::error_code list(std::string_view path,
                       const std::function<bool(std::string_view name, const platform::FileInfo& info)>& take) const;
  std::expected<std::string, std::error_code> read(std::string_view path, std::uint64_t limit) const;

  bool make_folders(std::string_view path);
  // Never over anything; the folders on the way to `to` are made.
  bool move(std::string_view from, std::string_view to);
  // A file, or a folder when it is empty.
  bool remove(std::string_view path);

 private:
  explicit PlaceItems(std::unique_ptr<platform::OpenFolder> root) : root_(std::move(root)) {}
  // The folder that holds an item, and the item's name in it.
  struct Holder {
    std::unique_ptr<platform::OpenFolder> folder;
    std::string name;
  };
  std::expected<Holder, std::error_code> holder(std::string_view path, bool make) const;

  std::shared_ptr<platform::OpenFolder> root_;
};

// Whether anything is at `path`, an item of a place's folder, looked at as the program itself reaches it.
bool place_item_there(platform::CloudFiles* cloud, const std::filesystem::path& path);

}  // namespace dovrik::computer::finder
