#pragma once
// The program's icon in the desktop's tray: its picture, tooltip and menu, and the member's clicks on it.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"

namespace dovrik::shell {

// 8-bit RGBA, row by row from the top left corner.
struct TrayPicture {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
  bool operator==(const TrayPicture&) const = default;
};

struct TrayMenuItem {
  enum class Kind { item, check, separator };
  Kind kind = Kind::item;
  std::string id;
  std::string text;
  bool checked = false;
  bool operator==(const TrayMenuItem&) const = default;
};
using TrayMenu = std::vector<TrayMenuItem>;

// The icon's place on the screen, in physical pixels or in logical ones.
struct IconRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool physical = true;
  bool operator==(const IconRect&) const = default;
};

struct TrayClick {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  Kind kind = Kind::click;
  Button button = Button::left;
  bool up = true;  // for a click: the release
  std::optional<IconRect> rect;  // none where the tray host does not tell
};

struct TrayIconSpec {
  std::string id;
  TrayPicture picture;
  std::string tooltip;
  TrayMenu menu;
  // Both run on a thread of the tray host.
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayClick& click)> on_click;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Puts the icon in place, for the tray host of the desktop now or later; the error says why it cannot be (no
  // tray on this desktop). The menu opens on the right button only.
  virtual std::expected<void, base::Refusal> build(TrayIconSpec icon) = 0;
  virtual bool has_icon(std::string_view id) const = 0;
  // A tray host shows the icon now. A built icon waits for a host that starts later, and goes to each new one.
  virtual bool held(std::string_view id) const = 0;
  virtual std::expected<void, base::Refusal> set_picture(std::string_view id, const TrayPicture& picture) = 0;
  virtual std::expected<void, base::Refusal> set_tooltip(std::string_view id, const std::string& text) = 0;
  virtual std::expected<void, base::Refusal> set_menu(std::string_view id, const TrayMenu& menu) = 0;
};

}  // namespace dovrik::shell
