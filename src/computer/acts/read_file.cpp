/*
 * Reads the start of a file and answers with its text, or with a note when the content is not
 * text. The path is resolved first; then the bytes are taken in one bounded read, checked for zero
 * bytes and valid UTF-8, and copied into the answer. File facts taken before and after the read
 * decide whether the ledger may count the file as seen.
 */
#include "computer/acts/read_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "base/text.h"
#include "computer/acts/ledger.h"
#include "computer/acts/member_paths.h"
#include "computer/computer.h"

namespace dovrik::computer::acts {
namespace {

// Four bytes past one read tell whether the file goes on and whether a character was cut at the end.
constexpr std::size_t kTaken = kReadBytes + 4;
// A UTF-8 character has at most four bytes, so a cut through one leaves at most three of them
// behind.
constexpr std::size_t kCutCharacter = 3;

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::expected<std::string, std::string> take_start(const std::filesystem::path& path) {
  auto failed = [] {
    std::error_code error(errno != 0 ? errno : EIO, std::generic_category());
    return std::unexpected(fmt::format("Could not read it: {}", error.message()));
  };
  // A pipe or a device would be waited on without end; a folder fails below with the system's own text.
  std::error_code status_error;
  auto status = std::filesystem::status(path, status_error);
  if (!status_error && !std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status))
    return std::unexpected(fmt::format("Could not read it: {}",
                                       std::make_error_code(std::errc::operation_not_supported).message()));
  // Cleared so that failed() reports an error of this open or read and not an older one; if it is
  // still zero there, EIO stands in.
  errno = 0;
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) return failed();
  std::string bytes(kTaken, '\0');
  std::size_t n = std::fread(bytes.data(), 1, kTaken, file.get());
  if (n < kTaken && std::ferror(file.get())) return failed();
  // The unused tail is filled with zero bytes. Left in place, it would make every short file look
  // binary to the zero-byte test in read_text.
  bytes.resize(n);
  return bytes;
}

Json noted(std::string sentence) {
  Json out = Json::object();
  out["note"] = std::move(sentence);
  return out;
}

Json no_words(std::string_view name) {
  return noted(fmt::format(
      "{} holds no words dovrik can read. If an app on this computer opens it, open it there (ComputerOpen) and "
      "AppSee shows you that app's window.",
      name));
}

Json text_of(std::string text, bool cut) {
  Json out = Json::object();
  out["text"] = std::move(text);
  if (cut) out["note"] = "Only the start of the file is shown: it is longer than one read holds.";
  return out;
}

}  // namespace

std::expected<Json, std::string> read_text(const std::filesystem::path& path, std::string_view name) {
  if (file_kind(path.native()) == "zip")
    return noted(fmt::format(
        "{0} is an archive: List it as a folder ({0}/), Read an entry by its path in it, and Copy it \u2014 or an "
        "entry \u2014 to a folder to unpack it.",
        name));
  auto bytes = take_start(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->find('\0') != std::string::npos) return no_words(name);
  bool longer = bytes->size() > kReadBytes;
  std::string_view shown = std::string_view(*bytes).substr(0, kReadBytes);
  std::size_t valid = base::valid_utf8_prefix(shown);
  if (valid == shown.size()) return text_of(std::string(shown), longer);
  // Only a longer file may end in a broken character, since the cut itself can cause it. If the
  // limit falls after two bytes of a three-byte character, valid is two below the shown size and
  // those two bytes are dropped. The same tail at a file's real end means it is not UTF-8 text.
  if (longer && shown.size() - valid <= kCutCharacter) return text_of(std::string(shown.substr(0, valid)), true);
  return no_words(name);
}

std::expected<Json, StatusText> read_text_file(Computer& computer, const std::vector<std::string>& folders,
                                               std::string_view path) {
  auto file = resolve_member_path(computer, folders, path, true);
  if (!file) return std::unexpected(file.error());
  std::string name = file->filename().string();
  Json before = file_facts(*file);
  auto read = read_text(*file, name);
  if (!read) return std::unexpected(read.error());
  Json answer = Json::object();
  answer["success"] = true;
  answer["receipt"] = fmt::format("Read {}.", name);
  // Brings over the text or note, whichever read_text gave, beside the success and receipt set
  // above.
  for (auto& item : read->items()) answer[item.key()] = std::move(item.value());
  Json after = file_facts(*file);
  // A file that changed while it was read was not seen as it now is, so the read does not let it be replaced.
  if (after == before) note_file_seen(computer, file->native(), after);
  set_witness(answer, Json::array({change_record(computer.display_path(file->native()), after, nullptr)}));
  return answer;
}

}  // namespace dovrik::computer::acts
