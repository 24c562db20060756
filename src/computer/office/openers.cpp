/*
 * Builds the JSON list of apps offered for a file: the kind is taken from the path, the system is
 * asked for its app, and that app becomes one entry.
 */
#include "computer/office/openers.h"

#include <algorithm>

#include "computer/road/member_paths.h"
#include "computer/risky_kinds.h"
#include "platform/installed_apps.h"

namespace dovrik::computer::office {

std::string file_stem_text(const std::filesystem::path& path) {
  // A trailing slash would leave an empty last component and so an empty name; a lone "/" is kept.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return std::filesystem::path(text).stem().string();
}

bool has_editor_role(const std::vector<std::string>& roles) {
  return std::find(roles.begin(), roles.end(), "Editor") != roles.end();
}

bool app_imports_file(const std::filesystem::path& program, std::string_view kind) {
  std::string stem = program.stem().string();
  return (stem == "Pages" && kind != "pages") || (stem == "Numbers" && kind != "numbers") ||
         (stem == "Keynote" && kind != "key");
}

std::vector<Opener> app_for_kind(const platform::InstalledApps& apps, std::string_view kind) {
  // The lookup wants a file name, so a made-up one such as "x.docx" carries the kind.
  auto program = apps.app_for_extension(std::filesystem::path("x." + std::string(kind)));
  if (!program) return {};
  return {Opener{*program, {"Editor"}}};
}

base::Json opener_entry(const Opener& opener, std::string_view kind) {
  base::Json out = base::Json::object();
  out["app"] = opener.path.native();
  out["name"] = file_stem_text(opener.path);
  // Pages has the Editor role for "docx" here, yet gets false because it would convert the file.
  out["in_place"] = has_editor_role(opener.roles) && !app_imports_file(opener.path, kind);
  return out;
}

base::Json collect_openers(const std::vector<Opener>& openers, std::string_view kind) {
  base::Json out = base::Json::array();
  for (const Opener& opener : openers) out.push_back(opener_entry(opener, kind));
  return out;
}

base::Json openers_for_file(const platform::InstalledApps& apps, std::string_view path) {
  std::string kind = road::file_kind(path);
  // These kinds get an empty list before the system is asked for an app.
  if (kind.empty() || kind == "numbers" || kind == "pages" || kind == "key" || opens_risky_kind(&apps, kind))
    return base::Json::array();
  return collect_openers(app_for_kind(apps, kind), kind);
}

}  // namespace dovrik::computer::office
