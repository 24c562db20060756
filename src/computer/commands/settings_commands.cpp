/*
 * Answers settings calls from the member's page with JSON built from copies of the shared
 * settings. Switching on, adding a folder and letting a kept-out app back each wait for the member
 * in a dialog first, while switching off and removing go straight through. The changes themselves
 * are made by the setters of settings_changes. Where a command passes on a setter's error text,
 * with_unsaved turns the answer into a failure that still shows the state now in force.
 */
#include "computer/commands/settings_commands.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "computer/computer_files.h"
#include "computer/road/member_paths.h"
#include "computer/code/coding_stop.h"
#include "computer/files/folder_walk.h"
#include "computer/path_text.h"
#include "computer/questions.h"
#include "computer/settings_changes.h"

namespace dovrik::computer::commands {
namespace {

// Ten minutes, shared by both yes-or-no questions; the folder chooser is given no limit here.
constexpr auto kQuestionTimeOut = std::chrono::seconds(600);

constexpr const char* kSwitchOnTitle = "Let your dovrik agent use this PC?";
constexpr const char* kSwitchOnMessage =
    "It works in the background, with the files in your home folder — never hidden files or AppData. It reads "
    "them, and changes them and saves new ones there when you ask; a document (Word, Excel, PowerPoint, PDF) is "
    "sent to dovrik, and to the AI company behind the engine you picked, while it is read or changed, and is not "
    "kept there. A file you ask it to put in your workspace is copied there and kept, where everyone who works in "
    "that workspace can open it. It does not open your apps, take the pointer, type where you are working, or see "
    "your screen. In Files you can also browse, open, rename, move and trash these files yourself. You can narrow "
    "it or switch it off at any time.";
// This title and the message below are each formatted with one argument, the app's name.
// fmt::runtime leaves the check to run time, so a second placeholder added here would compile and
// then throw when the question is about to be asked.
constexpr const char* kAppBackTitle = "Let your dovrik agent work in {} again?";
constexpr const char* kAppBackMessage =
    "You kept it out of {}. It works there again when you ask it to, as in your other apps, and every step is "
    "listed in History. You can keep it out again at any time.";
constexpr const char* kNotInHome = "Choose your home folder, a folder in it, or a disk.";
constexpr const char* kUnsaved =
    "This holds until dovrik quits, but the setting could not be saved ({}), so it will not outlast a restart.";

// A settings change that could not be saved is answered as a failure in the command's own form.
base::Json with_unsaved(base::Json answer, const std::optional<std::string>& unsaved) {
  if (!unsaved) return answer;
  // Replaces an `ok` the caller has already set: computer_add_folder passes true, which becomes
  // false here while its list of folders stays in the answer.
  answer["ok"] = false;
  answer["reason"] = fmt::format(fmt::runtime(kUnsaved), *unsaved);
  return answer;
}

// The full path the way the system makes one: against the current folder, dot parts resolved.
std::string absolute_text(const std::filesystem::path& path) {
  std::error_code ec;
  auto full = std::filesystem::absolute(path, ec);
  if (ec) return path.string();
  // Works on the text alone, so links stay as they are: C:\Users\me\docs\..\pics becomes
  // C:\Users\me\pics without a look at the disk.
  return full.lexically_normal().string();
}

// Starting from array() makes an empty list an empty array in the answer rather than null.
base::Json texts(const std::vector<std::string>& list) {
  base::Json out = base::Json::array();
  for (const auto& t : list) out.push_back(t);
  return out;
}

base::Json display_folders(const Computer& computer) {
  base::Json out = base::Json::array();
  // The loop binds to a member of the temporary snapshot, which keeps the whole copy alive until
  // the loop ends. Reaching the list through a function that returns a reference would not do so
  // before C++23.
  for (const auto& f : computer.config_snapshot().folders) out.push_back(computer.display_path(f));
  return out;
}

}  // namespace

base::Json computer_status(Computer& computer) {
  // One snapshot serves the whole answer, so its settings fit together even if another thread
  // changes them meanwhile.
  Config c = computer.config_snapshot();
  base::Json out = base::Json::object();
  out["supported"] = true;
  out["platform"] = "windows";
  // Only the user's name goes to the page, or null when unpaired; the token stays out of the
  // answer.
  out["paired"] = c.pairing ? base::Json(c.pairing->user) : base::Json(nullptr);
  out["enabled"] = c.enabled;
  base::Json folders = base::Json::array();
  for (const auto& f : c.folders) folders.push_back(computer.display_path(f));
  out["folders"] = std::move(folders);
  out["never_apps"] = texts(c.never_apps);
  out["machine"] = c.machine;
  out["name"] = computer_name(computer.platform().computer_name.get());
  out["full_disk"] = false;
  out["switches"] = nullptr;
  return out;
}

base::Json computer_pair(const CommandContext& context, Computer& computer, const std::string& token,
                         const std::string& api, const std::string& user) {
  // Drops every slash at the end, so "host//" is compared as "host". The context's own address is
  // not trimmed and must therefore be held without one.
  std::string_view address = api;
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  // The comparison is exact, case included. When any of the conditions fails nothing is stored,
  // and an earlier pairing stays as it was.
  bool accepted = address == context.server_address && token.size() >= 3 && token.starts_with(context.token_prefix);
  if (accepted) set_pairing(computer, token, std::string(address), user);
  return base::Json::object({{"ok", accepted}});
}

bool switch_on_question(const shell::App& app) {
  return ask_member(app, kSwitchOnTitle, kSwitchOnMessage, "Allow", "Don't allow", kQuestionTimeOut);
}

bool app_back_question(const shell::App& app, const std::string& title, const std::string& message) {
  return ask_member(app, title, message, "Let it in", "Keep it out", kQuestionTimeOut);
}

std::optional<shell::Picked> choose_folder_to_grant(const shell::App& app) {
  // Must be a named object: it lives until pick_folder has returned, whereas an unnamed one would
  // end before the chooser opens.
  OpenQuestion open(app);
  return app.dialogs().pick_folder({});
}

bool switch_computer(const shell::App& app, Computer& computer, bool on, std::optional<std::string>* unsaved,
                     const SwitchedOnStep& switched_on) {
  if (!on) {
    // The setting goes off before the coding sessions are stopped, so they are not ended while the
    // settings still say on. A failed save changes nothing in this order: the sessions are stopped
    // all the same.
    auto failure = switch_off(computer);
    if (unsaved) *unsaved = std::move(failure);
    code::stop_coding_sessions(app, std::nullopt, code::EndReason::switched_off);
    return false;
  }
  // Already on means no question, no `switched_on` step and an untouched `unsaved`; the step
  // belongs to a real change from off to on.
  if (computer.is_switched_on()) return true;
  // Holds the calling task until the question is over. A wait that ends without a result counts as
  // a refusal.
  if (!app.runtime().wait_blocking([app] { return switch_on_question(app); }).value_or(false)) return false;
  auto failure = switch_on(computer, absolute_text(computer.home_folder()));
  // A failed save does not undo the switch: the step below still runs and the answer is still
  // true, with the error text handed back beside it.
  if (unsaved) *unsaved = std::move(failure);
  if (switched_on) switched_on(app);
  return true;
}

base::Json computer_set_enabled(const shell::App& app, Computer& computer, bool enabled,
                                const SwitchedOnStep& switched_on) {
  std::optional<std::string> unsaved;
  // The answer gives the state afterwards, not the one asked for: when the member declines,
  // `enabled` is false, with no `ok` or reason added.
  bool on = switch_computer(app, computer, enabled, &unsaved, switched_on);
  return with_unsaved(base::Json::object({{"enabled", on}}), unsaved);
}

base::Json computer_add_folder(const shell::App& app, Computer& computer) {
  // The wait wraps the chooser's own optional in another one; value_or folds a wait without a
  // result and a chooser without a choice into the same empty value.
  auto picked = app.runtime().wait_blocking([app] { return choose_folder_to_grant(app); }).value_or(std::nullopt);
  // Reads the folders when it is called, so calling it after add_folder gives the list as it then
  // stands.
  auto answer = [&](bool ok) {
    base::Json out = base::Json::object();
    out["ok"] = ok;
    out["folders"] = display_folders(computer);
    return out;
  };
  // Choosing nothing is no failure: the page gets ok with the folders as they are.
  if (!picked || !std::holds_alternative<std::filesystem::path>(*picked)) return answer(true);
  // Kept with its links resolved, so that what is under it is reached where it really is.
  const auto& picked_path = std::get<std::filesystem::path>(*picked);
  auto canonical = computer.platform().files->canonical(picked_path);
  std::string chosen = canonical ? canonical->string() : absolute_text(picked_path);
  std::string home = absolute_text(computer.home_folder());
  // The home folder is tried in both spellings because the choice has its links resolved. If
  // C:\Users\me is a link to D:\me, a pick inside it resolves to D:\me\docs, which lies under the
  // canonical home but not under the plain one.
  if (!road::is_within(chosen, home) && !road::is_within(chosen, files::canonical_home(computer))) {
    base::Json out = base::Json::object();
    out["ok"] = false;
    out["reason"] = kNotInHome;
    return out;
  }
  auto unsaved = add_folder(computer, chosen);
  return with_unsaved(answer(true), unsaved);
}

base::Json computer_never_app(const shell::App& app, Computer& computer, const std::string& app_name, bool never) {
  std::string name(base::trim_white_space(app_name));
  Config c = computer.config_snapshot();
  // Compared on the trimmed name without regard to ASCII case, so " Editor " finds a kept
  // "editor".
  bool kept_out = std::any_of(c.never_apps.begin(), c.never_apps.end(),
                              [&](const std::string& e) { return base::equal_ignoring_ascii_case(e, name); });
  // Only letting a kept-out app back in widens what the agent may do, so only that is asked.
  // Keeping an app out, or releasing one that is not on the list, goes straight to set_never_app.
  if (!never && kept_out) {
    std::string title = fmt::format(fmt::runtime(kAppBackTitle), name);
    std::string message = fmt::format(fmt::runtime(kAppBackMessage), name);
    auto back = [app, title, message] { return app_back_question(app, title, message); };
    if (!app.runtime().wait_blocking(back).value_or(false)) {
      base::Json out = base::Json::object();
      // Read afresh and not taken from `c`, since the list may have changed while the question
      // stood open. `cancelled` tells the page why the app is still on it.
      out["never_apps"] = texts(computer.config_snapshot().never_apps);
      out["cancelled"] = true;
      return out;
    }
  }
  set_never_app(computer, name, never);
  return base::Json::object({{"never_apps", texts(computer.config_snapshot().never_apps)}});
}

base::Json computer_remove_folder(Computer& computer, const std::string& folder) {
  // The removal comes before the answer is built, so the folders shown are those that remain.
  auto unsaved = remove_folder(computer, folder);
  return with_unsaved(base::Json::object({{"folders", display_folders(computer)}}), unsaved);
}

base::Json computer_servers(Computer& computer) {
  return base::Json::object({{"servers", texts(computer.config_snapshot().servers)}});
}

base::Json computer_remove_server(Computer& computer, const std::string& address) {
  remove_server(computer, address);
  return computer_servers(computer);
}

// This command and the next look nothing up and change nothing; they answer false whatever they
// are given.
base::Json computer_full_disk_access(Computer&) { return base::Json::object({{"ok", false}}); }

base::Json computer_open_privacy(Computer&, const std::string&) { return base::Json::object({{"ok", false}}); }

}  // namespace dovrik::computer::commands
