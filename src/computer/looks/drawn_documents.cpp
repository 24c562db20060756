#include <fmt/format.h>

#include "base/ids.h"
#include "computer/road/app_guards.h"
#include "computer/road/member_paths.h"
#include "computer/computer.h"
#include "computer/looks/pdf_looks.h"
#include "computer/looks/roads.h"
#include "computer/looks/work_folder.h"
#include "platform/document_drawing.h"

namespace dovrik::computer::looks {
namespace {

using platform::KeptDrawings;

constexpr std::size_t kMostKept = 8;
constexpr std::string_view kExportsPrefix = "dovrik-see-exports-";

struct Stamp {
  std::uintmax_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const LookedFile& file) {
  return Stamp{file.size, file.modified ? static_cast<std::int64_t>(file.modified->time_since_epoch().count()) : 0};
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The copies of an earlier run go at this run's first drawing.
void start_kept(KeptDrawings& kept, const std::filesystem::path& temp) {
  if (kept.started) return;
  kept.started = true;
  std::error_code error;
  std::filesystem::directory_iterator it(temp, error);
  if (error) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return;
    if (!it->path().filename().string().starts_with(kExportsPrefix)) continue;
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);  // links inside are removed, not followed
  }
}

bool copy_file_to(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, error) && !error;
}

// A fresh work folder with the look's PDF path in it.
std::expected<DrawnPdf, std::error_code> fresh_pdf(const std::filesystem::path& temp) {
  auto folder = WorkFolder::make(temp);
  if (!folder) return std::unexpected(folder.error());
  auto held = std::make_shared<WorkFolder>(std::move(*folder));
  DrawnPdf out;
  out.pdf = held->path() / ("dovrik-see-" + base::new_uuid_v4() + ".pdf");
  out.keep = std::move(held);
  return out;
}

// A kept copy of an unchanged document drawn by the same app, copied for this look; none when there is none.
std::optional<DrawnPdf> reuse(KeptDrawings& kept, const std::filesystem::path& temp, const std::filesystem::path& path,
                              const Stamp& stamp, const std::string& app) {
  std::lock_guard lock(kept.mutex);
  start_kept(kept, temp);
  auto it = kept.entries.find(path);
  if (it == kept.entries.end()) return std::nullopt;
  auto& entry = it->second;
  std::error_code error;
  if (entry.size == stamp.size && entry.modified == stamp.modified && entry.app == app &&
      std::filesystem::is_regular_file(entry.pdf, error)) {
    entry.used = ++kept.counter;
    auto copy = fresh_pdf(temp);
    if (!copy || !copy_file_to(entry.pdf, copy->pdf)) return std::nullopt;  // drawn again; the entry stays
    copy->app = entry.app;
    return std::move(*copy);
  }
  remove_quietly(entry.pdf);
  kept.entries.erase(it);
  return std::nullopt;
}

void keep(KeptDrawings& kept, const std::filesystem::path& exports, const std::filesystem::path& path,
          const std::filesystem::path& pdf, const Stamp& stamp, const std::string& app) {
  std::lock_guard lock(kept.mutex);
  if (kept.ended) return;
  std::error_code error;
  std::filesystem::create_directories(exports, error);
  if (error) return;
  std::filesystem::permissions(exports, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               error);
  const std::filesystem::path copy = exports / (base::new_uuid_v4() + ".pdf");
  if (!copy_file_to(pdf, copy)) return;
  KeptDrawings::Entry entry{copy, stamp.size, stamp.modified, app, ++kept.counter};
  auto [it, added] = kept.entries.try_emplace(path, entry);
  if (!added) {
    remove_quietly(it->second.pdf);
    it->second = std::move(entry);
  }
  while (kept.entries.size() > kMostKept) {
    auto oldest = kept.entries.begin();
    for (auto e = kept.entries.begin(); e != kept.entries.end(); ++e)
      if (e->second.used < oldest->second.used) oldest = e;
    remove_quietly(oldest->second.pdf);
    kept.entries.erase(oldest);
  }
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

  const std::filesystem::path temp = drawing->temporary_folder();
  KeptDrawings& kept = drawing->kept();
  const Stamp stamp = stamp_of(file);
  if (auto copy = reuse(kept, temp, file.path, stamp, *app)) return std::move(*copy);

  std::error_code error;
  if (!std::filesystem::is_directory(temp, error))
    return std::unexpected(road::Refusal(
        "no_means", fmt::format("Nothing was seen: {} is not set up on this computer, so it cannot draw {}.", *app, name)));
  auto out = fresh_pdf(temp);
  if (!out) return std::unexpected(Refusal(fmt::format("Nothing was seen: {}", out.error().message())));
  if (auto drawn = drawing->draw_pdf(file.copy, out->pdf); !drawn)
    return std::unexpected(
        Refusal(fmt::format("Nothing was seen: {} did not write a picture of it ({}).", *app, drawn.error())));

  std::filesystem::file_status status = std::filesystem::symlink_status(out->pdf, error);
  if (status.type() == std::filesystem::file_type::not_found)
    return std::unexpected(Refusal(fmt::format(
        "Nothing was seen: {} wrote no picture of {}. It may have a problem with the file \u2014 opened there, a file "
        "it has to repair says so. Its words can still be read (ComputerReadFile); say that you have not seen how it "
        "looks.",
        *app, name)));
  if (error || status.type() != std::filesystem::file_type::regular)
    return std::unexpected(Refusal(fmt::format("Nothing was seen: what {} drew of {} could not be read ({}).", *app,
                                               name, error ? error.message() : std::string("it is not a file"))));

  keep(kept, temp / drawing->exports_folder_name(), file.path, out->pdf, stamp, *app);
  out->app = *app;
  return std::move(*out);
}

void end_kept_drawings(const platform::DocumentDrawing& drawing) {
  KeptDrawings& kept = drawing.kept();
  std::lock_guard lock(kept.mutex);
  kept.ended = true;
  kept.entries.clear();
  std::error_code ignored;
  std::filesystem::remove_all(drawing.temporary_folder() / drawing.exports_folder_name(), ignored);
}

}  // namespace dovrik::computer::looks
