#pragma once
// The copy of a whole folder tree to a new place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "platform/file_writes.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::member_files {

// Copies the open folder `source`, breadth-first, to the entry `name` of `into`, where nothing may be yet.
// Every folder is read through its own descriptor opened beneath `source`, no link followed. Hidden entries,
// ~/AppData, links and anything but plain files and folders are left out; no file is copied over anything. The tree
// is made in a hidden folder that takes its name once every file in it arrived whole and is on the disk. Gives the
// number of files copied, or the sentence of the failure, at which the copy stops with what was copied before kept.
std::expected<std::uint64_t, base::Refusal> copy_item(Computer& computer, const platform::OpenFolder& source,
                                                      platform::OpenFolder& into, std::string_view name,
                                                      std::stop_token stop = {});

// The same for folders named by their paths.
std::expected<std::uint64_t, base::Refusal> copy_item(Computer& computer, const std::filesystem::path& source,
                                                      const std::filesystem::path& destination);

}  // namespace dovrik::computer::member_files
