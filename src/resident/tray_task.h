#pragma once
// The tray: its icon's pictures, tooltip and menu, the task that keeps them current, and the attention report
// of the pages.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "resident/resident.h"
#include "shell/app.h"
#include "shell/tray.h"

namespace dovrik::resident {

inline constexpr std::string_view kTrayId = "dovrik";
inline constexpr auto kPulseTick = std::chrono::milliseconds(320);
inline constexpr auto kQuietTick = std::chrono::seconds(2);
inline constexpr auto kReportInForce = std::chrono::seconds(120);

enum class TrayState { idle, working, needs_you };

// The program's own mark (platform::draw_program_icon), 32 x 32.
const shell::TrayPicture& tray_picture();
// The mark at `opacity` (0 to 1) with the state's badge at full strength in its top right corner.
shell::TrayPicture draw_tray_icon(TrayState state, float opacity);
std::string tray_title(TrayState state, std::uint32_t needs);
shell::TrayMenu tray_menu(bool switched_on, const std::optional<std::string>& pending_version);

// The counts of the report in force, else 0 and 0.
std::pair<std::uint32_t, std::uint32_t> attention_counts(Resident& me, TimePoint now);
// None while the notes say icon only; else the lines of the report in force.
std::vector<std::string> attention_lines(Resident& me, TimePoint now);
// Keeps the report: up to 6 tidied lines of at most 40 characters, none empty.
void resident_attention(const shell::App& app, Resident& me, std::uint32_t needs, std::uint32_t running,
                        const std::vector<std::string>& lines);

// What the tray task pushed last; none: never pushed.
struct TrayShown {
  std::optional<std::pair<TrayState, int>> picture;  // state and whole-percent opacity
  std::optional<std::string> tooltip;
  std::optional<std::pair<bool, std::optional<std::string>>> menu;  // switched on, pending version
  TrayState state = TrayState::idle;
};
// One tick of the tray task: pushes what changed and answers how long to sleep.
std::chrono::milliseconds tray_tick(const shell::App& app, TrayShown& shown, TimePoint started);
// The tray task: ticks until `stop`.
void run_tray(const shell::App& app, std::stop_token stop);
void on_tray_menu(const shell::App& app, const std::string& id);

}  // namespace dovrik::resident
