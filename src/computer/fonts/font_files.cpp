/*
 * Pulls a font's names, outline kind and embedding class out of sfnt data by asking for small
 * pieces at known offsets. read_font_file does the parsing through a PieceReader, so the same code
 * serves bytes in memory and an open stream; it builds the table directory, then hands the naming
 * table's offset to read_names. list_font_files collects the font files of each folder and runs
 * read_font_path on them. Truncated data shows up as an empty optional, because both readers
 * refuse a range they cannot fill completely.
 */
#include "computer/fonts/font_files.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>

#include "base/text.h"
#include "computer/road/member_paths.h"

namespace dovrik::computer::fonts {
namespace {

namespace fs = std::filesystem;

// Makes no range check: `b` must hold at least `at` + 2 bytes, which callers ensure by asking the
// reader for an exact length. The unsigned casts keep bytes of 0x80 and above from sign-extending.
std::uint16_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]));
}
std::uint32_t be32(std::string_view b, std::size_t at) {
  return (std::uint32_t{be16(b, at)} << 16) | be16(b, at + 2);
}

struct TableEntry {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// Name id → fact key.
std::optional<std::string_view> name_key(std::uint16_t id) {
  // Two ids can lead to one key: 1 and 16 both give the family, 2 and 17 both give the style.
  // read_names settles which of them is kept.
  switch (id) {
    case 0: return "copyright";
    case 1: return "family";
    case 2: return "style";
    case 4: return "full";
    case 5: return "version";
    case 8: return "maker";
    case 13: return "licence";
    case 14: return "licence_url";
    case 16: return "family";
    case 17: return "style";
    default: return std::nullopt;
  }
}


// Big-endian UTF-16, strictly: an odd length or an unpaired surrogate gives none.
std::optional<std::string> decode_utf16be(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t unit = be16(bytes, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return std::nullopt;
      char32_t low = be16(bytes, i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // A surrogate pair joins into one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600. The extra step of `i` below skips the low half just used.
      base::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      base::append_utf8(out, unit);
    }
  }
  return out;
}

std::string decode_latin1(std::string_view bytes) {
  std::string out;
  for (char c : bytes) base::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

// Reads the naming table into `facts`; false when the table itself is damaged.
bool read_names(const PieceReader& piece, std::uint32_t table, FontFacts& facts) {
  auto head = piece(table, 6);
  if (!head) return false;
  // The count comes from the file, so it is capped at 512 records, which bounds the next read to
  // 6144 bytes.
  std::uint16_t count = std::min<std::uint16_t>(be16(*head, 2), 512);
  std::uint64_t storage = std::uint64_t{table} + be16(*head, 4);
  auto records = piece(std::uint64_t{table} + 6, std::uint64_t{count} * 12);
  if (!records) return false;
  std::map<std::string_view, std::pair<int, std::string>> kept;
  for (std::size_t r = 0; r < count; ++r) {
    std::string_view rec = std::string_view(*records).substr(r * 12, 12);
    std::uint16_t platform = be16(rec, 0), encoding = be16(rec, 2), id = be16(rec, 6);
    auto key = name_key(id);
    if (!key) continue;
    // Platforms 0 and 3 are decoded as UTF-16 and platform 1 with encoding 0 as Latin-1; records
    // in other encodings are passed over. A record that cannot be read or decoded is skipped
    // without failing the table.
    if (platform != 0 && platform != 3 && !(platform == 1 && encoding == 0)) continue;
    auto raw = piece(storage + be16(rec, 10), be16(rec, 8));
    if (!raw) continue;
    std::optional<std::string> text = platform == 1 ? std::optional(decode_latin1(*raw)) : decode_utf16be(*raw);
    if (!text) continue;
    std::string trimmed(base::trim_white_space(*text));
    if (trimmed.empty()) continue;
    // Ids 16 and 17 weigh more than the platform: id 16 on platform 0 ranks 2 and beats id 1 on
    // platform 3, which ranks 1. Between equal ranks the earlier record stays, since replacing
    // needs a strictly higher one.
    int rank = (id == 16 || id == 17 ? 2 : 0) + (platform == 3 ? 1 : 0);
    auto it = kept.find(*key);
    if (it == kept.end()) kept.emplace(*key, std::pair(rank, std::move(trimmed)));
    else if (rank > it->second.first) it->second = {rank, std::move(trimmed)};
  }
  for (auto& [key, value] : kept) facts[std::string(key)] = std::move(value.second);
  return true;
}

// The strictest bit is tested first, so 0x0006 gives "restricted"; with none of the three bits set
// the font counts as installable.
std::string embedding_of(std::uint16_t fs_type) {
  if (fs_type & 0x0002) return "restricted";
  if (fs_type & 0x0004) return "preview and print";
  if (fs_type & 0x0008) return "editable";
  return "installable";
}

}  // namespace

PieceReader read_font_memory(std::string_view bytes) {
  return [bytes](std::uint64_t offset, std::uint64_t length) -> std::optional<std::string> {
    // Compares by subtraction because `offset + length` could wrap. With 100 bytes, offset 90 and
    // length 20, 20 > 10 gives none.
    if (offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
    return std::string(bytes.substr(offset, length));
  };
}

PieceReader read_font_bytes(std::istream& file) {
  return [&file](std::uint64_t offset, std::uint64_t length) -> std::optional<std::string> {
    if (length > kLargestPiece) return std::nullopt;
    if (length == 0) return std::string();
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max())) return std::nullopt;
    // An earlier short read leaves the stream in a failed state, and without this every later seek
    // would fail too.
    file.clear();
    if (!file.seekg(static_cast<std::streamoff>(offset), std::ios::beg)) return std::nullopt;
    std::string out(length, '\0');
    file.read(out.data(), static_cast<std::streamsize>(length));
    if (static_cast<std::uint64_t>(file.gcount()) != length) return std::nullopt;
    return out;
  };
}

