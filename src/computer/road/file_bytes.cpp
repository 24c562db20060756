#include "computer/road/file_bytes.h"

#include <cerrno>
#include <fstream>

#include "base/try.h"
#include "computer/road/answers.h"
#include "computer/road/member_paths.h"

namespace dovrik::computer::road {

std::expected<MemberBytes, std::error_code> read_member_bytes(const Computer& computer, const MemberPath& item,
                                                              std::uint64_t limit) {
  DOVRIK_TRY(open, open_member_file(computer, item));
  DOVRIK_TRY(info, (*open)->info());
  if (info->size > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  MemberBytes out;
  out.facts = file_facts(**open);
  DOVRIK_TRY(bytes, platform::read_whole(**open, limit));
  out.bytes = std::move(*bytes);
  return out;
}

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                            std::uint64_t limit) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (error) return std::unexpected(error);
  if (!std::filesystem::is_regular_file(status))
    return std::unexpected(std::make_error_code(std::filesystem::is_directory(status)
                                                    ? std::errc::is_a_directory
                                                    : std::errc::operation_not_supported));
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
  std::string bytes;
  char chunk[1 << 16];
  while (in) {
    in.read(chunk, sizeof chunk);
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    if (bytes.size() + static_cast<std::uint64_t>(got) > limit)
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  if (in.bad()) return std::unexpected(std::error_code(EIO, std::generic_category()));
  return bytes;
}

std::optional<std::string> facts_digest(const base::Json& facts) {
  if (const base::Json* digest = base::member(facts, "sha256"); digest != nullptr && digest->is_string())
    return digest->get<std::string>();
  return std::nullopt;
}

}  // namespace dovrik::computer::road
