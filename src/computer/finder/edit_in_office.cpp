/*
 * Opens a workspace file in a program on this computer and tells the page whether that program
 * edits it in place. computer_edit_file settles the app choice and fills the request;
 * edit_workspace_file checks pairing and path, looks for an editor, gets the local file, and
 * starts the program. Each refusal goes back as a JSON answer with ok false, a sentence in
 * "reason" and a short code in "why".
 */
#include "computer/finder/edit_in_office.h"

#include <algorithm>

#include "computer/finder/workspace_entry.h"
#include "computer/finder/workspace_files.h"
#include "computer/member_files/open_items.h"
#include "computer/office/openers.h"
#include "computer/road/member_paths.h"
#include "platform/installed_apps.h"

namespace dovrik::computer::commands {
namespace {

namespace fs = std::filesystem;
using base::Json;

constexpr std::string_view kWorkspacePrefix = "/workspace/";
constexpr std::string_view kNotThisKind =
    "dovrik opens documents, pictures, sound and film on this computer \u2014 not this kind of file.";

Json not_opened(const base::Refusal& refusal) {
  Json out = Json::object();
  out["ok"] = false;
  out["reason"] = refusal.sentence;
  out["why"] = refusal.reason.value_or("failed");
  return out;
}

// Opens the file in place: not a program that turns it into one of its own kind.
bool edits_in_place(const office::Opener& opener, std::string_view kind) {
  // Both halves are needed: an app may have an editor role for a kind and still import such files
  // into its own format.
  return office::has_editor_role(opener.roles) && !office::app_imports_file(opener.path, kind);
}

}  // namespace

Json edit_workspace_file(base::Runtime& runtime, Computer& computer, frame::FrameRegistry& frames,
                         finder::FinderState& state, const EditRequest& request) {
  if (std::holds_alternative<NoAppChosen>(request.app)) {
    Json out = Json::object();
    out["ok"] = false;
    out["why"] = "cancelled";
    out["reason"] = "No app was chosen.";
    return out;
  }
  // Null when the request names no app; the choices below turn on that.
  const std::string* app = std::get_if<std::string>(&request.app);
  const Config settings = computer.config_snapshot();
  if (!settings.pairing) return not_opened(base::Refusal("unpaired", "This computer is not connected to dovrik yet."));
  const std::string_view path = request.path;
  // The bare prefix is refused as well, as it names no file. For "/workspace/a.docx" the check
  // sees "a.docx".
  if (path.size() <= kWorkspacePrefix.size() || !path.starts_with(kWorkspacePrefix) ||
      !finder::may_open_workspace_file(path.substr(kWorkspacePrefix.size())))
    return not_opened(base::Refusal("guarded", kNotThisKind));

  const std::string kind = road::file_kind(path);
  const auto& apps = computer.platform().installed_apps;
  std::vector<office::Opener> openers = apps ? office::app_for_kind(*apps, kind) : std::vector<office::Opener>{};
  const office::Opener* editor = nullptr;
  for (const office::Opener& opener : openers)
    if (edits_in_place(opener, kind)) {
      // Points into openers, which must therefore stay unchanged to the end. The first match wins,
      // in the order app_for_kind gives.
      editor = &opener;
      break;
    }
  // Decided before the file is located, so a file that will just be shown is not looked up here. A
  // named app, or asked being true, goes on even without an editor.
  if (app == nullptr && editor == nullptr && !request.asked)
    return not_opened(
        base::Refusal("shown", "No app on this computer edits this kind of file in place, so dovrik shows it."));

  auto local = finder::locate_workspace_entry(runtime, *settings.pairing, request.workspace, path, state,
                                              finder::local_workspace_file);
  if (!local) return not_opened(local.error());
  if (auto refused = road::open_guard(computer, *local)) return not_opened(*refused);

  // A program the page names is started only when it is one, with the file as its one argument.
  std::optional<fs::path> program;
  if (app != nullptr) {
    program = program_of(computer, *app);
    if (!program) return not_opened(base::Refusal("failed", member_files::kCouldNotOpen));
  } else if (editor != nullptr) {
    // With neither a named app nor an editor, program stays empty and open_with_app gets no
    // program.
    program = editor->path;
  }
  auto opened = member_files::open_with_app(computer, frames, *local, program, true);
  if (!opened) return not_opened(opened.error());

  const bool named_editor = app != nullptr && std::any_of(openers.begin(), openers.end(), [&](const auto& opener) {
    return opener.path.native() == *app && edits_in_place(opener, kind);
  });
  // Three values: true when the program used edits in place, false when openers are known but the
  // one used is not such an editor, and null when no opener is known for this kind. A named app
  // counts as an editor only if its path equals that of a listed opener.
  Json in_place = nullptr;
  if (named_editor || (app == nullptr && editor != nullptr)) in_place = true;
  else if (!openers.empty()) in_place = false;
  Json out = Json::object();
  out["ok"] = true;
  out["app"] = *opened;
  out["in_place"] = std::move(in_place);
  return out;
}

Json computer_edit_file(const shell::App& app, Computer& computer, frame::FrameRegistry& frames,
                        finder::FinderState& state, const std::string& path,
                        const std::optional<std::string>& workspace, const std::optional<bool>& asked,
                        const std::optional<std::string>& chosen) {
  // run_blocking finishes before edit_workspace_file begins, so the app choice is settled ahead of
  // the pairing and path checks. A missing workspace becomes "" and a missing asked becomes false.
  return edit_workspace_file(app.runtime(), computer, frames, state,
                             {path, workspace.value_or(""), asked.value_or(false), run_blocking(app, chosen)});
}

}  // namespace dovrik::computer::commands
