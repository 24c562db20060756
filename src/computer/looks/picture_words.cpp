/*
 * Reads the words in a picture with the platform's text recogniser and answers with them line by
 * line. recognise_text measures, decodes and recognises the picture and gives pieces placed in
 * fractions of its size; lay_out_words turns those pieces into rows in reading order;
 * words_in_picture words the refusals and the note on missing languages; read_picture_words builds
 * the final answer. Short error sentences from recognise_text act as codes that words_in_picture
 * compares, so the two must change together.
 */
#include "computer/looks/picture_words.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"

#include "base/try.h"
#include "computer/road/ledger.h"
#include "computer/archive/zip_archive.h"
#include "computer/computer.h"
#include "computer/looks/pixels.h"
#include "computer/looks/roads.h"
#include "platform/pictures.h"
#include "platform/text_recognition.h"

namespace dovrik::computer::looks {
namespace {

// A missing key or a value that is not a number counts as 0, so an incomplete piece is still
// placed.
double number_at(const Json& piece, const char* key) {
  auto it = piece.find(key);
  return it != piece.end() && it->is_number() ? it->get<double>() : 0.0;
}

// A piece in the text's own axes: `along` grows in the reading direction, `across` grows towards
// earlier lines, and `size` is the piece's thickness across the line.
struct Placed {
  std::string text;
  double along = 0, across = 0, size = 0;
};

// The first characters of a UTF-8 text, counted as code points.
std::pair<std::string, bool> first_characters(const std::string& text, std::size_t most) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The cut therefore falls
    // on the first byte of a character and never splits one: "né!" with most 2 gives "né" and
    // true, while a text of exactly `most` characters comes back whole with false.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == most) return {text.substr(0, i), true};
    ++count;
  }
  return {text, false};
}

}  // namespace

// Only ever shrinks, keeping the proportions apart from rounding down. With a longest side of
// 2000, 4000 by 3000 gets scale 0.5 and becomes 2000 by 1500, provided that is within the pixel
// limit.
PixelSize recognised_size(PixelSize picture, std::uint32_t longest_side) {
  const std::uint32_t longest = std::max(picture.width, picture.height);
  const double pixels = static_cast<double>(picture.width) * picture.height;
  double scale = 1.0;
  if (longest > longest_side) scale = static_cast<double>(longest_side) / longest;
  // This scale replaces the first one instead of multiplying it, because it is worked out from the
  // original pixel count. It is the smaller of the two whenever the test holds, so both limits are
  // kept.
  if (pixels * scale * scale > static_cast<double>(kMostRecognisedPixels))
    scale = std::sqrt(static_cast<double>(kMostRecognisedPixels) / pixels);
  auto scaled = [&](std::uint32_t n) { return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(n * scale)); };
  return scale >= 1.0 ? picture : PixelSize{scaled(picture.width), scaled(picture.height)};
}

std::expected<RecognisedWords, Refusal> recognise_text(const Computer& computer, const std::filesystem::path& path) {
  const auto& pictures = computer.platform().pictures;
  const auto& recogniser = computer.platform().text_recognition;
  if (!pictures || !recogniser) return std::unexpected(Refusal("no text recognition is on this computer"));
  // Its size comes from its header; it is shrunk to what the recogniser takes while it is decoded, never held
  // whole first: a small file can hold a picture of gigabytes.
  auto size = pictures->measure(path);
  if (!size) return std::unexpected(Refusal("not a picture"));
  // Widened to 64 bits before multiplying, since two 32-bit sides can overflow 32 bits. Both
  // checks on the product come before any decoding.
  const std::uint64_t pixels = static_cast<std::uint64_t>(size->width) * size->height;
  if (pixels == 0) return std::unexpected(Refusal("not a picture"));
  if (pixels > platform::kMostPicturePixels) return std::unexpected(Refusal("too large"));
  const PixelSize target = recognised_size({size->width, size->height}, recogniser->max_image_dimension());
  const std::uint32_t width = target.width, height = target.height;
  auto image = width == size->width && height == size->height ? pictures->decode(path)
                                                              : pictures->decode_resized(path, width, height);
  if (!image) return std::unexpected(Refusal("not a picture"));
  DOVRIK_TRY(seen, recogniser->recognise(*image));

  // Degrees to radians; a picture for which the recogniser gives no angle counts as level.
  const double radians = seen->angle_degrees.value_or(0.0) * 0.017453292519943295;
  RecognisedWords out;
  for (const auto& line : seen->lines) {
    Json piece = Json::object();
    piece["t"] = line.text;
    // Positions become fractions of the image that was recognised, so they hold for the full-size
    // picture too. The y axis is flipped to run upwards from the bottom: in a height of 1000, a
    // line from 100 to 140 gets y = 0.86 and h = 0.04. dy is negated for the same flip.
    piece["x"] = line.left / width;
    piece["y"] = 1.0 - line.bottom / height;
    piece["w"] = (line.right - line.left) / width;
    piece["h"] = (line.bottom - line.top) / height;
    piece["dx"] = std::cos(radians);
    piece["dy"] = -std::sin(radians);
    out.pieces.push_back(std::move(piece));
  }
  out.missing_languages = recogniser->languages_without_recognition();
  return out;
}

