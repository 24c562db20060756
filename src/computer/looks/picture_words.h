#pragma once
// The words in a picture, recognised on this computer and laid out line by line in reading order.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "computer/road/answers.h"
#include "computer/looks/looks.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::looks {

using road::Json;
using road::Refusal;

// The most characters of words one answer gives.
inline constexpr std::size_t kMostWordCharacters = 100'000;

struct RecognisedWords {
  Json pieces = Json::array();  // {t, x, y, w, h, dx, dy}: boxes as fractions, y measured up from the bottom
  std::vector<std::string> missing_languages;
};

// The most pixels a picture is recognised at; a larger one is shrunk to it, keeping its shape. A page scanned at
// 600 dpi is read at about 400, still well above what the recogniser needs, and its work stays a few hundred MB.
inline constexpr std::uint64_t kMostRecognisedPixels = 16'000'000;

// The size a picture is recognised at: within `longest_side` and kMostRecognisedPixels, its shape kept.
PixelSize recognised_size(PixelSize picture, std::uint32_t longest_side);

// Fails with the recogniser's text, "not a picture" when the file is not one, or "too large" for a picture over
// platform::kMostPicturePixels.
std::expected<RecognisedWords, Refusal> recognise_text(const Computer& computer, const std::filesystem::path& path);

// The rows of text, top to bottom, each read along the text's direction.
std::vector<std::string> lay_out_words(const Json& pieces);

struct PictureWords {
  std::vector<std::string> rows;
  std::string languages_note;  // begins with a space when there is one
};
std::expected<PictureWords, Refusal> words_in_picture(const Computer& computer, const std::filesystem::path& path,
                                                      std::string_view name);

// The answer of ComputerReadFile of a picture taken for it, or the refusal.
std::expected<Json, Refusal> read_picture_words(Computer& computer, const LookedFile& file);

// Recordings are not heard on this computer.
Refusal recording_not_heard(const std::filesystem::path& path);

}  // namespace dovrik::computer::looks
