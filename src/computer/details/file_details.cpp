#include "computer/details/file_details.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/road/member_paths.h"
#include "computer/road/gates.h"
#include "computer/computer.h"

namespace dovrik::computer::details {
namespace {

constexpr std::size_t kMostTags = 64;
constexpr std::size_t kLongestTag = 255;
constexpr std::size_t kLongestComment = 1000;

// Unicode scalar values in valid UTF-8: every byte that does not continue a character starts one.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string joined_or_none(const std::vector<std::string>& list) {
  if (list.empty()) return "none";
  std::string out;
  for (const auto& item : list) out += (out.empty() ? "" : ", ") + item;
  return out;
}

std::string quoted_or_none(const std::optional<std::string>& text) {
  if (!text || text->empty()) return "none";
  return fmt::format("\u201C{}\u201D", *text);
}

std::optional<std::string> url_value(const std::optional<std::string>& raw) {
  if (!raw || !base::is_valid_utf8(*raw)) return std::nullopt;
  std::string_view value = base::trim_white_space(*raw);
  if (value.empty() || value == "about:internet") return std::nullopt;
  return std::string(value);
}

constexpr std::string_view kNotAnObject = "{tags: [names], comment: text}";

}  // namespace

std::vector<std::string> read_came_from(const std::optional<platform::OriginMark>& mark) {
  std::vector<std::string> out;
  if (!mark) return out;
  if (auto host = url_value(mark->host_url)) out.push_back(std::move(*host));
  if (auto referrer = url_value(mark->referrer_url)) out.push_back(std::move(*referrer));
  return out;
}

std::optional<std::string> camera_text(const std::optional<std::string>& maker, const std::optional<std::string>& model) {
  if (!maker && !model) return std::nullopt;
  if (!maker) return model;
  if (!model) return maker;
  if (base::lower_full(*model).starts_with(base::lower_full(*maker))) return model;
  return fmt::format("{} {}", *maker, *model);
}

std::optional<std::string> place_text(const std::optional<double>& latitude, const std::optional<double>& longitude) {
  if (!latitude || !longitude) return std::nullopt;
  if (*latitude == 0 && *longitude == 0) return std::nullopt;
  if (!std::isfinite(*latitude) || !std::isfinite(*longitude)) return std::nullopt;
  return fmt::format("{:.5f}, {:.5f}", *latitude, *longitude);
}