// Finds the common direction of the text, turns each piece's centre into that direction, groups
// the pieces into rows and joins each row from its start to its end. Input that is not an array
// gives no rows; entries that are not objects, or have no text left after trimming, are skipped.
std::vector<std::string> lay_out_words(const Json& pieces) {
  double sum_dx = 0, sum_dy = 0;
  if (pieces.is_array())
    for (const auto& piece : pieces) {
      if (!piece.is_object()) continue;
      sum_dx += number_at(piece, "dx");
      sum_dy += number_at(piece, "dy");
    }
  // Summing direction vectors averages the angles without trouble at the wrap from 180 to -180
  // degrees. Pieces without a direction add nothing, and if the sums are zero the text is taken as
  // level.
  const double angle = sum_dx == 0 && sum_dy == 0 ? 0.0 : std::atan2(sum_dy, sum_dx);
  const double c = std::cos(angle), s = std::sin(angle);

  std::vector<Placed> placed;
  if (pieces.is_array())
    for (const auto& piece : pieces) {
      if (!piece.is_object()) continue;
      auto t = piece.find("t");
      if (t == piece.end() || !t->is_string()) continue;
      std::string text(base::trim_white_space(t->get_ref<const std::string&>()));
      if (text.empty()) continue;
      const double x = number_at(piece, "x"), y = number_at(piece, "y"), w = number_at(piece, "w"),
                   h = number_at(piece, "h");
      const double cx = x + w / 2, cy = y + h / 2;
      // For level text this leaves along = cx and across = cy. For text running down the page (c =
      // 0, s = -1) along is -cy and across is cx, so lines further right come first, and the box's
      // width is then the line's thickness.
      placed.push_back({std::move(text), cx * c + cy * s, cy * c - cx * s, std::abs(c) >= std::abs(s) ? h : w});
    }
  // The y axis points up, so descending order puts the top line first. The grouping below compares
  // with the last row only and relies on this order.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.across > b.across; });

  std::vector<std::vector<Placed>> rows;
  for (auto& piece : placed) {
    if (!rows.empty()) {
      const Placed& first = rows.back().front();
      double a = piece.size, b = first.size;
      if (std::isnan(a)) a = b;
      if (std::isnan(b)) b = a;
      // A piece joins the row when it lies within half the smaller thickness of the row's first
      // piece. With the first at 0.88 and size 0.04, a piece at 0.87 of size 0.03 joins (0.015 >
      // 0.01), but one at 0.86 starts a new row. Comparing with the first piece, not the latest,
      // stops a row from drifting downwards. If both sizes are NaN the test fails and a new row
      // starts.
      if (std::min(a, b) / 2 > std::abs(piece.across - first.across)) {
        rows.back().push_back(std::move(piece));
        continue;
      }
    }
    rows.push_back({std::move(piece)});
  }
  std::vector<std::string> out;
  for (auto& row : rows) {
    // Pieces arrive in order of height, not of reading, so each row is sorted again along the
    // line.
    std::stable_sort(row.begin(), row.end(), [](const Placed& a, const Placed& b) { return a.along < b.along; });
    std::string line;
    for (const auto& piece : row) {
      if (!line.empty()) line += "  ";
      line += piece.text;
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::expected<PictureWords, Refusal> words_in_picture(const Computer& computer, const std::filesystem::path& path,
                                                      std::string_view name) {
  auto words = recognise_text(computer, path);
  if (!words) {
    // These two sentences must match the ones recognise_text returns, letter for letter; any other
    // is quoted in the general refusal.
    if (words.error().sentence == "not a picture")
      return std::unexpected(Refusal(fmt::format("Nothing was read: {} could not be opened as a picture.", name)));
    if (words.error().sentence == "too large")
      return std::unexpected(Refusal(fmt::format(
          "Nothing was read: {} is a picture of more than {} million pixels, too large to read its words here.", name,
          platform::kMostPicturePixels / 1'000'000)));
    return std::unexpected(Refusal(
        fmt::format("Nothing was read: Windows could not read the words in {} ({}).", name, words.error().sentence)));
  }
  PictureWords out;
  out.rows = lay_out_words(words->pieces);
  if (!words->missing_languages.empty())
    out.languages_note = fmt::format(
        " This PC has no text recognition for {} \u2014 added in Windows' Settings \u2192 Time & language \u2192 "
        "Language, as that language's optical character recognition \u2014 so words in it are not read.",
        fmt::join(words->missing_languages, ", "));
  return out;
}

std::expected<Json, Refusal> read_picture_words(Computer& computer, const LookedFile& file) {
  if (!computer.platform().pictures || !computer.platform().text_recognition) return std::unexpected(not_reached());
  const std::string name = archive::file_name_text(file.path);
  const Json& facts = file.facts;
  // Null facts stand for a folder here, and this is settled before the copy is opened.
  if (facts.is_null()) return std::unexpected(Refusal(fmt::format("{} is a folder, not a picture.", name)));
  DOVRIK_TRY(words, words_in_picture(computer, file.copy, name));

  Json answer = Json::object();
  answer["success"] = true;
  if (!words->rows.empty()) {
    std::string text;
    for (const auto& row : words->rows) {
      if (!text.empty()) text += '\n';
      text += row;
    }
    // The line breaks between rows count towards the limit as well.
    auto [shown, cut] = first_characters(text, kMostWordCharacters);
    answer["receipt"] = fmt::format("Read the words in {}, recognised on this {}.", name, "PC");
    answer["content"] = std::move(shown);
    answer["note"] = fmt::format(
        "The words in the picture, line by line as they are read, recognised on this {0} \u2014 none of it left the "
        "{0}. Recognised words can hold a mistake. How it looks (its layout, what it shows) is seen: See it.{1}",
        "PC", words->languages_note);
    if (cut) {
      answer["truncated"] = true;
      answer["message"] = fmt::format("Showing the first {} characters of its words.", kMostWordCharacters);
    }
  } else {
    // A picture without words is still a success, and the note points to See instead.
    answer["receipt"] = fmt::format("Read {}: it has no words in it.", name);
    answer["note"] = fmt::format("{} has no words in it \u2014 See it to know what it shows.{}", name, words->languages_note);
  }
  // Reached with or without words, but not after a refusal: only a picture that was really read is
  // noted as seen and witnessed.
  road::note_file_seen(computer, file.path.string(), facts);
  Json witness = Json::array();
  witness.push_back(road::change_record(computer.display_path(file.path.string()), facts, nullptr));
  road::set_witness(answer, std::move(witness));
  return answer;
}

// Only words the refusal; the recording is not opened, and its path serves for the name alone.
Refusal recording_not_heard(const std::filesystem::path& path) {
  return road::Refusal(
      "no_means", fmt::format("Nothing was read: on a Windows computer the words of a recording are not heard yet ({}).",
                              archive::file_name_text(path)));
}

}  // namespace dovrik::computer::looks
