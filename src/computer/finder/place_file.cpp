/*
 * Reads and writes the JSON file that holds a place's PlaceFile, and reads the Listed records that
 * known_from_listed turns into Known ones. Records may come as objects or as arrays in a fixed
 * field order; both forms go through the same per-field functions. Reading is strict about types
 * but ignores unknown keys, and the first error ends the whole read. load_place_file turns such an
 * error into an empty PlaceFile, while the other readers pass it to their caller.
 */
#include "computer/finder/place_file.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/files/replace_file.h"

namespace dovrik::computer::finder {
namespace {

using base::Json;

// The file's own layout nests three deep (file, items, record); the remaining room serves values
// under unknown keys, which are parsed before they are ignored.
constexpr int kPlaceFileDepth = 128;

template <class T>
using Read = std::expected<T, base::JsonError>;

base::JsonError wrong_type(std::string_view record, std::string_view key) {
  return {fmt::format("invalid type for `{}` in {}", key, record)};
}

Read<std::optional<std::string>> text_or_null(const Json& v, std::string_view record, std::string_view key) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  return std::unexpected(wrong_type(record, key));
}

Read<bool> flag(const Json& v, std::string_view record, std::string_view key) {
  if (v.is_boolean()) return v.get<bool>();
  return std::unexpected(wrong_type(record, key));
}

// Only whole numbers of zero or more; a fraction or a sign fails.
Read<std::uint64_t> unsigned_number(const Json& v, std::string_view record, std::string_view key) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A number held as signed is accepted when it is not negative: 5 passes in either form, while -1
  // and 2.0 end in the error.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::unexpected(wrong_type(record, key));
}

Read<std::optional<std::uint64_t>> unsigned_or_null(const Json& v, std::string_view record, std::string_view key) {
  if (v.is_null()) return std::nullopt;
  DOVRIK_TRY(n, unsigned_number(v, record, key));
  return *n;
}

constexpr std::string_view kListed = "struct Listed";
constexpr std::string_view kKnown = "struct Known";
constexpr std::string_view kKept = "struct Kept";
// The order here is the meaning of each position in the array form, so reordering changes how
// arrays are read. Counting from 0, position 4 is "size" in a Listed but "modified" in a Known.
constexpr std::array<std::string_view, 7> kListedKeys = {"id", "path", "folder", "bytes", "size", "modified", "home"};
constexpr std::array<std::string_view, 7> kKnownKeys = {"id", "folder", "bytes", "size", "modified", "home", "stale"};

// Applies one field of a Listed; false when the key is not one of its own.
Read<void> listed_field(Listed& out, bool& has_path, std::string_view key, const Json& v) {
  // The slot is written only after the read succeeded, so a failed field leaves it as it was.
  auto assign = [](auto& slot, auto read) -> Read<void> {
    DOVRIK_TRY_DO(read);
    slot = std::move(*read);
    return {};
  };
  if (key == "id") return assign(out.id, text_or_null(v, kListed, key));
  if (key == "path") {
    if (!v.is_string()) return std::unexpected(wrong_type(kListed, key));
    out.path = v.get<std::string>();
    // Set only after a string was stored; read_listed uses it to tell a missing path from an empty
    // one.
    has_path = true;
    return {};
  }
  if (key == "folder") return assign(out.folder, flag(v, kListed, key));
  if (key == "bytes") return assign(out.bytes, text_or_null(v, kListed, key));
  if (key == "size") return assign(out.size, unsigned_or_null(v, kListed, key));
  if (key == "modified") return assign(out.modified, text_or_null(v, kListed, key));
  if (key == "home") return assign(out.home, flag(v, kListed, key));
  // An unknown key counts as success, so records with additional fields can still be read.
  return {};
}

Read<void> known_field(Known& out, std::string_view key, const Json& v) {
  auto assign = [](auto& slot, auto read) -> Read<void> {
    DOVRIK_TRY_DO(read);
    slot = std::move(*read);
    return {};
  };
  if (key == "id") return assign(out.id, text_or_null(v, kKnown, key));
  if (key == "folder") return assign(out.folder, flag(v, kKnown, key));
  if (key == "bytes") return assign(out.bytes, text_or_null(v, kKnown, key));
  // Unlike the size of a Listed, this one must be a number: null is an error here.
  if (key == "size") return assign(out.size, unsigned_number(v, kKnown, key));
  if (key == "modified") return assign(out.modified, text_or_null(v, kKnown, key));
  if (key == "home") return assign(out.home, flag(v, kKnown, key));
  if (key == "stale") return assign(out.stale, flag(v, kKnown, key));
  return {};
}

