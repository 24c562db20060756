/*
 * Answers what fonts are installed, and supplies the folder list and family matching that
 * installing and removing also use. font_read lists the files of both fonts folders afresh on each
 * call, then either groups them by family or, when a font is named, reports that family's files.
 * It changes nothing on the computer. The member's folder comes before the system's, and code that
 * takes the first match relies on that order.
 */
#include <map>

#include <fmt/format.h>

#include "base/text.h"
#include "computer/road/answers.h"
#include "computer/computer.h"
#include "computer/fonts/font_acts.h"
#include "platform/fonts_folder.h"

namespace dovrik::computer::fonts {
namespace {

namespace fs = std::filesystem;

Json font_file_json(const Computer& computer, const FontFile& file) {
  Json out = Json::object();
  out["file"] = computer.display_path(file.path.string());
  out["style"] = file.style;
  out["whose"] = file.whose;
  return out;
}

struct FontFamily {
  std::vector<std::string> styles;
  std::string whose;
};

}  // namespace

std::optional<fs::path> user_fonts_folder(const Computer& computer) {
  const auto& fonts = computer.platform().fonts;
  if (!fonts) return std::nullopt;
  // The service's own answer comes first; the folder under the home folder is used when it has
  // none.
  if (auto mine = fonts->user_fonts()) return mine;
  return computer.home_folder() / ".local" / "share" / "fonts";
}

FontFolders fonts_folder(const Computer& computer) {
  FontFolders out;
  const auto& fonts = computer.platform().fonts;
  if (!fonts) return out;
  // Dereferencing is sound because user_fonts_folder gives none only without a fonts service,
  // which has just been ruled out.
  out.emplace_back(*user_fonts_folder(computer), std::string(kYours));
  out.emplace_back(fonts->system_fonts(), std::string(kTheSystems));
  return out;
}

// The pointers lead into `files`, so that vector must outlive the result and must not be changed
// meanwhile.
std::vector<const FontFile*> files_of_family(const std::vector<FontFile>& files, std::string_view name) {
  std::vector<const FontFile*> out;
  for (const FontFile& file : files)
    if (base::equal_ignoring_ascii_case(file.family, name)) out.push_back(&file);
  return out;
}

Json font_read(const Computer& computer, const Json& arguments) {
  std::string asked;
  // Arguments that are no object, or a missing or blank "font", leave `asked` empty and so ask for
  // the whole list.
  if (arguments.is_object())
    if (auto font = base::text_member(arguments, "font")) asked = std::string(base::trim_white_space(*font));
  std::vector<FontFile> files = list_font_files(fonts_folder(computer));

  if (asked.empty()) {
    std::map<std::string, FontFamily> families;
    for (const FontFile& file : files) {
      // Only the first file of a family sets the owner here. Families are keyed by exact spelling,
      // unlike the lookup by name, which ignores ASCII case.
      auto [it, added] = families.try_emplace(file.family, FontFamily{{}, file.whose});
      FontFamily& group = it->second;
      if (!file.style.empty() && std::find(group.styles.begin(), group.styles.end(), file.style) == group.styles.end())
        group.styles.push_back(file.style);
      // One file of the member's is enough to make the family theirs, even when the system has it
      // too.
      if (file.whose == kYours) group.whose = kYours;
    }
    std::size_t yours = 0;
    Json list = Json::array();
    for (const auto& [family, group] : families) {
      if (group.whose == kYours) ++yours;
      Json one = Json::object();
      one["family"] = family;
      one["styles"] = group.styles;
      one["whose"] = group.whose;
      list.push_back(std::move(one));
    }
    Json answer = road::done_answer(
        fmt::format("{} font families installed: {} yours, {} every user's or the system's.", families.size(), yours,
                    families.size() - yours),
        road::act_record("look", "the fonts on this computer", false));
    answer["fonts"] = std::move(list);
    return answer;
  }

  auto found = files_of_family(files, asked);
  // Not finding the font is a done answer with `installed` false, not a refusal.
  if (found.empty()) {
    Json answer =
        road::done_answer(fmt::format("{} is not installed here.", asked), road::act_record("read", asked, false));
    answer["installed"] = false;
    return answer;
  }
  // The member's own copy, if there is one, comes first and so decides the spelling and the owner
  // shown.
  const FontFile& first = *found.front();
  Json answer =
      road::done_answer(fmt::format("{} is installed: {} file(s), {}.", first.family, found.size(), first.whose),
                        road::act_record("read", first.family, false));
  answer["installed"] = true;
  answer["font"] = first.family;
  Json list = Json::array();
  for (const FontFile* file : found) list.push_back(font_file_json(computer, *file));
  answer["files"] = std::move(list);
  return answer;
}

}  // namespace dovrik::computer::fonts