std::optional<FontFacts> read_font_file(const PieceReader& piece) {
  auto header = piece(0, 16);
  if (!header) return std::nullopt;
  std::string tag = header->substr(0, 4);
  std::uint64_t font = 0;
  if (tag == "ttcf") {
    // In a collection, the offset of the first font stands at byte 12, so the facts describe that
    // font alone. Table offsets still count from the start of the file.
    font = be32(*header, 12);
    auto version = piece(font, 4);
    if (!version) return std::nullopt;
    tag = *version;
  }
  if (tag != std::string("\0\1\0\0", 4) && tag != "OTTO" && tag != "true") return std::nullopt;
  auto offsets = piece(font, 12);
  if (!offsets) return std::nullopt;
  std::uint16_t tables = be16(*offsets, 4);
  if (tables < 1 || tables > 64) return std::nullopt;
  auto records = piece(font + 12, std::uint64_t{tables} * 16);
  if (!records) return std::nullopt;
  std::map<std::string, TableEntry> directory;
  for (std::size_t i = 0; i < tables; ++i)
    directory[records->substr(i * 16, 4)] = TableEntry{be32(*records, i * 16 + 8), be32(*records, i * 16 + 12)};

  FontFacts facts;
  facts["kind"] = tag == "OTTO" || directory.contains("CFF ") ? "OpenType (CFF)" : "TrueType";
  if (auto name = directory.find("name"); name != directory.end())
    if (!read_names(piece, name->second.offset, facts)) return std::nullopt;
  if (auto os2 = directory.find("OS/2"); os2 != directory.end())
    if (auto fs_type = piece(std::uint64_t{os2->second.offset} + 8, 2)) facts["embedding"] = embedding_of(be16(*fs_type, 0));
  // The family is the one name a font must have; callers index it without checking. A missing
  // style, version or embedding class is tolerated.
  if (!facts.contains("family")) return std::nullopt;
  return facts;
}

std::optional<FontFacts> read_font_path(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return read_font_file(read_font_bytes(file));
}

bool is_font_file(const fs::path& path) {
  std::string kind = road::file_kind(path.string());
  return kind == "ttf" || kind == "otf" || kind == "ttc";
}

std::vector<FontFile> list_font_files(const std::vector<std::pair<fs::path, std::string>>& folders) {
  std::vector<FontFile> out;
  for (const auto& [folder, whose] : folders) {
    std::vector<fs::path> paths;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // A folder that cannot be opened, such as one not yet created, adds nothing and does not stop
    // the others.
    if (error) continue;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      if (is_font_file(it->path())) paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
      auto facts = read_font_path(path);
      if (!facts) continue;
      out.push_back(FontFile{(*facts)["family"], facts->contains("style") ? (*facts)["style"] : std::string(), path, whose});
    }
  }
  return out;
}

}  // namespace dovrik::computer::fonts