Read<Known> read_known(const Json& value) {
  Known out;
  if (value.is_array()) {
    // Shorter arrays are accepted, and fields past the end keep their defaults: two elements set
    // only id and folder. A Listed array must have all seven.
    if (value.size() > kKnownKeys.size())
      return std::unexpected(
          base::JsonError{fmt::format("invalid length {}, expected {} with 7 elements", value.size(), kKnown)});
    for (std::size_t i = 0; i < value.size(); ++i) DOVRIK_TRY_DO(known_field(out, kKnownKeys[i], value[i]));
    return out;
  }
  if (!value.is_object()) return std::unexpected(base::JsonError{fmt::format("invalid type: expected {}", kKnown)});
  for (const auto& [key, v] : value.items()) DOVRIK_TRY_DO(known_field(out, key, v));
  return out;
}

Read<LeftPair> read_left_pair(const Json& value) {
  // Exactly two elements, each a whole number of zero or more; nothing is filled in for a shorter
  // pair.
  if (!value.is_array() || value.size() != 2)
    return std::unexpected(base::JsonError{"invalid left pair, expected 2 numbers"});
  LeftPair pair{};
  for (std::size_t i = 0; i < 2; ++i) {
    DOVRIK_TRY(n, unsigned_number(value[i], kKept, "left"));
    pair[i] = *n;
  }
  return pair;
}

// Takes one top-level field of the place file. The tag may be null, but items and left must be
// objects, and any other key is skipped.
Read<void> kept_field(PlaceFile& out, std::string_view key, const Json& v) {
  if (key == "tag") {
    DOVRIK_TRY(tag, text_or_null(v, kKept, key));
    out.tag = std::move(*tag);
  } else if (key == "items") {
    if (!v.is_object()) return std::unexpected(wrong_type(kKept, key));
    for (const auto& [path, item] : v.items()) {
      // One unreadable record fails the whole file rather than being dropped, so a loaded
      // PlaceFile is never a partial one.
      DOVRIK_TRY(known, read_known(item));
      out.items.insert_or_assign(path, std::move(*known));
    }
  } else if (key == "left") {
    if (!v.is_object()) return std::unexpected(wrong_type(kKept, key));
    for (const auto& [path, pair] : v.items()) {
      DOVRIK_TRY(read, read_left_pair(pair));
      out.left.insert_or_assign(path, *read);
    }
  }
  return {};
}

// A JSON string as the place file writes it: only what JSON demands is escaped, the rest stays UTF-8.
void put_text(std::string& out, std::string_view text) { out += base::to_compact(Json(std::string(text))); }

// An absent value writes nothing and leaves `first` alone, so the next field still knows whether
// it needs a comma. All fields of one object must share the same `first`.
void put_optional(std::string& out, std::string_view key, const std::optional<std::string>& value, bool& first) {
  if (!value) return;
  if (!first) out += ',';
  first = false;
  put_text(out, key);
  out += ':';
  put_text(out, *value);
}

void put_flag(std::string& out, std::string_view key, bool value, bool& first) {
  if (!first) out += ',';
  first = false;
  put_text(out, key);
  out += value ? ":true" : ":false";
}


}  // namespace

Read<Listed> read_listed(const Json& value) {
  Listed out;
  bool has_path = false;
  if (value.is_array()) {
    // With the length fixed at seven, position 1 is present and must be a string, so the array
    // form needs no separate check for a missing path.
    if (value.size() != kListedKeys.size())
      return std::unexpected(
          base::JsonError{fmt::format("invalid length {}, expected {} with 7 elements", value.size(), kListed)});
    for (std::size_t i = 0; i < value.size(); ++i) DOVRIK_TRY_DO(listed_field(out, has_path, kListedKeys[i], value[i]));
    return out;
  }
  if (!value.is_object()) return std::unexpected(base::JsonError{fmt::format("invalid type: expected {}", kListed)});
  for (const auto& [key, v] : value.items()) DOVRIK_TRY_DO(listed_field(out, has_path, key, v));
  if (!has_path) return std::unexpected(base::JsonError{"missing field `path`"});
  return out;
}

