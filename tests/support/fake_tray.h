#pragma once
// A tray that keeps what it was asked to show, and whose icon the test clicks and whose menu it chooses from;
// it has a place for the icon, and a host that shows it, unless a test says not.
#include <mutex>
#include <vector>

#include "base/refusal.h"
#include "shell/tray.h"

namespace dovrik::testing {

class FakeTray final : public shell::Tray {
 public:
  std::expected<void, base::Refusal> build(shell::TrayIconSpec icon) override {
    std::lock_guard lock(mutex_);
    if (!has_place_) return std::unexpected(base::Refusal("no tray on this desktop"));
    icon_ = std::move(icon);
    built_ = true;
    pictures_.push_back(icon_.picture);
    return {};
  }
  bool has_icon(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    return built_ && icon_.id == id;
  }
  bool held(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    return built_ && icon_.id == id && has_host_;
  }
  std::expected<void, base::Refusal> set_picture(std::string_view id, const shell::TrayPicture& picture) override {
    std::lock_guard lock(mutex_);
    icon_.picture = picture;
    pictures_.push_back(picture);
    return {};
  }
  std::expected<void, base::Refusal> set_tooltip(std::string_view, const std::string& text) override {
    std::lock_guard lock(mutex_);
    icon_.tooltip = text;
    return {};
  }
  std::expected<void, base::Refusal> set_menu(std::string_view, const shell::TrayMenu& menu) override {
    std::lock_guard lock(mutex_);
    icon_.menu = menu;
    ++menus_set_;
    return {};
  }

  void without_place() {
    std::lock_guard lock(mutex_);
    has_place_ = false;
  }
  // The icon is built but no tray host shows it.
  void without_host() {
    std::lock_guard lock(mutex_);
    has_host_ = false;
  }
  bool icon_shown() const {
    std::lock_guard lock(mutex_);
    return built_;
  }
  shell::TrayPicture picture() const {
    std::lock_guard lock(mutex_);
    return icon_.picture;
  }
  std::string tooltip() const {
    std::lock_guard lock(mutex_);
    return icon_.tooltip;
  }
  shell::TrayMenu menu() const {
    std::lock_guard lock(mutex_);
    return icon_.menu;
  }
  // Every picture pushed so far, the first one included.
  std::size_t pictures_pushed() const {
    std::lock_guard lock(mutex_);
    return pictures_.size();
  }
  std::size_t menus_set() const {
    std::lock_guard lock(mutex_);
    return menus_set_;
  }
  void choose(const std::string& item_id) {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = icon_.on_menu;
    }
    if (handler) handler(item_id);
  }
  void click(const shell::TrayClick& click) {
    std::function<void(const shell::TrayClick&)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = icon_.on_click;
    }
    if (handler) handler(click);
  }

 private:
  mutable std::mutex mutex_;
  bool has_place_ = true;
  bool has_host_ = true;
  bool built_ = false;
  shell::TrayIconSpec icon_;
  std::vector<shell::TrayPicture> pictures_;
  std::size_t menus_set_ = 0;
};

}  // namespace dovrik::testing
