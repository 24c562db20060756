#include "computer/files/replace_file.h"

#include <fmt/format.h>

#include "computer/files/sibling_file.h"

namespace dovrik::computer::files {
namespace {

std::error_code fill(SiblingWrite& sibling, const platform::OpenFile* like, std::string_view bytes,
                     Readers readers = Readers::as_before) {
  auto file = sibling.create(readers == Readers::owner_only ? nullptr : like);
  if (!file) return file.error();
  if (readers == Readers::owner_only)
    if (std::error_code error = (*file)->keep_private()) return error;
  return (*file)->write(bytes);
}

std::string could_not_write(const std::error_code& error) {
  return fmt::format("Could not write it: {}", error.message());
}

std::error_code replace_in(platform::OpenFolder& folder, std::string_view name, std::string_view bytes,
                           const platform::OpenFile* like, SiblingRecords* records,
                           Readers readers = Readers::as_before) {
  SiblingWrite sibling(folder, std::string(name), records);
  std::error_code error = fill(sibling, like, bytes, readers);
  return error ? error : sibling.replace_target();
}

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
  return replace_sentence(name, replace_in(folder, name, bytes, like, records));
}

std::error_code replace_file(platform::FileWrites& writes, const std::filesystem::path& path,
                             std::string_view bytes, Readers readers) {
  auto folder = open_holder(writes, path);
  if (!folder) return folder.error();
  const std::string name = path.filename().string();
  auto like = (*folder)->open_file(name);
  return replace_in(**folder, name, bytes, like ? like->get() : nullptr, nullptr, readers);
}

std::expected<void, NewFileError> write_new_file(platform::OpenFolder& folder, std::string_view name,
                                                 std::string_view bytes, SiblingRecords* records) {
  SiblingWrite sibling(folder, std::string(name), records);
  std::error_code error = fill(sibling, nullptr, bytes);
  if (error) return std::unexpected(NewFileError{false, could_not_write(error)});
  error = sibling.place_as_new();
  if (!error) return {};
  if (error == std::errc::file_exists) return std::unexpected(NewFileError{true, {}});
  return std::unexpected(NewFileError{false, could_not_write(error)});
}

}  // namespace dovrik::computer::files
