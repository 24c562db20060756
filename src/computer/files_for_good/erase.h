#pragma once
// ComputerErase: what would go is measured and described, and only the member's sign-off of that very
// state lets the deletion happen.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "computer/road/answers.h"
#include "platform/file_info.h"
#include "platform/file_writes.h"

namespace dovrik::computer {
class Computer;
struct Services;
}

namespace dovrik::computer::files_for_good {

// The measuring runs at every delivery of the act, so it is bounded.
struct MeasureBounds {
  std::uint64_t files = 200'000;
  std::chrono::seconds time{10};
};

struct EraseMeasure {
  std::string kind;  // "file", "link" or "folder"
  std::uint64_t files = 0;
  bool cut_short = false;  // a bound stopped the count before the whole folder was seen
  std::uint64_t bytes = 0;
  std::string fingerprint;  // SHA-256 standing for the state of what was counted
};

// `info` is the target's own attributes, links not followed; a folder is read through `folder`, opened at
// the target (none for a file or a link).
EraseMeasure measure_for_erase(base::Clock& clock, const platform::FileInfo& info, const platform::OpenFolder* folder,
                               const MeasureBounds& bounds = {});

// "0 MB" … "1000 MB" (rounded up), then "1.0 GB" and up.
std::string size_text(std::uint64_t bytes);

// The document the member signs off, as compact JSON, and its id.
std::string draw_erase(const EraseMeasure& measure, std::string_view name, std::string_view shown);
std::string erase_doc_id(const EraseMeasure& measure);

// The body of ComputerErase: done, held for the member's sign-off, or refused. `signoff` is the one
// beside the act's arguments.
std::expected<base::Json, road::Refusal> erase_for_good(Computer& computer, const Services& services,
                                                        const base::Json& arguments, const base::Json* signoff,
                                                        const std::vector<std::string>& folders,
                                                        std::string_view path_text);

}  // namespace dovrik::computer::files_for_good
