#pragma once
// The facts of a file held open, taken while it is read for an answer.
#include <chrono>
#include <functional>
#include <string_view>

#include "base/json.h"
#include "platform/file_writes.h"

namespace dovrik::computer::road {

// The facts ({sha256, bytes, modified}) of a file held open, as it now is, and whether it held still while they
// were taken. One pass reads it, handing `piece` each stretch in order from the start. The descriptor's record
// vouches for a file that tells its size, was last written at least `kSettle` before `now` and keeps its size and
// write time through the pass; any other is read again and the two passes compared.
struct HeldFacts {
  base::Json facts;
  bool held_still = false;
};
inline constexpr std::chrono::seconds kSettle{2};
HeldFacts held_file_facts(const platform::OpenFile& file, std::chrono::system_clock::time_point now,
                          const std::function<void(std::string_view)>& piece = {});

}  // namespace dovrik::computer::road
