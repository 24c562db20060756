/*
 * Turns a document into a PDF for a look, reusing an earlier drawing where the file has not
 * changed. draw_document_pdf checks that an app can draw it and is allowed, then tries the
 * document as the app holds it open, then a kept copy, and last draws it anew. New drawings are
 * checked on disk before they are returned, and those not taken from an open document are offered
 * to the kept ones. The kept drawings are shared, so reuse, keep and end_kept_drawings work on
 * them under one mutex.
 */
#include <fmt/format.h>

#include "base/ids.h"
#include "base/try.h"
#include "computer/road/app_guards.h"
#include "computer/road/member_paths.h"
#include "computer/computer.h"
#include "computer/looks/pdf_looks.h"
#include "computer/looks/roads.h"
#include "computer/looks/work_folder.h"
#include "platform/document_drawing.h"
#include "platform/office_apps.h"

namespace dovrik::computer::looks {
namespace {

using platform::KeptDrawings;

constexpr std::size_t kMostKept = 8;
constexpr std::string_view kPdfName = "drawn.pdf";

struct Stamp {
  std::uintmax_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const Stamp&) const = default;
};

// A file without a modified time gets 0, so between two such stamps the size alone decides.
Stamp stamp_of(const LookedFile& file) {
  return Stamp{file.size, file.modified ? static_cast<std::int64_t>(file.modified->time_since_epoch().count()) : 0};
}

// `from` in `source` copied whole to the new file `to` of `into`, each reached through its folder's descriptor.
std::error_code copy_between(const platform::OpenFolder& source, std::string_view from, platform::OpenFolder& into,
                             std::string_view to) {
  // An empty error code means success here, so callers read a true result as a failed copy.
  auto file = source.open_file(std::string(from));
  if (!file) return file.error();
  auto copy = into.create_new(to, nullptr);
  if (!copy) return copy.error();
  return platform::copy_whole(**file, **copy);
}

// A fresh work folder with the look's PDF path in it.
std::expected<DrawnPdf, std::error_code> fresh_pdf(const Computer& computer) {
  DOVRIK_TRY(folder, make_work_folder(computer));
  DrawnPdf out;
  // Names a file that does not exist yet. `keep` owns the folder, so the DrawnPdf must live as
  // long as the PDF is read.
  out.pdf = (*folder)->path() / kPdfName;
  out.keep = std::move(*folder);
  return out;
}

const platform::WorkFolder& folder_of(const DrawnPdf& drawn) { return *drawn.keep; }

// A kept copy of an unchanged document drawn by the same app, copied for this look; none when there is none.
std::optional<DrawnPdf> reuse(const Computer& computer, KeptDrawings& kept, const std::filesystem::path& path,
                              const Stamp& stamp, const std::string& app) {
  // Held through the copying, so that no other thread can evict the entry or delete its file
  // halfway.
  std::lock_guard lock(kept.mutex);
  auto it = kept.entries.find(path);
  if (it == kept.entries.end() || !kept.folder) return std::nullopt;
  auto& entry = it->second;
  if (entry.size == stamp.size && entry.modified == stamp.modified && entry.app == app) {
    entry.used = ++kept.counter;
    auto copy = fresh_pdf(computer);
    if (copy && !copy_between(kept.folder->folder(), entry.pdf, folder_of(*copy).folder(), kPdfName)) {
      copy->app = entry.app;
      return std::move(*copy);
    }
    if (copy) return std::nullopt;  // drawn again; the entry stays
  }
  (void)kept.folder->folder().remove(entry.pdf);
  kept.entries.erase(it);
  return std::nullopt;
}

void keep(const Computer& computer, KeptDrawings& kept, const std::filesystem::path& path, const DrawnPdf& drawn,
          const Stamp& stamp, const std::string& app) {
  std::lock_guard lock(kept.mutex);
  // A drawing that finishes after end_kept_drawings is not kept; without this test the folder
  // would be made again.
  if (kept.ended) return;
  if (!kept.folder) {
    const auto& folders = computer.platform().work_folders;
    if (!folders) return;
    auto made = folders->make("dovrik-see-exports-");
    if (!made) return;
    kept.folder = std::move(*made);
  }
  platform::OpenFolder& folder = kept.folder->folder();
  // A new name lets the fresh copy be finished before the old one is removed, so a failed copy
  // leaves an earlier entry as it was.
  const std::string copy = base::new_uuid_v4() + ".pdf";
  if (copy_between(folder_of(drawn).folder(), kPdfName, folder, copy)) {
    (void)folder.remove(copy);
    return;
  }
  KeptDrawings::Entry entry{copy, stamp.size, stamp.modified, app, ++kept.counter};
  // `entry` is passed as an lvalue and copied, so it is still whole when it replaces an existing
  // entry below.
  auto [it, added] = kept.entries.try_emplace(path, entry);
  if (!added) {
    (void)folder.remove(it->second.pdf);
    it->second = std::move(entry);
  }
  // A ninth entry brings the count over 8, and the one with the smallest `used` goes: of 3 to 11
  // that is 3. The entry just added has the highest counter, so it stays.
  while (kept.entries.size() > kMostKept) {
    auto oldest = kept.entries.begin();
    for (auto e = kept.entries.begin(); e != kept.entries.end(); ++e)
      if (e->second.used < oldest->second.used) oldest = e;
    (void)folder.remove(oldest->second.pdf);
    kept.entries.erase(oldest);
  }
}

// The drawing once the app's PDF is found there as a plain file.
std::expected<DrawnPdf, Refusal> written_drawing(DrawnPdf out, const std::string& app, std::string_view name) {
  auto written = folder_of(out).folder().entry_info(kPdfName);
  if (!written && written.error() == std::errc::no_such_file_or_directory)
    return std::unexpected(Refusal(fmt::format(
        "Nothing was seen: {} wrote no picture of {}. It may have a problem with the file \u2014 opened there, a file "
        "it has to repair says so. Its words can still be read (ComputerReadFile); say that you have not seen how it "
        "looks.",
        app, name)));
  // A link or a folder under the expected name is refused as well, so only a plain file is handed
  // on.
  if (!written || !written->is_file() || written->link)
    return std::unexpected(Refusal(fmt::format("Nothing was seen: what {} drew of {} could not be read ({}).", app,
                                               name, !written ? written.error().message() : std::string("it is not a file"))));
  out.app = app;
  return out;
}

}  // namespace

