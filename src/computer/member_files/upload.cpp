#include "computer/member_files/upload.h"

#include <fmt/format.h>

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

Refusal too_large(const std::string& name) {
  return Refusal(fmt::format("Nothing was sent: {} is larger than the 100 MB a workspace takes.", name));
}

Json digest_or_null(const Json& facts) {
  const Json* digest = base::member(facts, "sha256");
  return digest != nullptr ? *digest : Json(nullptr);
}

}  // namespace

std::expected<UploadSource, Refusal> upload_source(Computer& computer, std::string_view from) {
  Config settings = computer.config_snapshot();
  if (!settings.enabled) return std::unexpected(Refusal(kSwitchedOffSentence));
  auto file = resolve_member_path(computer, settings.folders, from, true);
  if (!file) return std::unexpected(file.error());
  std::string name = file->filename().string();
  std::error_code error;
  auto status = fs::status(*file, error);
  if (error) return std::unexpected(read_failed(error));
  if (!fs::is_regular_file(status))
    return std::unexpected(
        Refusal("Only a file is put in the workspace \u2014 a folder is not. Name the files in it."));
  std::uint64_t size = fs::file_size(*file, error);
  if (error) return std::unexpected(read_failed(error));
  if (size > kLargestUpload) return std::unexpected(too_large(name));
  return UploadSource{*file, std::move(name), file_facts(*file), {}};
}

std::expected<UploadSource, Refusal> read_upload(Computer& computer, std::string_view from) {
  auto source = upload_source(computer, from);
  if (!source) return source;
  auto bytes = read_file_bytes(source->path, kLargestUpload);
  if (!bytes) {
    // A file that grew past the limit since it was measured is still too large to send.
    if (bytes.error() == std::errc::file_too_large) return std::unexpected(too_large(source->name));
    return std::unexpected(read_failed(bytes.error()));
  }
  if (digest_or_null(file_facts(source->path)) != digest_or_null(source->facts))
    return std::unexpected(
        Refusal(fmt::format("Nothing was sent: {} changed while it was being read. Ask again.", source->name)));
  source->bytes = std::move(*bytes);
  return source;
}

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
