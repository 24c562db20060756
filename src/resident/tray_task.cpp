/*
 * Keeps the tray icon's picture, tooltip and menu in step with what the program is doing. run_tray
 * repeats tray_tick, which works out the state from the pages' last report, the running acts and
 * the coding session, and sends the tray just the parts that differ from what TrayShown remembers.
 * resident_attention stores that report under attention_lock, and the ticks use it until it is too
 * old. Menu choices come back by their ids to on_tray_menu.
 */
#include "resident/tray_task.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/log.h"
#include "base/tidy_line.h"
#include "computer/code/coding.h"
#include "computer/commands/settings_commands.h"
#include "computer/computer.h"
#include "platform/program_icon.h"
#include "update/update.h"

namespace dovrik::resident {
namespace {

// One turn of the pulse, from full opacity down to 0.52 and back up, one value for each
// kPulseTick. tray_tick takes the index modulo 6, so a change of length has to be made there too.
constexpr float kPulse[] = {1.0f, 0.86f, 0.68f, 0.52f, 0.68f, 0.86f};
constexpr std::size_t kMostLines = 6;
constexpr std::size_t kLineLimit = 40;
constexpr std::uint32_t kTrayPictureSide = 32;

// The cast drops the fraction, so the age is compared in whole seconds: a report 9.9 seconds old
// counts as 9.
bool report_in_force(const AttentionReport& report, TimePoint now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - report.reported_at) < kReportInForce;
}

}  // namespace

// Drawn on the first call and kept for the rest of the run; the language makes sure the static is
// set up once even when two threads arrive together.
const shell::TrayPicture& tray_picture() {
  // The program's own mark, so that the member knows the icon among the others of the tray.
  static const shell::TrayPicture mark = [] {
    platform::RgbaImage drawn = platform::draw_program_icon(kTrayPictureSide, kTrayPictureSide);
    return shell::TrayPicture{std::move(drawn.rgba), static_cast<int>(drawn.width), static_cast<int>(drawn.height)};
  }();
  return mark;
}

shell::TrayPicture draw_tray_icon(TrayState state, float opacity) {
  // A copy, because the fade and the badge below write into it and the shared mark must stay at
  // full strength for the next call.
  shell::TrayPicture p = tray_picture();
  // The loops below trust width and height, so a buffer of another length would be read and
  // written past its end. One clear pixel takes its place.
  if (p.width <= 0 || p.height <= 0 || p.rgba.size() != static_cast<std::size_t>(p.width) * p.height * 4)
    return {std::vector<std::uint8_t>(4, 0), 1, 1};
  float o = std::clamp(opacity, 0.0f, 1.0f);
  // Scales the fourth byte of each pixel, its alpha, and leaves the colours alone: 255 at opacity
  // 0.52 becomes 133.
  for (std::size_t i = 3; i < p.rgba.size(); i += 4)
    p.rgba[i] = static_cast<std::uint8_t>(std::clamp(std::lround(p.rgba[i] * static_cast<double>(o)), 0L, 255L));
  if (state == TrayState::idle) return p;
  // The badge sits half a pixel in from the top right corner: in a 32 by 32 picture r is 7.68, cx
  // is 23.82 and cy is 8.18. It is painted after the fade, so it keeps its full strength while the
  // mark pulses.
  double r = 0.24 * std::min(p.width, p.height);
  double cx = p.width - r - 0.5, cy = 0.5 + r;
  for (int row = 0; row < p.height; ++row) {
    for (int col = 0; col < p.width; ++col) {
      double d = std::hypot(col + 0.5 - cx, row + 0.5 - cy);
      if (d > r + 1.5) continue;
      std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(row) * p.width + col) * 4];
      // A full disc when something needs the member, and a ring while working, its inside cleared
      // below 0.52 r. Pixels up to 1.5 beyond the edge are cleared too, which leaves a gap between
      // badge and mark.
      bool ring = state == TrayState::needs_you ? d <= r : (d >= 0.52 * r && d <= r);
      static constexpr std::uint8_t kRed[] = {229, 72, 77, 255}, kGreen[] = {16, 163, 127, 255}, kClear[4] = {};
      const std::uint8_t* colour = !ring ? kClear : state == TrayState::needs_you ? kRed : kGreen;
      std::copy(colour, colour + 4, px);
    }
  }
  return p;
}

std::string tray_title(TrayState state, std::uint32_t needs) {
  switch (state) {
    case TrayState::idle: return "dovrik";
    case TrayState::working: return "dovrik \u2014 working";
    case TrayState::needs_you: break;
  }
  if (needs == 1) return "dovrik \u2014 1 thing needs you";
  return fmt::format("dovrik \u2014 {} things need you", needs);
}

shell::TrayMenu tray_menu(bool switched_on, const std::optional<std::string>& pending_version) {
  using Kind = shell::TrayMenuItem::Kind;
  // on_tray_menu compares these ids as text, so an id changed here has to be changed there.
  shell::TrayMenu menu = {{Kind::item, "open", "Open dovrik"},
                          {Kind::separator, "", ""},
                          {Kind::check, "computer", "Let my agent use this computer", switched_on}};
  if (pending_version) {
    menu.push_back({Kind::separator, "", ""});
    menu.push_back({Kind::item, "update", "Restart to update to " + *pending_version});
  }
  menu.push_back({Kind::separator, "", ""});
  menu.push_back({Kind::item, "quit", "Quit dovrik"});
  return menu;
}

