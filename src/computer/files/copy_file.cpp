/*
 * Copies a file by way of a sibling of its destination: the source's facts are taken, its bytes
 * are poured into the sibling, the sibling's facts are compared with the first ones, and only then
 * is it placed under the final name. The order matters, since a copy that fails the comparison
 * never appears at the destination.
 */
#include "computer/files/copy_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "computer/acts/answers.h"
#include "computer/files/sibling_file.h"

namespace dovrik::computer::files {
namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// An error code of zero would read as success, so a failure that left errno unset is reported as
// EIO.
std::error_code read_error() { return {errno != 0 ? errno : EIO, std::generic_category()}; }

std::error_code pour(const std::filesystem::path& from, platform::NewFile& into) {
  // Cleared so that read_error does not report a value left by an earlier call.
  errno = 0;
  std::unique_ptr<std::FILE, FileClose> in(std::fopen(from.c_str(), "rb"));
  if (!in) return read_error();
  std::vector<char> buffer(1 << 16);
  for (;;) {
    std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (n > 0)
      if (auto error = into.write(std::string_view(buffer.data(), n))) return error;
    // fread gives less than it was asked for only at the end of the file or on an error, and
    // ferror tells the two apart.
    if (n < buffer.size()) {
      if (std::ferror(in.get())) return read_error();
      break;
    }
  }
  return into.flush();
}

// Both digests equal, or, for files too large to hash, neither digest and equal sizes.
bool arrived_whole(const base::Json& before, const base::Json& after) {
  if (!before.is_object() || !after.is_object()) return false;
  const auto& a = before["sha256"];
  const auto& b = after["sha256"];
  // A digest on one side alone compares unequal, so the copy counts as not whole.
  if (a.is_string() || b.is_string()) return a == b;
  return before["bytes"] == after["bytes"];
}

}  // namespace

std::expected<CopiedFile, CopyFailure> copy_file_new(platform::FileWrites& writes, const std::filesystem::path& from,
                                                     const std::filesystem::path& to) {
  // A pipe or a device would be read without end.
  std::error_code status_error;
  auto status = std::filesystem::status(from, status_error);
  if (!status_error && !std::filesystem::is_regular_file(status))
    return std::unexpected(
        CopyFailure{CopyFailure::failed, std::make_error_code(std::errc::operation_not_supported).message()});
  CopiedFile out;
  out.before = acts::file_facts(from);
  SiblingWrite sibling(writes, to);
  auto file = sibling.create(from);
  if (!file) return std::unexpected(CopyFailure{CopyFailure::failed, file.error().message()});
  if (auto error = pour(from, **file)) return std::unexpected(CopyFailure{CopyFailure::failed, error.message()});
  out.after = acts::file_facts(sibling.sibling());
  if (!arrived_whole(out.before, out.after)) return std::unexpected(CopyFailure{CopyFailure::not_whole, {}});
  if (auto error = sibling.place_as_new()) {
    // The destination may have been taken while the copy was being made; that gets its own kind,
    // so callers can word it apart from other failures.
    if (error == std::errc::file_exists) return std::unexpected(CopyFailure{CopyFailure::exists, {}});
    return std::unexpected(CopyFailure{CopyFailure::failed, error.message()});
  }
  return out;
}

}  // namespace dovrik::computer::files
