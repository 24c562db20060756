/*
 * Passes file searches to a separately loaded index module, using the given bus address or else
 * the session's own. The module handle is static, so all instances share one load. A missing
 * address, a missing module and a failed query all give an empty list, just as no match does.
 */
#include "platform/host/search_index.h"

#include "platform/host/file_browser.h"
#include "platform/host/modules.h"

namespace dovrik::platform::host {

TrackerSearchIndex::TrackerSearchIndex(std::optional<std::string> bus_address)
    : bus_address_(std::move(bus_address)) {}

std::vector<std::filesystem::path> TrackerSearchIndex::rows(const IndexQuery& query, std::size_t top,
                                                            std::chrono::milliseconds limit) const {
  static const ModuleOnFirstUse<IndexModuleEntry> index(kIndexModuleFile, kIndexModuleEntry, "the search index module",
                                                        "finds walk the folders instead");
  std::optional<std::string> address = bus_address_ ? bus_address_ : session_bus_address();
  const auto& entry = index.get();
  std::vector<std::filesystem::path> out;
  if (!address || !entry || !(*entry)(*address, query, top, limit, &out)) return {};
  return out;
}

}  // namespace dovrik::platform::host
