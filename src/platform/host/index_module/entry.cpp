// The module's entry; it is linked with the index reader and libtracker-sparql, apart from the program.
#include "platform/host/search_index.h"

extern "C" __attribute__((visibility("default"))) bool dovrik_tracker_rows(
    const std::string& address, const dovrik::platform::IndexQuery& query, std::size_t top,
    std::chrono::milliseconds limit, std::vector<std::filesystem::path>* out) {
  return dovrik::platform::host::tracker_rows(address, query, top, limit, out);
}