std::pair<std::uint32_t, std::uint32_t> attention_counts(Resident& me, TimePoint now) {
  std::lock_guard lock(me.attention_lock);
  if (!me.attention || !report_in_force(*me.attention, now)) return {0, 0};
  return {me.attention->needs, me.attention->running};
}

std::vector<std::string> attention_lines(Resident& me, TimePoint now) {
  {
    // This lock is released at the end of the block, before attention_lock is taken, which keeps
    // the rule that no two of them are held at once.
    std::lock_guard lock(me.notes_lock);
    if (me.notes.icon_only) return {};
  }
  std::lock_guard lock(me.attention_lock);
  if (!me.attention || !report_in_force(*me.attention, now)) return {};
  return me.attention->lines;
}

void resident_attention(const shell::App& app, Resident& me, std::uint32_t needs, std::uint32_t running,
                        const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    // The limit counts the lines kept, so a line that tidies to nothing does not use up one of the
    // six places.
    if (kept.size() == kMostLines) break;
    std::string tidy = base::tidy_line(line, kLineLimit);
    if (!tidy.empty()) kept.push_back(std::move(tidy));
  }
  TimePoint now = app.clock().now();
  std::lock_guard lock(me.attention_lock);
  me.attention = AttentionReport{std::move(kept), now, needs, running};
}

std::chrono::milliseconds tray_tick(const shell::App& app, TrayShown& shown, TimePoint started) {
  auto me = app.state<Resident>();
  auto machine = app.state<computer::Computer>();
  TimePoint now = app.clock().now();
  auto [needs, running] = me ? attention_counts(*me, now) : std::pair<std::uint32_t, std::uint32_t>{0, 0};
  // The sources are asked in turn, the later ones just while no work has been found. Something
  // that needs the member outranks work when the state is chosen.
  bool working = running != 0;
  if (!working && machine) working = machine->running_acts.load() != 0;
  if (!working)
    if (auto coding = app.state<computer::code::Coding>()) working = coding->coding_session_running();
  TrayState state = needs != 0 ? TrayState::needs_you : working ? TrayState::working : TrayState::idle;
  std::optional<std::string> pending = update::pending_version(app);
  shell::Tray& tray = app.tray();
  if (tray.has_icon(kTrayId)) {
    float opacity = 1.0f;
    if (state == TrayState::working) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
      // The step comes from the time passed and not from a count of ticks, so a late tick does not
      // slow the pulse. Eight pulse ticks after the start, 8 % 6 = 2 gives 0.68.
      opacity = kPulse[(ms / kPulseTick.count()) % 6];
    }
    // Opacity is remembered as a whole number, so the comparison does not rest on equal floats;
    // the four levels of kPulse stay distinct.
    std::pair<TrayState, int> picture{state, static_cast<int>(100.0f * opacity)};
    if (shown.picture != picture) {
      (void)tray.set_picture(kTrayId, draw_tray_icon(state, opacity));
      shown.picture = picture;
    }
    shown.state = state;
    auto lines = me ? attention_lines(*me, now) : std::vector<std::string>();
    std::string tooltip = tray_title(state, needs);
    // Lines from the pages replace the title, even one that counts what needs the member.
    if (!lines.empty()) {
      tooltip = "dovrik";
      for (const auto& line : lines) tooltip += "\n" + line;
    }
    if (shown.tooltip != tooltip) {
      (void)tray.set_tooltip(kTrayId, tooltip);
      shown.tooltip = tooltip;
    }
    std::pair<bool, std::optional<std::string>> menu{machine && machine->is_switched_on(), pending};
    if (shown.menu != menu) {
      (void)tray.set_menu(kTrayId, tray_menu(menu.first, menu.second));
      shown.menu = menu;
    }
  }
  // The pulse's pace is needed only while the icon pulses. With no icon in the tray shown.state is
  // not updated, so the pace stays that of the last state shown.
  return shown.state == TrayState::working ? std::chrono::milliseconds(kPulseTick)
                                           : std::chrono::milliseconds(kQuietTick);
}

void run_tray(const shell::App& app, std::stop_token stop) {
  TrayShown shown;
  TimePoint started = app.clock().now();
  while (!stop.stop_requested()) {
    auto pause = tray_tick(app, shown, started);
    // The sleep is handed the stop token as well, and a false answer from it ends the loop.
    if (!app.clock().sleep_for(pause, stop)) return;
  }
}

void on_tray_menu(const shell::App& app, const std::string& id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "computer") {
    // Left to a task because switch_on_step, handed on here, can wait up to 600 seconds for an
    // answer, and this handler runs on the event loop. The new setting is the opposite of the
    // machine's state when the task runs, not of the tick shown in the menu.
    app.runtime().spawn([app](std::stop_token) {
      auto machine = app.state<computer::Computer>();
      if (machine) (void)computer::commands::switch_computer(app, *machine, !machine->is_switched_on(), nullptr,
                                                               switch_on_step);
    });
  } else if (id == "update") {
    if (auto failed = update::update_restart(app); !failed)
      base::log_line("resident", "restart to update failed: " + failed.error().sentence);
  } else if (id == "quit") {
    app.exit(0);
  }
}

}  // namespace dovrik::resident