std::optional<Json> read_details(const platform::FileDetails& details, const platform::OpenFile& file,
                                 std::string_view path) {
  Json out = Json::object();
  std::vector<std::string> tags = details.read_tags(file);
  if (!tags.empty()) out["tags"] = tags;
  if (auto comment = details.read_property_text(file, "System.Comment")) out["comment"] = *comment;
  std::vector<std::string> came_from = read_came_from(details.read_zone_identifier(file));
  if (!came_from.empty()) out["came_from"] = came_from;
  if (road::is_picture_kind(road::file_kind(path))) {
    platform::PhotoFacts photo = details.read_photo_details(file);
    if (photo.taken) out["taken"] = *photo.taken;
    if (auto camera = camera_text(photo.maker, photo.model)) out["camera"] = *camera;
    if (auto place = place_text(photo.latitude, photo.longitude)) out["place"] = *place;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<std::string> clean_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& tag : tags) {
    std::string_view trimmed = base::trim_white_space(tag);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::optional<std::vector<std::string>> text_list(const Json& array) {
  if (!array.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : array) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<Json, Refusal> set_details(Computer& computer, const std::vector<std::string>& folders,
                                         std::string_view path, const Json& set) {
  DOVRIK_TRY(item, road::resolve_member_item(computer, folders, path, true));
  const std::string name = base::utf8_lossy(item->path.filename().native());
  if (!set.is_object())
    return std::unexpected(
        Refusal(fmt::format("Nothing was changed: `set` at a file on their computer is {}.", kNotAnObject)));
  for (const auto& entry : set.items())
    if (entry.key() != "tags" && entry.key() != "comment")
      return std::unexpected(
          Refusal(fmt::format("Nothing was changed: `set` at a file on their computer takes {}; {} is not one.",
                              "tags and comment", entry.key())));

  std::optional<std::string> comment;
  if (auto it = set.find("comment"); it != set.end()) {
    if (!it->is_string())
      return std::unexpected(Refusal("Nothing was changed: comment is text, like \"Sent to the printer\"."));
    std::string_view trimmed = base::trim_white_space(it->get_ref<const std::string&>());
    if (characters(trimmed) > kLongestComment)
      return std::unexpected(
          Refusal(fmt::format("Nothing was changed: a comment is at most {} characters.", kLongestComment)));
    comment = std::string(trimmed);
  }
  std::optional<std::vector<std::string>> tags;
  if (auto it = set.find("tags"); it != set.end()) {
    std::optional<std::vector<std::string>> given;
    if (it->is_string()) given = std::vector<std::string>{it->get<std::string>()};
    else given = text_list(*it);
    if (!given)
      return std::unexpected(Refusal("Nothing was changed: tags is a list of names, like [\"Red\", \"Clients\"]."));
    std::vector<std::string> kept;
    for (auto& tag : clean_tags(*given)) {
      bool again = std::any_of(kept.begin(), kept.end(),
                               [&](const std::string& k) { return base::equal_ignoring_ascii_case(k, tag); });
      if (!again) kept.push_back(std::move(tag));
    }
    bool bad = kept.size() > kMostTags || std::any_of(kept.begin(), kept.end(), [](const std::string& tag) {
      return tag.find_first_of("\n\r") != std::string::npos || characters(tag) > kLongestTag;
    });
    if (bad)
      return std::unexpected(Refusal(
          fmt::format("Nothing was changed: a file takes at most {} tags, each a name on one line.", kMostTags)));
    tags = std::move(kept);
  }
  if (!tags && !comment)
    return std::unexpected(
        Refusal(fmt::format("Nothing was changed: `set` at a file on their computer is {}.", kNotAnObject)));

  auto file = road::open_member_file(computer, *item);
  if (!file) return std::unexpected(Refusal(fmt::format("Could not read it: {}", file.error().message())));
  if (!computer.platform().details) return std::unexpected(road::Refusal("no_means", road::kNotReachedSentence));
  platform::FileDetails& details = *computer.platform().details;
  Json before = road::file_facts(**file);
  const std::vector<std::string> old_tags = details.read_tags(**file);
  const std::optional<std::string> old_comment = details.read_property_text(**file, "System.Comment");

  if (auto error = details.write_details(**file, tags, comment)) {
    std::string what = tags && comment ? "tags and comment" : tags ? "tags" : "comment";
    return std::unexpected(
        Refusal(fmt::format("Nothing was changed: {} would not set {}'s {} ({}).", "Windows", name, what, *error)));
  }
  Json after = road::file_facts(**file);

  std::vector<std::string> changes;
  if (tags) changes.push_back(fmt::format("its tags are {} (they were {})", joined_or_none(*tags), joined_or_none(old_tags)));
  if (comment)
    changes.push_back(fmt::format("its comment is {} (it was {})", quoted_or_none(comment), quoted_or_none(old_comment)));
  std::string listed;
  for (const auto& change : changes) listed += (listed.empty() ? "" : "; ") + change;
  Json answer =
      road::done_answer(fmt::format("On their computer, {}: {}. {}", name, listed, "Its contents did not change."),
                        road::act_record("edited", name, true));
  Json witness = Json::array();
  if (!before.is_null())
    witness.push_back(
        road::change_record(computer.display_path(item->path.native()), std::move(before), std::move(after)));
  road::set_witness(answer, std::move(witness));
  return answer;
}

Json attach_file_details(Computer& computer, const Json& arguments, Json answer) {
  if (!arguments.is_object() || !answer.is_object() || !computer.platform().details)
    return answer;
  auto text = [&](const char* key) {
    auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string()) return std::string();
    return std::string(base::trim_white_space(it->get_ref<const std::string&>()));
  };
  if (!text("part").empty()) return answer;
  if (auto success = answer.find("success"); success == answer.end() || *success != true) return answer;
  // A path inside an archive does not resolve, so an entry's read gets no details.
  auto item = road::resolve_member_item(computer, computer.config_snapshot().folders, text("path"), true);
  if (!item) return answer;
  auto file = road::open_member_file(computer, *item);
  if (!file) return answer;
  auto details = read_details(*computer.platform().details, **file, item->path.native());
  if (!details) return answer;

  Json out = Json::object();
  if (answer.contains("success")) out["success"] = answer["success"];
  if (answer.contains("receipt")) out["receipt"] = answer["receipt"];
  out["details"] = std::move(*details);
  for (auto& entry : answer.items())
    if (entry.key() != "success" && entry.key() != "receipt") out[entry.key()] = std::move(entry.value());
  return out;
}

}  // namespace dovrik::computer::details
