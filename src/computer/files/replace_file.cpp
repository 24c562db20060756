/*
 * Writes whole files beneath a folder or at a path, either over an existing file or strictly as a
 * new one. Replacing goes through platform::replace_whole; a new file is filled as a sibling and
 * then placed. Some functions give system error codes and others sentences ready to be shown.
 */
#include "computer/files/replace_file.h"

#include <fmt/format.h>

#include "computer/files/sibling_file.h"

namespace dovrik::computer::files {
namespace {

// Only owner_only sets a mode, 0600, which is read and write for the owner alone; other values
// pass kAsBefore.
platform::Permissions permissions_of(Readers readers) {
  return readers == Readers::owner_only ? platform::Permissions(0600) : platform::kAsBefore;
}

std::string could_not_write(const std::error_code& error) {
  return fmt::format("Could not write it: {}", error.message());
}

// No error gives no sentence, so an empty result means success to the caller of
// replace_file_safely.
std::optional<std::string> replace_sentence(std::string_view name, const std::error_code& error) {
  if (!error) return std::nullopt;
  // The errors by which this system says another program holds the file.
  if (error == std::errc::text_file_busy || error == std::errc::device_or_resource_busy)
    return fmt::format(
        "Nothing was changed: {} is open in its app, which holds the file while it is open. Ask them to close it "
        "there, then make the change.",
        name);
  return could_not_write(error);
}

}  // namespace

std::optional<std::string> replace_file_safely(platform::OpenFolder& folder, std::string_view name,
                                               std::string_view bytes, const platform::OpenFile* like,
                                               SiblingRecords* records) {
  return replace_sentence(name, platform::replace_whole(folder, name, bytes, like, platform::kAsBefore, records));
}

std::error_code replace_file(platform::FileWrites& writes, const std::filesystem::path& path,
                             std::string_view bytes, Readers readers) {
  return platform::replace_whole(writes, path, bytes, permissions_of(readers));
}

std::expected<void, NewFileError> write_new_file(platform::OpenFolder& folder, std::string_view name,
                                                 std::string_view bytes, SiblingRecords* records) {
  SiblingWrite sibling(folder, std::string(name), records);
  // The bytes are complete in the sibling before it gets its name, so a failed write leaves no
  // partial file under `name`.
  std::error_code error = platform::fill_sibling(sibling, bytes, nullptr);
  if (error) return std::unexpected(NewFileError{false, could_not_write(error)});
  error = sibling.place_as_new();
  if (!error) return {};
  // A taken name is marked by the flag and carries no text, which leaves the wording to the
  // caller; other failures come with their sentence.
  if (error == std::errc::file_exists) return std::unexpected(NewFileError{true, {}});
  return std::unexpected(NewFileError{false, could_not_write(error)});
}

}  // namespace dovrik::computer::files
