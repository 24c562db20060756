/*
 * Installs a font from bytes already fetched, after the member has signed off a plan of what will
 * happen. font_install checks the bytes and the file name, fills a FontPlan, and returns a hold
 * answer until the sign-off is accepted; the disk and the registry change only after that. The
 * order from there matters: the old registration goes, the old file moves to the Recycle Bin, land
 * puts the new file in place, and only then is the new one registered and announced. Failures on
 * the way try to restore what was there before.
 */
#include <fmt/format.h>

#include "base/digest.h"
#include "base/text.h"
#include "computer/road/answers.h"
#include "computer/road/member_paths.h"
#include "computer/computer.h"
#include "computer/files_for_good/recycle_moves.h"
#include "computer/fonts/font_acts.h"
#include "computer/programs/signoff_docs.h"
#include "computer/signoffs/accept_signoff.h"
#include "platform/fonts_folder.h"

namespace dovrik::computer::fonts {
namespace {

namespace fs = std::filesystem;
using programs::FontPlan;

constexpr std::string_view kRecycleBin = "the Recycle Bin";

// The last part of a workspace path, either separator; none when empty or ending in "..".
std::string file_name_of_text(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  // Both separators count, whatever the platform: "fonts\Inter.ttf/" first loses its trailing
  // slash, then gives "Inter.ttf".
  std::size_t cut = name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (last == "..") return {};
  return std::string(last);
}

// Names the system would take for something else, or that could lead elsewhere, are never installed.
bool is_usable_file_name(std::string_view name) {
  if (name.empty() || name.starts_with('.') || name.find('\0') != std::string_view::npos) return false;
  if (!base::is_valid_utf8(name)) return false;
  std::string lower = base::ascii_lower(name);
  // The stem ends at the first dot and loses trailing spaces, because Windows reserves device
  // names even with an extension: "con.ttf" and "con .ttf" both reduce to "con".
  std::string stem = lower.substr(0, lower.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  static constexpr std::string_view devices[] = {"con", "prn", "aux", "nul"};
  for (std::string_view d : devices)
    if (stem == d) return false;
  // Covers com1 to com9 and lpt1 to lpt9; a longer stem such as "com10" is an ordinary name.
  if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9')
    return false;
  return true;
}

bool is_installed_kind(std::string_view file_name) {
  std::string kind = road::file_kind(file_name);
  return kind == "ttf" || kind == "otf" || kind == "ttc";
}

// Looks at the entry itself without following links, so a link whose target is gone still counts
// as there. An entry whose status cannot be read counts as absent.
bool is_there(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

Json not_written(const FontPlan& plan, std::string_view why) {
  return road::refusal_answer(
      road::Refusal("never", fmt::format("Nothing was installed: {} could not be written ({}).", plan.where, why)));
}

// Writes the landing file beside the destination and renames it onto it; the system's error text otherwise.
std::optional<std::string> land(Computer& computer, const fs::path& folder, const std::string& file_name,
                                std::string_view bytes) {
  auto holder = computer.platform().writes->open_folder(folder);
  if (!holder) return holder.error().message();
  // For "Inter.ttf" this is ".Inter.ttf.dovrik-landing". Being in the destination's own folder, it
  // can be renamed into place, and a half-written font never stands under the final name.
  std::string landing = fmt::format(".{}.dovrik-landing", file_name);
  (void)(*holder)->remove(landing);  // a landing file left by an earlier failure
  auto file = (*holder)->create_new(landing, nullptr);
  if (!file) return file.error().message();
  std::error_code error = (*file)->write(bytes);
  if (!error) error = (*file)->flush();
  // Lets go of the file before the rename, since Windows may refuse to rename a file that is still
  // open.
  file->reset();
  if (!error) error = (*holder)->rename_over(landing, file_name);
  if (error) {
    (void)(*holder)->remove(landing);
    return error.message();
  }
  return std::nullopt;
}

}  // namespace

// Shared by install and remove. The record is marked true here, where the lookups and the removals
// that found nothing pass false.
Json font_answer(std::string_view act_word, const FontPlan& plan, std::string receipt) {
  Json answer = road::done_answer(std::move(receipt), road::act_record(act_word, plan.family, true));
  answer["font"] = plan.family;
  answer["where"] = plan.where;
  return answer;
}

std::string short_version(std::string_view version) {
  std::string_view text = base::trim_white_space(version.substr(0, version.find(';')));
  // The text is already trimmed, so nine characters mean that something follows "version "; a bare
  // "Version" is returned as it is.
  if (text.size() >= 9 && base::starts_with_ignoring_ascii_case(text, "version ")) text = base::trim_white_space(text.substr(8));
  return std::string(text);
}

std::string licence_line(const FontFacts& facts) {
  auto get = [&](const char* key) { auto it = facts.find(key); return it == facts.end() ? std::string() : it->second; };
  std::string text = get("licence");
  std::string lower = base::ascii_lower(text);
  if (lower.find("sil open font license") != std::string::npos) return "SIL Open Font License";
  if (lower.find("apache license") != std::string::npos) return "Apache License";
  if (lower.find("ubuntu font licence") != std::string::npos) return "Ubuntu Font Licence";
  if (lower.find("mit license") != std::string::npos) return "MIT License";
  std::size_t end = text.find_first_of(".!?");
  // With no sentence end the whole text is taken. `end` is passed on unchanged then, as npos + 1
  // would wrap to 0 and leave nothing.
  std::string_view first = base::trim_white_space(std::string_view(text).substr(0, end == std::string::npos ? end : end + 1));
  if (!first.empty()) {
    // At most 80 characters, never cutting one in two.
    std::size_t bytes = 0, chars = 0;
    // Counts characters but advances over UTF-8 continuation bytes, so 80 two-byte characters keep
    // all their 160 bytes.
    while (bytes < first.size() && chars < 80) {
      ++bytes;
      while (bytes < first.size() && (static_cast<unsigned char>(first[bytes]) & 0xC0) == 0x80) ++bytes;
      ++chars;
    }
    return std::string(first.substr(0, bytes));
  }
  return get("licence_url");
}

Json font_install(Computer& computer, signoffs::UsedSignoffIds& used, const fs::path& folder, const road::Act& act,
                  std::string_view name, std::string_view bytes) {
  auto facts = read_font_file(read_font_memory(bytes));
  if (!facts)
    return road::refusal_answer(
        road::Refusal("no_means", fmt::format("Nothing was installed: {} is not a font file (a .ttf or .otf).", name)));
  std::string file_name = file_name_of_text(name);
  if (!is_usable_file_name(file_name))
    return road::refusal_answer(road::Refusal("no_means", "Nothing was installed: the font file has no usable name."));
  // Only the kinds that the font lists of the system take are laid in the fonts folder.
  if (!is_installed_kind(file_name))
    return road::refusal_answer(
        road::Refusal("no_means", fmt::format("Nothing was installed: {} is not a font file (a .ttf or .otf).", name)));
  fs::path destination = folder / file_name;

  auto fact = [&](const char* key) { auto it = facts->find(key); return it == facts->end() ? std::string() : it->second; };
  FontPlan plan;
  plan.family = fact("family");
  plan.style = fact("style");
  plan.version = short_version(fact("version"));
  plan.maker = fact("maker");
  plan.licence = licence_line(*facts);
  plan.embedding = fact("embedding");
  plan.from = std::string(name);
  plan.size = programs::size_text(bytes.size());
  plan.where = computer.display_path(destination.string());

  std::vector<FontFile> mine = list_font_files({{folder, std::string(kYours)}});
  // Taken before the sign-off along with `mine`, because the plan has to tell the member which
  // file gives way.
  bool replacing = is_there(destination);
  if (replacing) {
    plan.replaces = fmt::format("the {} already in your fonts, to {}", file_name, kRecycleBin);
  } else {
    const FontFile* same = nullptr;
    for (const FontFile* file : files_of_family(mine, plan.family))
      if (file->path != destination && same == nullptr) same = file;
    // A family already present under another file name is left alone: both files stay, and the
    // plan says that nothing is replaced.
    if (same != nullptr) {
      plan.replaces = fmt::format("nothing; {} is already yours as {}", same->family, same->path.filename().string());
    } else {
      FontFolders others;
      for (auto& pair : fonts_folder(computer))
        if (pair.first != folder) others.push_back(pair);
      auto theirs = list_font_files(others);
      if (auto found = files_of_family(theirs, plan.family); !found.empty())
        plan.replaces = fmt::format("{} as {} has it, for you alone", plan.family, found.front()->whose);
    }
  }

  // The id is derived from the font's bytes, so a file with other content gets another id even
  // under the same name.
  std::string doc_id = programs::signoff_doc_id(base::sha256_hex(bytes));
  const base::Json* signoff = act.signoff ? &*act.signoff : nullptr;
  // Nothing on disk or in the registry has been touched up to here, so a held act leaves no trace
  // to undo.
  if (!programs::accept_font_signoff(used, signoff, programs::kInstalls, plan, doc_id))
    return programs::hold_font_act(programs::kInstalls, plan, doc_id);

  // The font that was there keeps its own name in the fonts key should it come back.
  auto register_old = [&] {
    // `mine` was listed before any change, so it still knows the old family and style after the
    // file has moved.
    for (const FontFile& file : mine)
      if (file.path == destination) register_font(computer, destination, file.family, file.style);
  };
  // Value names are built from family and style, so registering the new font would not overwrite
  // the old value if those differ; it is removed by path while that value still exists.
  if (replacing) unregister_font(computer, destination);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    if (replacing) register_old();
    return not_written(plan, error.message());
  }

  // The replaced file goes to the Recycle Bin first; should the new one not land, it comes back.
  std::optional<fs::path> in_bin;
  bool replaced = false;
  if (is_there(destination)) {
    // Starts out as a failure, so a folder that cannot be opened is handled like a move that did
    // not succeed.
    std::expected<fs::path, base::Refusal> moved = std::unexpected(base::Refusal(files_for_good::kNotMovedToBin));
    if (auto holder = computer.platform().writes->open_folder(folder))
      moved = files_for_good::trash_with_record(*computer.platform().recycle_bin, **holder, destination);
    // One error is let through: kWhereItWentUnread goes on as replaced, but `in_bin` stays empty,
    // so a later failure to land has no path to bring the file back from.
    if (!moved && moved.error().sentence != files_for_good::kWhereItWentUnread) {
      if (replacing) register_old();
      return not_written(plan, moved.error().sentence);
    }
    if (moved) in_bin = *moved;
    replaced = true;
  }
  if (auto failed = land(computer, folder, file_name, bytes)) {
    if (in_bin) {
      std::error_code back;
      fs::rename(*in_bin, destination, back);
      // The bin's record is dropped and the old font registered again only once the file is really
      // back; otherwise the record stays with the file in the bin.
      if (!back) {
        computer.platform().recycle_bin->drop_recycle_info(*in_bin);
        register_old();
      }
    }
    return not_written(plan, *failed);
  }
  register_font(computer, destination, plan.family, plan.style);
  if (const auto& service = computer.platform().fonts) service->fonts_changed(folder, destination);
  return font_answer("installed", plan,
                     fmt::format("Installed {} {} at {}{}. Apps already open see it after they are reopened.",
                                 plan.family, plan.style, plan.where,
                                 replaced ? fmt::format(", the file that was there moved to {}", kRecycleBin) : ""));
}

}  // namespace dovrik::computer::fonts
