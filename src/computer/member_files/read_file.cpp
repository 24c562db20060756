#include "computer/member_files/read_file.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/road/held_facts.h"
#include "computer/road/ledger.h"
#include "computer/road/member_paths.h"
#include "computer/computer.h"

namespace dovrik::computer::member_files {
namespace {

// Four bytes past one read tell whether the file goes on and whether a character was cut at the end.
constexpr std::size_t kTaken = kReadBytes + 4;
constexpr std::size_t kCutCharacter = 3;

Refusal could_not_read(std::error_code error) { return Refusal(fmt::format("Could not read it: {}", error.message())); }

// The start of the file, from its own descriptor after the bytes `kept` already read from it; never more than the
// size the descriptor gave, except for files that tell no size (the system's own counters), which are read up to
// one read's worth.
std::expected<std::string, Refusal> take_start(const platform::OpenFile& file, std::string_view kept) {
  auto info = file.info();
  if (!info) return std::unexpected(could_not_read(info.error()));
  std::size_t limit = info->size > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(info->size, kTaken)) : kTaken;
  std::string bytes(limit, '\0');
  std::size_t at = std::min(kept.size(), limit);
  kept.copy(bytes.data(), at);
  while (at < limit) {
    auto n = file.read_at(at, std::span<char>(bytes.data() + at, limit - at));
    if (!n) return std::unexpected(could_not_read(n.error()));
    if (*n == 0) break;
    at += *n;
  }
  bytes.resize(at);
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

std::expected<Json, Refusal> read_text(const platform::OpenFile& file, std::string_view path, std::string_view name,
                                       std::string_view kept) {
  if (file_kind(path) == "zip")
    return noted(fmt::format(
        "{0} is an archive: List it as a folder ({0}/), Read an entry by its path in it, and Copy it \u2014 or an "
        "entry \u2014 to a folder to unpack it.",
        name));
  DOVRIK_TRY(bytes, take_start(file, kept));
  if (bytes->find('\0') != std::string::npos) return no_words(name);
  bool longer = bytes->size() > kReadBytes;
  std::string_view shown = std::string_view(*bytes).substr(0, kReadBytes);
  std::size_t valid = base::valid_utf8_prefix(shown);
  if (valid == shown.size()) return text_of(std::string(shown), longer);
  if (longer && shown.size() - valid <= kCutCharacter) return text_of(std::string(shown.substr(0, valid)), true);
  return no_words(name);
}

std::expected<Json, Refusal> read_text_file(Computer& computer, const std::vector<std::string>& folders,
                                            std::string_view path) {
  DOVRIK_TRY(item, resolve_member_item(computer, folders, path, true));
  const std::filesystem::path* file = &item->path;
  std::string name = file->filename().string();
  auto open = open_member_file(computer, *item);
  if (!open) return std::unexpected(could_not_read(open.error()));
  // The digest's pass keeps the start, so the text is not read a second time.
  std::string start;
  HeldFacts held = held_file_facts(**open, computer.clock().wall_now(), [&](std::string_view piece) {
    if (start.size() < kTaken) start.append(piece.substr(0, kTaken - start.size()));
  });
  DOVRIK_TRY(read, read_text(**open, file->native(), name, start));
  Json answer = Json::object();
  answer["success"] = true;
  answer["receipt"] = fmt::format("Read {}.", name);
  for (auto& item : read->items()) answer[item.key()] = std::move(item.value());
  // A file that changed while it was read was not seen as it now is, so the read does not let it be replaced.
  if (held.held_still) note_file_seen(computer, file->native(), held.facts);
  set_witness(answer, Json::array({change_record(computer.display_path(file->native()), std::move(held.facts),
                                                 nullptr)}));
  return answer;
}

}  // namespace dovrik::computer::member_files
