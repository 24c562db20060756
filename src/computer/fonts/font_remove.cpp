/*
 * Removes every file of a family from the member's fonts folder by moving it to the Recycle Bin,
 * once a sign-off for the plan is accepted. font_remove first looks in the member's folder; a
 * family found only elsewhere, or nowhere, ends in an answer that nothing was removed. Each file
 * is then moved and unregistered in turn, so a removal can succeed in part, and the receipt gives
 * the count.
 */
#include <fmt/format.h>

#include "base/digest.h"
#include "base/text.h"
#include "computer/road/answers.h"
#include "computer/computer.h"
#include "computer/files_for_good/recycle_moves.h"
#include "computer/fonts/font_acts.h"
#include "computer/programs/signoff_docs.h"
#include "platform/fonts_folder.h"

namespace dovrik::computer::fonts {

namespace fs = std::filesystem;

Json font_remove(Computer& computer, signoffs::UsedSignoffIds& used, const fs::path& folder, const road::Act& act,
                 std::string_view text) {
  std::string asked(base::trim_white_space(text));
  if (asked.empty())
    return road::refusal_answer(road::Refusal("no_means", "Nothing was removed: name the font, as font:Name."));

  std::vector<FontFile> listed = list_font_files({{folder, std::string(kYours)}});
  // These pointers lead into `listed`, which must stay unchanged until the end.
  std::vector<const FontFile*> mine = files_of_family(listed, asked);
  if (mine.empty()) {
    FontFolders others;
    for (auto& pair : fonts_folder(computer))
      if (pair.first != folder) others.push_back(pair);
    std::vector<FontFile> theirs = list_font_files(others);
    auto found = files_of_family(theirs, asked);
    Json answer;
    if (!found.empty()) {
      const FontFile& file = *found.front();
      answer = road::done_answer(fmt::format("{} is {} ({}), which dovrik never removes, so nothing was removed.",
                                             file.family, file.whose, computer.display_path(file.path.string())),
                                 road::act_record("remove", file.family, false));
    } else {
      answer = road::done_answer(fmt::format("{} is not installed for the member here, so nothing was removed.", asked),
                                 road::act_record("remove", asked, false));
    }
    answer["installed"] = false;
    return answer;
  }

  programs::FontPlan plan;
  plan.family = mine.front()->family;
  std::uint64_t total = 0;
  std::vector<std::string> names;
  for (const FontFile* file : mine) {
    std::error_code error;
    auto size = fs::file_size(file->path, error);
    // A file whose size cannot be read adds nothing to the total but is still part of the removal.
    if (!error) total += size;
    names.push_back(file->path.filename().string());
  }
  plan.size = programs::size_text(total);
  plan.where = computer.display_path(folder.string());
  std::string joined, lines;
  for (std::size_t i = 0; i < names.size(); ++i) {
    joined += (i ? ", " : "") + names[i];
    lines += (i ? "\n" : "") + names[i];
  }
  plan.files = joined;

  // The id depends on the file names, one per line in path order, so a file added to or gone from
  // the family changes it; a change of content alone does not.
  std::string doc_id = programs::signoff_doc_id(base::sha256_hex(lines));
  const base::Json* signoff = act.signoff ? &*act.signoff : nullptr;
  if (!programs::accept_font_signoff(used, signoff, programs::kRemoves, plan, doc_id))
    return programs::hold_font_act(programs::kRemoves, plan, doc_id);

  std::size_t moved = 0;
  // If the folder cannot be opened, the loop skips every file and `moved` stays 0, which ends in
  // the refusal below.
  auto holder = computer.platform().writes->open_folder(folder);
  for (const FontFile* file : mine) {
    // A file that stays where it is keeps its registration.
    if (!holder || !files_for_good::move_to_recycle_bin(*computer.platform().recycle_bin, **holder, file->path))
      continue;
    // Unregistering comes after the move, so a file that could not be moved does not lose its
    // entry in the fonts key.
    unregister_font(computer, file->path);
    ++moved;
  }
  // One notice serves the whole family, and none is sent when no file moved.
  if (const auto& service = computer.platform().fonts; service && moved > 0)
    service->fonts_changed(folder, mine.front()->path);
  if (moved == 0)
    return road::refusal_answer(road::Refusal(
        "never", fmt::format("{} could not be moved to {}; say so in a line.", plan.family, "the Recycle Bin")));
  // With three files and one that would not move, the receipt says "2 of 3 files".
  return font_answer("removed", plan,
                     fmt::format("Removed {} ({} of {} files) to {}, where they can be put back. Apps already open "
                                 "keep it until they are reopened.",
                                 plan.family, moved, mine.size(), "the Recycle Bin"));
}

}  // namespace dovrik::computer::fonts
