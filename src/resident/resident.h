#pragma once
// Resident mode: the notes kept in resident.json, start at login, the still-here notice, the main window's way
// forward, and the checks of the pages' surfaces.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "platform/file_writes.h"
#include "shell/app.h"
#include "shell/window.h"

namespace dovrik::resident {

using TimePoint = std::chrono::steady_clock::time_point;

// The four flags of resident.json.
struct Notes {
  bool told_hidden = false;        // the still-here notice was shown
  bool offered_login = false;      // the start-at-login question was put after a switch-on
  bool start_hidden_once = false;  // the next start opens without the main window, once
  bool icon_only = false;          // the tray shows no attention lines
  bool operator==(const Notes&) const = default;
};

// The pages' last report of what needs the member and what runs.
struct AttentionReport {
  std::vector<std::string> lines;
  TimePoint reported_at{};
  std::uint32_t needs = 0;
  std::uint32_t running = 0;
};

// No code holds two of these locks at once.
struct Resident {
  std::filesystem::path notes_path;
  std::shared_ptr<platform::FileWrites> writes;  // none: the notes stay in memory
  std::mutex attention_lock;
  std::optional<AttentionReport> attention;
  std::mutex glance_lock;
  std::optional<TimePoint> glance_hidden_at;
  std::mutex notes_lock;
  Notes notes;
  bool double_click_seen = false;  // the event loop's thread only
  bool shown = true;               // the tray icon is in place
};

inline constexpr std::string_view kLoginTitle = "Open dovrik when you log in?";
inline constexpr std::string_view kLoginMessage =
    "It starts in the system tray with no window, so your agent can keep working on this computer. You can switch "
    "this off in Settings \u2192 Desktop app.";
inline constexpr std::string_view kStillHereTitle = "dovrik is still here";
inline constexpr std::string_view kStillHereMessage =
    "dovrik keeps running in the system tray, so your agent can keep working and your saves keep coming back. "
    "Click its icon there to see what is going on, or to quit.";

std::string serialize_notes(const Notes& notes);
// Every key optional; none for a duplicate key, a value that is not a boolean, or text that is not one value.
std::optional<Notes> parse_notes(std::string_view bytes);

// Reads resident.json, registers the resident state and answers whether this start is hidden: a one-time
// hidden start the notes ask for (spent here), or `--hidden` on the command line.
bool load_resident_notes(const shell::App& app);
// Changes the notes and writes the file whole; a failure to write leaves the change in memory only.
void save_resident_notes(Resident& resident, const std::function<void(Notes&)>& change);

std::expected<void, base::Refusal> start_resident(const shell::App& app);
// The main window's close: hidden instead, and the first time the member is told the program stays.
void still_here_notice(const shell::App& app, shell::Window& main, shell::WindowEvent event);
// Show, unminimise and focus the window `main`, each error ignored; nothing when it is not there.
void show_main_window(const shell::App& app);

// 1 to `most` bytes, each an ASCII letter or digit or one of `also`.
bool ascii_word(std::string_view text, std::size_t most, std::string_view also);
// At most 12 entries; keys 1 to 32 bytes of ASCII letters, digits, "-" and "_"; values at most 200 bytes with no
// control character.
bool surface_params_ok(const std::map<std::string, std::string>& params);

// Whether a login starts the program; false when the facility cannot tell.
bool login_item_enabled(const shell::App& app);
// Asks the member, at most 600 s; true only for "Open at login".
bool login_question(const shell::App& app);
// Asks on a blocking worker and turns start at login on when the member agrees; answers whether it is on.
bool offer_login_item(const shell::App& app);
// After This computer was switched on: the start-at-login question, once per notes, while it is off.
void switch_on_step(const shell::App& app);
// On: asked first unless it is on already. Off: without a question. Answers {"login": on afterwards}.
base::Json resident_set_login(const shell::App& app, bool enabled);

}  // namespace dovrik::resident
