#pragma once
// The desktop's own index (Tracker 3's file miner), read in a module of its own with its library, which the
// program loads at the first find.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/search_index.h"

namespace dovrik::platform::host {

// Asks the miner on the bus at `address`; false when it could not be asked (no miner there, a failure, or no
// answer within `limit`), and then `out` holds nothing.
bool tracker_rows(const std::string& address, const IndexQuery& query, std::size_t top,
                  std::chrono::milliseconds limit, std::vector<std::filesystem::path>* out);

inline constexpr const char* kIndexModuleEntry = "dovrik_tracker_rows";
inline constexpr const char* kIndexModuleFile = "dovrik-index.so";
using IndexModuleEntry = bool (*)(const std::string& address, const IndexQuery& query, std::size_t top,
                                  std::chrono::milliseconds limit, std::vector<std::filesystem::path>* out);

// Without the module, a bus or the miner, every query finds nothing, and the find walks the folders instead.
class TrackerSearchIndex final : public SearchIndex {
 public:
  // `bus_address`: the session bus (none: the one this session names).
  explicit TrackerSearchIndex(std::optional<std::string> bus_address = std::nullopt);
  std::vector<std::filesystem::path> rows(const IndexQuery& query, std::size_t top,
                                          std::chrono::milliseconds limit) const override;

 private:
  std::optional<std::string> bus_address_;
};

}  // namespace dovrik::platform::host
