#include "computer/road/file_bytes.h"

#include "computer/road/answers.h"
#include "computer/road/member_paths.h"
#include "base/try.h"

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

std::optional<std::string> facts_digest(const base::Json& facts) {
  if (const base::Json* digest = base::member(facts, "sha256"); digest != nullptr && digest->is_string())
    return digest->get<std::string>();
  return std::nullopt;
}

}  // namespace dovrik::computer::road
