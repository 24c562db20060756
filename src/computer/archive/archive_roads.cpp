/*
 * Lists one folder of an archive, or copies an entry, a folder of entries or the whole archive out
 * to the disk. Both roads clean the entry name first, then open the archive and pick from its full
 * list of entries by name or prefix. The copy settles its destination before it opens the archive,
 * so a name already taken is refused early. unpack_archive then does the writing and reports
 * through `into.made` whether the destination is its own, which decides if a failed copy may
 * remove it.
 */
#include "computer/archive/archive_roads.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/archive/unpack_archive.h"
#include "computer/computer.h"
#include "computer/computer_files.h"
#include "computer/files/remove_tree.h"
#include "computer/files/sibling_records.h"

namespace dovrik::computer::archive {
namespace {

namespace fs = std::filesystem;

// The receipt counts the items listed, so its number stops here as well.
constexpr std::size_t kListedItems = 500;

// "Report.zip" gives "Report" and "a.tar.zip" gives "a.tar"; ".zip" stays as it is, since cutting
// it would leave no name.
std::string without_kind(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

std::expected<Json, Refusal> list_archive_folder(const Computer& computer, const ArchivePath& path) {
  DOVRIK_TRY(entry, check_archive_entry_name(path.entry));
  DOVRIK_TRY(zip, open_zip_archive(computer, path.archive));
  DOVRIK_TRY(entries, list_archive_entries(**zip));
  // The closing slash keeps "docs" from matching "docs2/a.txt"; an empty prefix matches every
  // entry.
  const std::string prefix = entry->empty() ? std::string() : *entry + "/";
  // A folder is known by the entries beneath it, so it is found even when the archive has no entry
  // for the folder itself.
  if (!entry->empty() &&
      std::none_of(entries->begin(), entries->end(), [&](const ArchiveEntry& e) { return e.name.starts_with(prefix); })) {
    bool file = std::any_of(entries->begin(), entries->end(), [&](const ArchiveEntry& e) { return e.name == *entry; });
    if (file)
      return std::unexpected(
          Refusal(fmt::format("{} is a file in {}, not a folder \u2014 Read it.", *entry, (*zip)->name())));
    return std::unexpected(Refusal(fmt::format("{} is not in {}.", *entry, (*zip)->name())));
  }

  Json items = Json::array();
  std::set<std::string> listed;
  for (const auto& e : *entries) {
    if (items.size() >= kListedItems) break;
    if (!e.name.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(e.name).substr(prefix.size());
    Json item = Json::object();
    // What lies deeper shows as its first folder: under the prefix "docs/", the entry
    // "docs/img/a.png" leaves "img/a.png" and is listed as "img/".
    std::size_t slash = rest.find('/');
    if (slash != std::string_view::npos || e.is_folder) {
      std::string_view folder = rest.substr(0, slash);
      if (folder.empty()) continue;
      item["name"] = std::string(folder) + "/";
      item["bytes"] = nullptr;
    } else {
      if (rest.empty()) continue;
      item["name"] = std::string(rest);
      item["bytes"] = e.size;
      if (e.is_link) item["link"] = true;
    }
    // A folder comes up once for each entry in it and is listed the first time. The names compared
    // carry the folder's slash, so a file "a" and a folder "a/" both stay.
    if (!listed.insert(item["name"].get<std::string>()).second) continue;
    items.push_back(std::move(item));
  }
  Json answer = Json::object();
  answer["success"] = true;
  // Counted before `items` is moved into the answer.
  std::string count = std::to_string(items.size());
  answer["items"] = std::move(items);
  answer["receipt"] = fmt::format(
      "Listed {} items in {}/{} \u2014 inside an archive: Read an entry by its path here; Copy the archive, or an "
      "entry, to a folder to unpack it.",
      count, computer.display_path(path.archive.path.native()), prefix);
  return answer;
}

std::expected<Json, Refusal> copy_out_of_archive(Computer& computer, const std::vector<std::string>& folders,
                                                 const ArchivePath& from, std::string_view to_text) {
  DOVRIK_TRY(entry, check_archive_entry_name(from.entry));
  DOVRIK_TRY(to, road::resolve_member_item(computer, folders, to_text, false));
  const std::string archive_name = file_name_text(from.archive.path);
  // The name used when `to` is a folder: "Report" for the whole of Report.zip, "a.txt" for the
  // entry docs/a.txt.
  const std::string name =
      entry->empty() ? without_kind(archive_name) : entry->substr(entry->rfind('/') == std::string::npos ? 0 : entry->rfind('/') + 1);

  // The destination: `to` itself, or the name inside the folder `to`.
  std::string_view written = base::trim_white_space(to_text);
  auto to_info = computer.platform().files->info(to->path, true);
  // A closing slash asks for a folder even where none exists yet; without one, `to` counts as a
  // folder only if it is one already, and otherwise names the new item itself.
  const bool into_folder = written.ends_with('/') || (to_info && to_info->is_folder());
  road::MemberPath destination = *to;
  std::unique_ptr<platform::OpenFolder> holder;
  if (into_folder) {
    auto made = road::open_member_folder(computer, *to, true);
    if (!made) return std::unexpected(Refusal("Could not make that folder: " + made.error().message()));
    holder = std::move(*made);
    // Both paths get the name, so that they go on naming the same item.
    destination.path /= name;
    destination.beneath /= name;
  } else {
    if (to->beneath.empty())
      return std::unexpected(Refusal(fmt::format("{} already exists \u2014 nothing was unpacked. Give it another name.",
                                                 computer.display_path(to->path.native()))));
    auto made = road::open_member_holder(computer, *to, true);
    if (!made) return std::unexpected(Refusal("Could not make its folder: " + made.error().message()));
    holder = std::move(*made);
  }
  const std::string shown = computer.display_path(destination.path.native());
  const std::string target = destination.path.filename().native();
  // An early answer. The name may still be taken before unpack_archive places its result, and that
  // step checks again.
  if (holder->entry_info(target))
    return std::unexpected(
        Refusal(fmt::format("{} already exists \u2014 nothing was unpacked. Give it another name.", shown)));

  DOVRIK_TRY(zip, open_zip_archive(computer, from.archive));
  DOVRIK_TRY(entries, list_archive_entries(**zip));

  std::vector<ArchiveEntry> chosen;
  std::string prefix;
  bool single = false;
  // Three cases: no entry takes the whole archive, a name that matches a file takes that file
  // alone, and any other name is tried as a folder.
  if (entry->empty()) {
    chosen = *entries;
  } else if (auto it = std::find_if(entries->begin(), entries->end(),
                                    [&](const ArchiveEntry& e) { return !e.is_folder && e.name == *entry; });
             it != entries->end()) {
    // Copying docs/a.txt to b.txt passes and to b.md is refused. Inside a folder the entry keeps
    // its own name, so the kinds agree.
    std::string kind = road::file_kind(*entry);
    if (road::file_kind(destination.path.native()) != kind)
      return std::unexpected(Refusal(
          fmt::format("Nothing was copied: a copy keeps its kind, so its name ends in {} as the original's does.",
                      kind.empty() ? std::string("no extension") : "." + kind)));
    chosen.push_back(*it);
    single = true;
  } else {
    prefix = *entry + "/";
    for (const auto& e : *entries)
      if (e.name.starts_with(prefix)) chosen.push_back(e);
    if (chosen.empty()) return std::unexpected(Refusal(fmt::format("{} is not in {}.", *entry, archive_name)));
  }

  platform::FileDetails* details = computer.platform().details.get();
  // The mark is read from the archive file on the disk. It stays empty when the platform gives no
  // details or the file does not open here, and the receipt then leaves out its note.
  std::optional<platform::OriginMark> mark;
  if (auto archive_file = road::open_member_file(computer, from.archive); archive_file && details)
    mark = details->read_zone_identifier(**archive_file);

  UnpackDestination into{*holder, target, shown};
  files::SiblingRecords records = files::sibling_records(computer);
  auto count = unpack_archive(details, **zip, chosen, prefix, single, into, mark, &records);
  if (!count) {
    // Only what this unpacking made new; a destination that appeared meanwhile is not its own.
    if (into.made) (void)files::remove_tree(*holder, target);
    return std::unexpected(count.error());
  }
  const std::string mark_note =
      mark ? " Each file keeps the archive's mark of where it came from, so Windows asks before anything in it runs."
           : "";
  // A single file's receipt gives no count; the other two report the files and bytes really
  // written, which can be fewer than the entries chosen.
  std::string receipt;
  if (single)
    receipt = fmt::format("Copied {} out of {} to {}. The archive is as it was.{}", *entry, archive_name, shown,
                          mark_note);
  else if (!entry->empty())
    receipt = fmt::format("Unpacked {}/ of {} to {}/ ({} files, {}). The archive is as it was.{}", *entry,
                          archive_name, shown, count->files, size_text(static_cast<double>(count->bytes)), mark_note);
  else
    receipt = fmt::format("Unpacked {} to {}/ ({} files, {}). The archive is as it was.{}", archive_name, shown,
                          count->files, size_text(static_cast<double>(count->bytes)), mark_note);
  return road::done_answer(std::move(receipt), road::act_record("copied", name, true));
}

}  // namespace dovrik::computer::archive
