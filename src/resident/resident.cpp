/*
 * Holds the resident state and the flags that outlast a run, and decides what closing the main
 * window and starting at login do. load_resident_notes registers the Resident that the other
 * functions fetch from the app, so it has to run before them. start_resident then builds the tray
 * icon, sends its callbacks on to the event loop and spawns the tasks for the glance window and
 * the tray's upkeep. Flags are changed through save_resident_notes, which edits them under
 * notes_lock and writes the file after letting the lock go.
 */
#include "resident/resident.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/log.h"
#include "base/refusal.h"
#include "computer/computer.h"
#include "computer/files/plain_file.h"
#include "computer/files/replace_file.h"
#include "computer/questions.h"
#include "resident/glance.h"
#include "resident/tray_task.h"
#include "shell/dialogs.h"
#include "shell/login_item.h"
#include "shell/plugins.h"

namespace dovrik::resident {
namespace {

constexpr auto kLoginQuestionTimeOut = std::chrono::seconds(600);

void write_notes(const std::filesystem::path& path, const std::string& bytes, platform::FileWrites& writes) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  (void)computer::files::replace_file(writes, path, bytes);
}

}  // namespace

// The keys come in a fixed order with fixed spacing, so equal notes give equal bytes. parse_notes
// reads the same four keys; a new flag has to be added in both places.
std::string serialize_notes(const Notes& n) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  return std::string("{\n") + "  \"told_hidden\": " + flag(n.told_hidden) + ",\n" + "  \"offered_login\": " +
         flag(n.offered_login) + ",\n" + "  \"start_hidden_once\": " + flag(n.start_hidden_once) + ",\n" +
         "  \"icon_only\": " + flag(n.icon_only) + "\n}";
}

std::optional<Notes> parse_notes(std::string_view bytes) {
  auto value = base::parse_json_strict(bytes);
  if (!value || !value->is_object()) return std::nullopt;
  Notes notes;
  // Each key is paired with a pointer to its field, so one loop fills all four. {"icon_only":
  // true} sets that flag and leaves the rest false, {"icon_only": 1} gives none, and a key not
  // listed here is passed over.
  const std::pair<const char*, bool Notes::*> keys[] = {{"told_hidden", &Notes::told_hidden},
                                                         {"offered_login", &Notes::offered_login},
                                                         {"start_hidden_once", &Notes::start_hidden_once},
                                                         {"icon_only", &Notes::icon_only}};
  for (const auto& [key, field] : keys) {
    const base::Json* v = base::member(*value, key);
    if (v == nullptr) continue;
    if (!v->is_boolean()) return std::nullopt;
    notes.*field = v->get<bool>();
  }
  return notes;
}

bool load_resident_notes(const shell::App& app) {
  const platform::Platform& platform = app.platform();
  std::filesystem::path folder = platform.folders ? computer::data_folder(*platform.folders) : ".";
  auto resident = std::make_shared<Resident>();
  resident->notes_path = folder / "resident.json";
  resident->writes = platform.writes;
  // A file that cannot be read or parsed leaves the default notes, all false, and the start goes
  // on.
  if (platform.writes)
    if (auto bytes = computer::files::read_plain_file(*platform.writes, resident->notes_path))
      resident->notes = parse_notes(*bytes).value_or(Notes{});
  const auto& args = app.args();
  bool once = resident->notes.start_hidden_once;
  // The search skips the first argument, by convention the program's own name; the conditional
  // keeps the iterator from passing the end when there are no arguments at all.
  bool hidden = once || std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--hidden") != args.end();
  // The flag is spent now, so that the next start shows the window again. `hidden` was worked out
  // beforehand and is not affected.
  if (once) save_resident_notes(*resident, [](Notes& n) { n.start_hidden_once = false; });
  app.manage(resident);
  return hidden;
}

void save_resident_notes(Resident& resident, const std::function<void(Notes&)>& change) {
  std::string bytes;
  {
    // The bytes are made under the lock but written after it, so a slow disk does not hold up the
    // tray's tick, which reads the notes under the same lock.
    std::lock_guard lock(resident.notes_lock);
    change(resident.notes);
    bytes = serialize_notes(resident.notes);
  }
  if (resident.notes_path.empty()) return;
  if (resident.writes) write_notes(resident.notes_path, bytes, *resident.writes);
}

