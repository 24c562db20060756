#pragma once
// The copy of a whole folder tree to a new place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::files {

// Copies the folder `source`, breadth-first, to `destination`, where nothing may be yet. Hidden entries,
// ~/AppData, links and anything but plain files and folders are left out; no file is copied over anything,
// and each file is put in place only when it arrived whole. Gives the number of files copied, or the sentence
// of the failure, at which the copy stops with what was copied before kept.
std::expected<std::uint64_t, std::string> copy_item(Computer& computer, const std::filesystem::path& source,
                                                    const std::filesystem::path& destination);

}  // namespace dovrik::computer::files
