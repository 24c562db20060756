#pragma once
// Reading font files of the sfnt family (TrueType, OpenType with CFF outlines, collections): the names,
// the kind of outlines and the embedding class, from the few pieces of the file that hold them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dovrik::computer::fonts {

// Exactly `length` bytes from `offset`, or none.
using PieceReader = std::function<std::optional<std::string>(std::uint64_t offset, std::uint64_t length)>;

// The largest piece read from a file on disk.
inline constexpr std::uint64_t kLargestPiece = 64ull << 20;

// Keys: family, style, full, version, maker, copyright, licence, licence_url, kind, embedding.
using FontFacts = std::map<std::string, std::string>;

struct FontFile {
  std::string family;
  std::string style;  // empty when the font has none
  std::filesystem::path path;
  std::string whose;  // the owner word given with its folder
};

// A reader over bytes in memory; `bytes` must outlive it.
PieceReader read_font_memory(std::string_view bytes);
// A reader over a file open for reading; `file` must outlive it.
PieceReader read_font_bytes(std::istream& file);

// The font's facts; none when it is no usable font.
std::optional<FontFacts> read_font_file(const PieceReader& piece);
// The facts of a file on disk; none when it cannot be opened or is no usable font.
std::optional<FontFacts> read_font_path(const std::filesystem::path& path);

// .ttf, .otf or .ttc in any case.
bool is_font_file(const std::filesystem::path& path);

// The font files of each (folder, owner word), folders in the order given, each folder's files in byte
// order of their paths; what cannot be read is left out.
std::vector<FontFile> list_font_files(const std::vector<std::pair<std::filesystem::path, std::string>>& folders);

}  // namespace dovrik::computer::fonts