std::expected<void, base::Refusal> start_resident(const shell::App& app) {
  auto machine = app.state<computer::Computer>();
  bool switched_on = machine && machine->is_switched_on();
  // Both tray callbacks lock this twice, once to post and again when the posted call runs, because
  // the app may end between the two.
  std::weak_ptr<shell::AppCore> weak = app.core();
  shell::TrayIconSpec icon;
  icon.id = std::string(kTrayId);
  icon.picture = draw_tray_icon(TrayState::idle, 1.0f);
  icon.tooltip = "dovrik";
  icon.menu = tray_menu(switched_on, std::nullopt);
  // The tray host calls from a thread of its own; the handlers run on the event loop.
  icon.on_menu = [weak](const std::string& id) {
    if (auto core = weak.lock()) shell::App(core).post([weak, id] {
      if (auto c = weak.lock()) on_tray_menu(shell::App(c), id);
    });
  };
  icon.on_click = [weak](const shell::TrayClick& click) {
    if (auto core = weak.lock()) shell::App(core).post([weak, click] {
      if (auto c = weak.lock()) on_tray_click(shell::App(c), click);
    });
  };
  if (auto built = app.tray().build(std::move(icon)); !built) {
    // A desktop without a tray keeps the program in its window, and closing that window quits.
    if (auto me = app.state<Resident>()) me->shown = false;
    base::log_line("resident", "no tray icon: " + built.error().sentence + "; closing the main window quits dovrik");
    return {};
  }
  if (!app.tray().held(kTrayId))
    base::log_line("resident", "no tray shows the icon yet; it goes to the desktop's tray as soon as one starts");
  // Building a window waits for the event loop, so it is left to a task. The second task keeps the
  // icon up to date until it is told to stop.
  app.runtime().spawn([app](std::stop_token) { (void)make_glance_window(app); });
  app.runtime().spawn([app](std::stop_token stop) { run_tray(app, std::move(stop)); });
  return {};
}

void still_here_notice(const shell::App& app, shell::Window& main, shell::WindowEvent event) {
  if (event != shell::WindowEvent::close_requested) return;
  auto resident = app.state<Resident>();
  // With no icon in the tray the member could not come back: the close quits, as it does without a tray.
  if (!resident || !resident->shown || !app.tray().held(kTrayId)) {
    app.exit(0);
    return;
  }
  (void)main.hide();
  {
    // The lock ends with this block because save_resident_notes takes the same mutex, which is not
    // recursive; holding it across that call would deadlock.
    std::lock_guard lock(resident->notes_lock);
    if (resident->notes.told_hidden) return;
  }
  // Noted before the message goes up, so closing the window again while it is open does not bring
  // a second one.
  save_resident_notes(*resident, [](Notes& n) { n.told_hidden = true; });
  app.dialogs().show_message({.title = std::string(kStillHereTitle),
                              .message = std::string(kStillHereMessage),
                              .kind = shell::MessageKind::info,
                              .buttons = shell::MessageButtons::ok},
                             [](shell::MessageAnswer) {});
}

void show_main_window(const shell::App& app) {
  auto main = app.window("main");
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

// The ranges are spelled out because std::isalnum depends on the locale and is undefined for a
// negative char. With "-_" as `also`, "a-b" passes while "a b" and the empty text fail.
bool ascii_word(std::string_view text, std::size_t most, std::string_view also) {
  return !text.empty() && text.size() <= most && std::all_of(text.begin(), text.end(), [also](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           also.find(c) != std::string_view::npos;
  });
}

bool surface_params_ok(const std::map<std::string, std::string>& params) {
  if (params.size() > 12) return false;
  for (const auto& [key, value] : params) {
    if (!ascii_word(key, 32, "-_")) return false;
    if (value.size() > 200) return false;
    const auto* s = reinterpret_cast<const unsigned char*>(value.data());
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (s[i] < 0x20 || s[i] == 0x7F) return false;
      // U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
      if (s[i] == 0xC2 && i + 1 < value.size() && s[i + 1] >= 0x80 && s[i + 1] <= 0x9F) return false;
    }
  }
  return true;
}

bool login_item_enabled(const shell::App& app) {
  auto* item = app.login_item();
  if (item == nullptr) return false;
  return item->enabled().value_or(false);
}

bool login_question(const shell::App& app) {
  return computer::ask_member(app, std::string(kLoginTitle), std::string(kLoginMessage), "Open at login", "Not now",
                              kLoginQuestionTimeOut);
}

bool offer_login_item(const shell::App& app) {
  // A wait that fails counts as a no. The error of enable is dropped as well, because the answer
  // below is read back from the login facility and not assumed from the member's yes.
  auto agreed = app.runtime().wait_blocking([app] { return login_question(app); });
  if (agreed.value_or(false)) {
    auto autostart = app.state<shell::Autostart>();
    if (auto* item = app.login_item()) (void)item->enable(autostart ? autostart->args : std::vector<std::string>());
  }
  return login_item_enabled(app);
}

void switch_on_step(const shell::App& app) {
  auto resident = app.state<Resident>();
  if (!resident) return;
  {
    std::lock_guard lock(resident->notes_lock);
    if (resident->notes.offered_login) return;
  }
  // Returns without noting an offer, so the question can still come at a later switch-on if start
  // at login is off by then.
  if (login_item_enabled(app)) return;
  // Noted before the question, so that it comes at most once even when it is never answered.
  save_resident_notes(*resident, [](Notes& n) { n.offered_login = true; });
  (void)offer_login_item(app);
}

base::Json resident_set_login(const shell::App& app, bool enabled) {
  if (enabled) {
    // A member who declines or lets the question run out leaves the item off, and the answer is
    // then {"login": false} although `enabled` was true.
    if (!login_item_enabled(app)) (void)offer_login_item(app);
  } else if (auto* item = app.login_item()) {
    (void)item->disable();
  }
  return base::Json{{"login", login_item_enabled(app)}};
}

}  // namespace dovrik::resident
