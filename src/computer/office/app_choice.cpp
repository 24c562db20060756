/*
 * Chooses an office app in three passes: the program the file opens in by default, then a table
 * app that handles the kind and is present, then the Apple app that can import a Microsoft file.
 * The first pass asks the system's app list; the other two ask the script runner.
 */
#include "computer/office/app_choice.h"

#include "computer/road/member_paths.h"
#include "platform/installed_apps.h"

namespace dovrik::computer::office {
namespace {

bool among(const auto& list, std::string_view kind) {
  return !kind.empty() && std::find(list.begin(), list.end(), kind) != list.end();
}

const OfficeApp* row_named(std::string_view app) {
  for (const OfficeApp& row : OFFICE_APPS)
    if (row.app == app) return &row;
  return nullptr;
}

}  // namespace

std::optional<std::string> default_app_name(const platform::InstalledApps* apps, const std::filesystem::path& path) {
  if (apps == nullptr) return std::nullopt;
  auto program = apps->app_for_extension(path);
  if (!program) return std::nullopt;
  std::string name = apps->app_name_for_path(*program);
  if (name.empty()) return std::nullopt;
  return name;
}

bool mac_app_present(const ScriptRunner& runner, std::string_view app) {
  return run_jxa(runner, "id of application \"" + std::string(app) + "\"", false, {}).has_value();
}

const OfficeApp* choose_office_app(const platform::InstalledApps* apps, const ScriptRunner& runner,
                                   const std::filesystem::path& path) {
  const std::string kind = road::file_kind(path.string());
  // An app that merely imports the kind is accepted here, since it is the file's own default. The
  // next pass looks at `kinds` alone.
  if (auto app = default_app_name(apps, path))
    for (const OfficeApp& row : OFFICE_APPS)
      if (row.app == *app && (among(row.kinds, kind) || among(row.imports, kind))) return &row;
  for (const OfficeApp& row : OFFICE_APPS)
    if (among(row.kinds, kind) && mac_app_present(runner, row.app)) return &row;
  // Other kinds leave the importer empty and end with no app.
  std::string_view importer = kind == "docx" ? "Pages" : kind == "xlsx" ? "Numbers" : kind == "pptx" ? "Keynote" : "";
  if (!importer.empty() && mac_app_present(runner, importer)) return row_named(importer);
  return nullptr;
}

}  // namespace dovrik::computer::office