// A single bad entry fails the whole list, so the caller never takes a shortened list for a
// complete one.
Read<std::vector<Listed>> read_listed_list(const Json& value) {
  if (!value.is_array()) return std::unexpected(base::JsonError{"invalid type: expected a sequence"});
  std::vector<Listed> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    DOVRIK_TRY(listed, read_listed(item));
    out.push_back(std::move(*listed));
  }
  return out;
}

Known known_from_listed(const Listed& listed) {
  // The values follow the order of Known's members and must change with it. The path is left out
  // because a PlaceFile keys its items by path; an unknown size becomes 0, and the record starts
  // out not stale.
  return Known{listed.id, listed.folder, listed.bytes, listed.size.value_or(0), listed.modified, listed.home, false};
}

Read<PlaceFile> read_place_file(std::string_view text) {
  if (!base::is_valid_utf8(text)) return std::unexpected(base::JsonError{"not UTF-8 text"});
  DOVRIK_TRY(parsed, base::parse_json_strict(text, kPlaceFileDepth));
  PlaceFile out;
  const Json& value = *parsed;
  if (value.is_array()) {
    static constexpr std::array<std::string_view, 3> kOrder = {"tag", "items", "left"};
    // Fewer than three elements are accepted here as well; the parts left out stay empty.
    if (value.size() > kOrder.size())
      return std::unexpected(
          base::JsonError{fmt::format("invalid length {}, expected {} with 3 elements", value.size(), kKept)});
    for (std::size_t i = 0; i < value.size(); ++i) DOVRIK_TRY_DO(kept_field(out, kOrder[i], value[i]));
    return out;
  }
  if (!value.is_object()) return std::unexpected(base::JsonError{fmt::format("invalid type: expected {}", kKept)});
  for (const auto& [key, v] : value.items()) DOVRIK_TRY_DO(kept_field(out, key, v));
  return out;
}

// Builds the text by hand with a fixed key order, in a form that read_place_file accepts. An item
// with only a size of 5 becomes {"folder":false,"size":5,"home":false,"stale":false}: absent texts
// are omitted, whereas an absent tag is written as null.
std::string write_place_file(const PlaceFile& file) {
  std::string out = "{\"tag\":";
  if (file.tag) put_text(out, *file.tag);
  else out += "null";
  out += ",\"items\":{";
  bool first_item = true;
  for (const auto& [path, known] : file.items) {
    if (!first_item) out += ',';
    first_item = false;
    put_text(out, path);
    out += ":{";
    bool first = true;
    put_optional(out, "id", known.id, first);
    put_flag(out, "folder", known.folder, first);
    put_optional(out, "bytes", known.bytes, first);
    // The comma can be fixed because the folder flag before it is written every time; moving size
    // to the front would break the JSON.
    out += fmt::format(",\"size\":{}", known.size);
    put_optional(out, "modified", known.modified, first);
    put_flag(out, "home", known.home, first);
    put_flag(out, "stale", known.stale, first);
    out += '}';
  }
  out += "},\"left\":{";
  bool first_left = true;
  for (const auto& [path, pair] : file.left) {
    if (!first_left) out += ',';
    first_left = false;
    put_text(out, path);
    out += fmt::format(":[{},{}]", pair[0], pair[1]);
  }
  out += "}}";
  return out;
}

std::optional<std::filesystem::path> place_file_path(const std::filesystem::path& data_folder,
                                                     std::string_view workspace_id) {
  // A workspace id names the place file; one that could step out of the places folder names none.
  if (!base::is_plain_name(workspace_id)) return std::nullopt;
  // The id "ws1" gives places/ws1.json below the data folder.
  return data_folder / "places" / (std::string(workspace_id) + ".json");
}

// A file that cannot be opened and one that does not parse both give an empty PlaceFile, so the
// caller cannot tell a new place from a damaged file.
PlaceFile load_place_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  auto read = read_place_file(text);
  return read ? std::move(*read) : PlaceFile{};
}

bool save_place_file(platform::FileWrites& writes, const std::filesystem::path& path, const PlaceFile& file) {
  std::error_code ec;
  // On a first save the places folder may not exist yet; a folder already there is no error.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return false;
  // replace_file returns something only on failure, so the negation makes true mean saved.
  return !files::replace_file(writes, path, write_place_file(file));
}

}  // namespace dovrik::computer::finder
