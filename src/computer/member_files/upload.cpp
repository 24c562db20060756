/*
 * Reads a member's file whole for the workspace and words the answer once the server has replied.
 * read_upload checks the switch, resolves the path beneath the granted folders, reads the bytes
 * once and compares their digest with the facts taken at the read. The UploadSource it gives
 * carries the bytes to be sent, and its path, name and facts later serve upload_done_answer.
 */
#include "computer/member_files/upload.h"

#include <fmt/format.h>

#include "base/digest.h"
#include "base/try.h"
#include "computer/road/file_bytes.h"
#include "computer/road/member_paths.h"
#include "computer/road/gates.h"
#include "computer/computer.h"

namespace dovrik::computer::member_files {
namespace {

namespace fs = std::filesystem;

Refusal read_failed(const std::error_code& error) {
  return Refusal(fmt::format("Could not read it: {}", error.message()));
}

// The limit is kLargestUpload, 104,857,600 bytes, which is 100 × 1024 × 1024.
Refusal too_large(const std::string& name) {
  return Refusal(fmt::format("Nothing was sent: {} is larger than the 100 MB a workspace takes.", name));
}

// Null when the facts hold no digest. Null never equals the hex text it is compared with, so a
// read without a digest is refused rather than sent.
Json digest_or_null(const Json& facts) {
  const Json* digest = base::member(facts, "sha256");
  return digest != nullptr ? *digest : Json(nullptr);
}

}  // namespace

std::expected<UploadSource, Refusal> read_upload(Computer& computer, std::string_view from) {
  // One snapshot serves both the switch and the folders, so a change of settings midway cannot mix
  // the two.
  Config settings = computer.config_snapshot();
  if (!settings.enabled) return std::unexpected(Refusal(kSwitchedOffSentence));
  DOVRIK_TRY(item, resolve_member_item(computer, settings.folders, from, true));
  std::string name = item->path.filename().string();
  // Read once, beneath its grant: what the workspace is sent is what was checked, and a pipe is never waited on.
  auto read = read_member_bytes(computer, *item, kLargestUpload);
  if (!read) {
    if (read.error() == std::errc::is_a_directory)
      return std::unexpected(
          Refusal("Only a file is put in the workspace \u2014 a folder is not. Name the files in it."));
    if (read.error() == std::errc::operation_not_supported)
      return std::unexpected(Refusal(
          fmt::format("Nothing was sent: {} is not a plain file (a pipe or a device), so it is not read.", name)));
    if (read.error() == std::errc::file_too_large) return std::unexpected(too_large(name));
    return std::unexpected(read_failed(read.error()));
  }
  // The digest is worked out again from the bytes in hand. If the file was written to during the
  // read, the two differ and nothing is sent.
  if (digest_or_null(read->facts) != Json(base::sha256_hex(read->bytes)))
    return std::unexpected(
        Refusal(fmt::format("Nothing was sent: {} changed while it was being read. Ask again.", name)));
  return UploadSource{item->path, std::move(name), std::move(read->facts), std::move(read->bytes)};
}

// Only the path, name and facts of the source are used, so its bytes may be gone by now. A reply
// without "shown" is worded as "the workspace".
Json upload_done_answer(const Computer& computer, const UploadSource& source, const Json& server_answer) {
  std::string where = base::text_member(server_answer, "shown").value_or("the workspace");
  Json answer = done_answer(fmt::format("Put a copy of {} in the workspace at {}. The file on their computer is as it was.",
                                        source.name, where),
                            act_record("uploaded", source.name, true));
  if (auto path = base::text_member(server_answer, "path")) answer["path"] = *path;
  set_witness(answer, Json::array({change_record(computer.display_path(source.path.native()), source.facts, nullptr)}));
  return answer;
}

}  // namespace dovrik::computer::member_files
