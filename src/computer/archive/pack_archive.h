#pragma once
// Packing a file or a folder of the granted folders into a new ZIP archive (ComputerCopy to a name of the kind
// "zip").
#include <chrono>
#include <cstdint>
#include <optional>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "computer/road/answers.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::archive {

using road::Json;
using road::Refusal;

struct PackLimits {
  std::uint64_t items = 10'000;  // the packed folder and every folder and file in it
  std::uint64_t bytes = 2'147'483'648;
};

// The ZIP date and time (two-second steps) of a time in UTC; 1980-01-01 00:00:00 for what a ZIP time cannot
// hold. The date in the high 16 bits, the time in the low.
std::uint32_t zip_time(const std::optional<std::chrono::system_clock::time_point>& time);

// The whole packing branch of the copy act: the act's answer, or its refusal. Hidden items, "__MACOSX", links
// and ~/AppData are left out; the archive is made new and never replaces anything; a failed pack leaves
// nothing.
std::expected<Json, Refusal> pack_archive(Computer& computer, const std::vector<std::string>& folders,
                                          std::string_view from, std::string_view to,
                                          const PackLimits& limits = {});

}  // namespace dovrik::computer::archive