std::expected<DrawnPdf, Refusal> draw_document_pdf(const Computer& computer, const LookedFile& file,
                                                   std::string_view name) {
  const auto& drawing = computer.platform().document_drawing;
  std::optional<std::string> app = drawing ? drawing->app_for(road::file_kind(file.path.string())) : std::nullopt;
  if (!app)
    return std::unexpected(
        road::Refusal("no_means", fmt::format("Nothing was seen: no app on this computer draws {}.", name)));
  if (auto refused = road::check_app_allowed(computer, *app)) return std::unexpected(*refused);

  // A document the member's app holds open is drawn by that app as it stands there, unsaved changes and all; such
  // a drawing is not kept, since the file on disk does not tell when it changes.
  if (const auto& automation = computer.platform().office_apps) {
    auto out = fresh_pdf(computer);
    if (!out) return std::unexpected(Refusal(fmt::format("Nothing was seen: {}", out.error().message())));
    // False lets the code go on to the kept copy or a new drawing below; an error ends the look
    // without trying those.
    auto exported = automation->export_open_document_pdf(file.path, out->pdf);
    if (!exported)
      return std::unexpected(Refusal(
          fmt::format("Nothing was seen: {} did not write a picture of it ({}).", *app, exported.error().sentence)));
    if (*exported) return written_drawing(std::move(*out), *app, name);
  }

  KeptDrawings& kept = drawing->kept();
  // Taken from the values recorded in `file`, not read again after drawing, so a change made
  // meanwhile is not stamped as drawn.
  const Stamp stamp = stamp_of(file);
  if (auto copy = reuse(computer, kept, file.path, stamp, *app)) return std::move(*copy);

  auto out = fresh_pdf(computer);
  if (!out) return std::unexpected(Refusal(fmt::format("Nothing was seen: {}", out.error().message())));
  if (auto drawn = drawing->draw_pdf(file.copy, out->pdf); !drawn)
    return std::unexpected(
        Refusal(fmt::format("Nothing was seen: {} did not write a picture of it ({}).", *app, drawn.error().sentence)));

  DOVRIK_TRY(checked, written_drawing(std::move(*out), *app, name));
  // Failures to keep are swallowed, and the checked drawing is returned either way.
  keep(computer, kept, file.path, *checked, stamp, *app);
  return std::move(*checked);
}

// Takes the same mutex as reuse and keep, so a copy in progress finishes before the folder goes.
void end_kept_drawings(const platform::DocumentDrawing& drawing) {
  KeptDrawings& kept = drawing.kept();
  std::lock_guard lock(kept.mutex);
  kept.ended = true;
  kept.entries.clear();
  kept.folder.reset();  // the folder goes with its copies
}

}  // namespace dovrik::computer::looks
