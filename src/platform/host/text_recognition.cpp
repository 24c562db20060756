/*
 * Turns a picture into lines of text with their boxes, using the Tesseract models that fit the
 * user's languages. The environment gives language tags; the constructor maps them to models,
 * joins the installed ones into one string and sets aside the tags it cannot serve. Each
 * recognition then builds an engine of its own from that string and changes no member, so nothing
 * of one picture carries over to the next. When no model was chosen, every recognition is refused.
 */
#include "platform/host/text_recognition.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>

#include "base/refusal.h"

namespace dovrik::platform::host {
namespace {

// The model name of a language tag's primary language; empty when none is known.
std::string model_of(const std::string& tag) {
  static const std::map<std::string, std::string> models = {
      {"en", "eng"}, {"de", "deu"}, {"fr", "fra"}, {"es", "spa"}, {"it", "ita"}, {"pt", "por"}, {"nl", "nld"},
      {"sv", "swe"}, {"da", "dan"}, {"nb", "nor"}, {"no", "nor"}, {"fi", "fin"}, {"pl", "pol"}, {"cs", "ces"},
      {"sk", "slk"}, {"hu", "hun"}, {"ro", "ron"}, {"ru", "rus"}, {"uk", "ukr"}, {"el", "ell"}, {"tr", "tur"},
      {"ja", "jpn"}, {"ko", "kor"}, {"ar", "ara"}, {"he", "heb"}, {"hi", "hin"}, {"th", "tha"}, {"vi", "vie"}};
  // "de-AT" gives "de"; a tag without a hyphen is taken whole, since substr accepts npos.
  std::string primary = tag.substr(0, tag.find('-'));
  // Chinese has a model for each script, so the rest of the tag counts too: "zh-TW" gives chi_tra
  // and "zh-CN" gives chi_sim.
  if (primary == "zh") return tag.find("TW") != std::string::npos || tag.find("Hant") != std::string::npos ? "chi_tra" : "chi_sim";
  auto it = models.find(primary);
  return it == models.end() ? std::string() : it->second;
}

// Runs for an engine whose Init failed as well, so the early returns need no cleanup of their own.
struct EndApi {
  void operator()(tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
  }
};
using Api = std::unique_ptr<tesseract::TessBaseAPI, EndApi>;

// The library's OpenMP team belongs to the thread that calls it and outlives the call, spinning beside the next
// one, so every pool worker that asked would keep a team of its own. While one lives, the calling thread's
// parallel regions run on that thread alone and no team is made; its own setting comes back after.
class OnTheCallingThreadOnly {
 public:
  OnTheCallingThreadOnly() : levels_(omp_get_max_active_levels()) { omp_set_max_active_levels(0); }
  ~OnTheCallingThreadOnly() { omp_set_max_active_levels(levels_); }
  OnTheCallingThreadOnly(const OnTheCallingThreadOnly&) = delete;
  OnTheCallingThreadOnly& operator=(const OnTheCallingThreadOnly&) = delete;

 private:
  int levels_;
};

std::vector<std::string> installed_models() {
  Api api(new tesseract::TessBaseAPI());
  std::vector<std::string> out;
  // With an empty list the constructor finds no model installed and counts every tag as missing.
  if (api->Init(nullptr, nullptr) != 0) return out;  // the default model, only to list the others
  api->GetAvailableLanguagesAsVector(&out);
  return out;
}

}  // namespace

std::vector<std::string> user_languages_from_environment() {
  std::vector<std::string> tags;
  auto add = [&](std::string_view locale) {
    // The encoding and modifier are cut off before the comparison, so "C.UTF-8" is skipped like
    // "C", and "de_DE.UTF-8" ends as "de-DE".
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return;
    std::string tag(locale);
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  };
  // LANGUAGE is a list in order of preference: "de_AT:en" gives "de-AT", then "en". An empty item
  // between two colons is dropped by `add`.
  if (const char* language = std::getenv("LANGUAGE")) {
    std::string_view rest(language);
    while (!rest.empty()) {
      auto colon = rest.find(':');
      add(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  // Asked when LANGUAGE gave no tag, which includes a LANGUAGE that holds nothing but "C".
  if (tags.empty())
    if (const char* lang = std::getenv("LANG")) add(lang);
  if (tags.empty()) tags.push_back("en-US");
  return tags;
}

TesseractRecognition::TesseractRecognition(std::vector<std::string> user_languages) {
  const std::vector<std::string> installed = installed_models();
  std::vector<std::string> chosen;
  for (const auto& tag : user_languages) {
    std::string model = model_of(tag);
    if (model.empty() || std::find(installed.begin(), installed.end(), model) == installed.end()) {
      missing_.push_back(tag);
      continue;
    }
    // Two tags may share a model: "en-US", "en-GB" and "de" give "eng+deu", in the user's order.
    if (std::find(chosen.begin(), chosen.end(), model) == chosen.end()) chosen.push_back(model);
  }
  for (const auto& model : chosen) models_ += (models_.empty() ? "" : "+") + model;
}

std::expected<Recognition, base::Refusal> TesseractRecognition::recognise(const Image& picture) const {
  if (models_.empty()) return std::unexpected(base::Refusal("this PC has no text recognition for its languages"));
  // The engine is told below to read width * 4 bytes for every row, so a shorter buffer would be
  // read past its end. The cast makes the product a std::size_t from its first factor.
  if (picture.channels != 4 || picture.pixels.size() < static_cast<std::size_t>(picture.width) * picture.height * 4)
    return std::unexpected(base::Refusal("the picture has no pixels"));
  // Made before the engine and so destroyed after it: the limit still holds while the engine is
  // ended.
  const OnTheCallingThreadOnly one_thread;
  Api api(new tesseract::TessBaseAPI());
  if (api->Init(nullptr, models_.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
    return std::unexpected(base::Refusal("the text recognition could not start"));
  api->SetVariable("debug_file", "/dev/null");
  api->SetPageSegMode(tesseract::PSM_AUTO);
  api->SetImage(picture.pixels.data(), static_cast<int>(picture.width), static_cast<int>(picture.height), 4,
                static_cast<int>(picture.width * 4));
  // Must follow SetImage, as it applies to the image already set; raw pixels carry no resolution
  // of their own.
  api->SetSourceResolution(96);
  if (api->Recognize(nullptr) != 0) return std::unexpected(base::Refusal("the words could not be recognised"));

  Recognition out;
  std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
  // No iterator means no result to walk, which is a success with no lines.
  if (!it) return out;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    // In a do-while, `continue` goes on to the condition, so a skipped line still moves the
    // iterator forward.
    if (!text) continue;
    std::string line(text.get());
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    int left = 0, top = 0, right = 0, bottom = 0;
    if (line.empty() || !it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
    out.lines.push_back({std::move(line), static_cast<double>(left), static_cast<double>(top),
                         static_cast<double>(right), static_cast<double>(bottom)});
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return out;
}

}  // namespace dovrik::platform::host
