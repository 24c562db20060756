/*
 * Turns another app's automation tree into JSON and carries out single presses and fills on it. A
 * control's ref is the path of child positions down from the window, or "menu:" and the labels of
 * a menu path. The readers hand these refs out, and act_on_control walks them again on the live
 * tree, so it compares the label it finds with the caller's name before it acts. Reads and acts
 * start from main_window_element, which also drops remembered password fields of windows that are
 * gone. That memory, shared through ControlsAt, lets is_secret still withhold a field after the
 * app has turned it into plain text.
 */
#include "computer/apps/controls.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <expected>
#include <set>

#include <fmt/format.h>

#include "base/text.h"

namespace dovrik::computer::apps {
namespace {

using platform::ControlKind;
using Json = base::Json;

// The walk in read_control_tree ends at whichever comes first: this many elements listed,
// kExaminedChildren children visited, or kWalkTime passed. Visited children count even when they
// are not listed, so a tree of bare containers ends too.
constexpr std::size_t kListedElements = 150;
constexpr std::size_t kExaminedChildren = 900;
constexpr std::chrono::seconds kWalkTime{20};
// Waited after each expand, before the new items are looked for. Opening the path "File > Export >
// PDF" therefore waits twice, once for File and once for Export.
constexpr std::chrono::milliseconds kMenuOpens{400};
constexpr std::size_t kValueCharacters = 200;
constexpr std::size_t kMenuBarDepth = 3;
constexpr std::string_view kMenuRef = "menu:";

Json refusal(std::string text) { return Json{{"error", std::move(text)}}; }

// The first `count` characters of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
  // Continuation bytes (10xxxxxx) are not counted, so the cut falls on the lead byte of the first
  // character too many and never inside one. With count 1, "éb" is C3 A9 62: C3 is counted, A9 is
  // passed over, and the loop breaks at 62 with i = 2, which keeps both bytes of "é".
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return std::string(text.substr(0, i));
}

std::string trimmed(std::string_view text) { return std::string(base::trim_white_space(text)); }

// Gives at least one piece, so callers may take front() unchecked: "" gives one empty piece, and
// "File > Open" split at " > " gives "File" and "Open". The separator must not be empty, or `at`
// would never move on.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0;;) {
    std::size_t next = text.find(separator, at);
    pieces.emplace_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return pieces;
    at = next + separator.size();
  }
}

// The menu bar's items with a label, breadth first down to four levels below the window.
std::vector<ControlId> menu_bar_items(AutomationSession& s, ControlId window) {
  std::deque<std::pair<ControlId, std::size_t>> queue{{window, 0}};
  while (!queue.empty()) {
    auto [element, depth] = queue.front();
    queue.pop_front();
    for (ControlId child : s.children(element)) {
      // A bar named "System" is passed over but still queued like any other child, so the search
      // goes on to the app's own bar. The first other bar found ends the search.
      if (s.kind(child) == ControlKind::menu_bar &&
          !base::equal_ignoring_ascii_case(base::trim_white_space(s.name(child)), "system")) {
        std::vector<ControlId> items;
        for (ControlId item : s.children(child))
          if (!clean_label(element_name(s, item)).empty()) items.push_back(item);
        return items;
      }
      // The window has depth 0 and elements are queued up to depth 3, whose children are still
      // looked at, so a bar is found at level 4 at the deepest.
      if (depth < kMenuBarDepth) queue.emplace_back(child, depth + 1);
    }
  }
  return {};
}

// Depth first, each item before the ones nested in it, so a caller that takes the first match
// meets an outer item before those inside its submenu.
void menu_items_below(AutomationSession& s, ControlId element, std::vector<ControlId>& out) {
  for (ControlId child : s.children(element)) {
    if (s.kind(child) == ControlKind::menu_item) out.push_back(child);
    menu_items_below(s, child, out);
  }
}

// Searches below all of the process's top elements rather than the one window, because an opened
// menu may hang somewhere else among them.
std::vector<ControlId> process_menu_items(AutomationSession& s, std::uint32_t pid) {
  std::vector<ControlId> out;
  for (ControlId top : s.process_elements(pid)) menu_items_below(s, top, out);
  return out;
}

// `top` is the item on the menu bar, and collapsing it is how the menu is closed again; `item` is
// where the path ends. For a path of one piece they are the same control. Whoever receives this
// has to collapse `top`, unless a press has closed the menu.
struct OpenedMenu {
  ControlId top = 0;
  ControlId item = 0;
};

// A path that does not lead to an item answers the job's refusal.
std::expected<OpenedMenu, Json> open_menu_path(const ControlsAt& at, std::uint32_t pid, ControlId window,
                                               std::string_view path) {
  AutomationSession& s = at.session;
  std::vector<std::string> pieces = split(path, " > ");
  std::vector<ControlId> bar = menu_bar_items(s, window);
  OpenedMenu opened;
  for (ControlId item : bar)
    if (labels_match(element_name(s, item), pieces.front())) {
      opened.top = item;
      break;
    }
  if (opened.top == 0) {
    if (bar.empty())
      return std::unexpected(refusal(fmt::format("no menu “{}” — this window has no menu bar", pieces.front())));
    std::string labels;
    for (ControlId item : bar) labels += (labels.empty() ? "" : ", ") + clean_label(element_name(s, item));
    return std::unexpected(refusal(fmt::format("no menu “{}” — its menus are {}", pieces.front(), labels)));
  }
  opened.item = opened.top;
  // Each round opens the item found so far and looks for the next piece among the process's menu
  // items. The last item is found but not expanded: for "File > Export" File is opened and Export
  // is left as it is, and a path of one piece opens nothing.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    s.expand(opened.item);
    at.clock.sleep_for(kMenuOpens);
    ControlId found = 0;
    for (ControlId item : process_menu_items(s, pid))
      if (labels_match(element_name(s, item), pieces[i])) {
        found = item;
        break;
      }
    if (found == 0) {
      // A refusal carries no OpenedMenu, so the caller could not close what the earlier rounds
      // opened; it has to happen here.
      s.collapse(opened.top);
      return std::unexpected(refusal(fmt::format("no menu item “{}” in {}", pieces[i], path)));
    }
    opened.item = found;
  }
  return opened;
}

// Child positions of a dotted ref; none when a piece is not a plain unsigned number.
std::optional<std::vector<std::size_t>> ref_positions(std::string_view ref) {
  // "2.0.5" gives {2, 0, 5}, and a leading "+" is allowed, so "+3" gives 3. An empty ref splits
  // into one empty piece and is refused, so a result has at least one position; act_on_control and
  // shows_password rely on that.
  std::vector<std::size_t> out;
  for (const std::string& piece : split(ref, ".")) {
    std::string_view digits = piece;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      // Tested before multiplying, since an overflow would wrap to a small, valid-looking
      // position. UINT64_MAX ends in 5, so after 1844674407370955161 a digit 5 still fits, while
      // for a digit 6 the limit drops to 1844674407370955160 and the ref is refused.
      if (value > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    out.push_back(static_cast<std::size_t>(value));
  }
  return out;
}

// Whether the control holds a password now, or held one while its window lived; one seen now is remembered.
bool is_secret(const ControlsAt& at, std::uint64_t window, ControlId control) {
  AutomationSession& s = at.session;
  // Without a store, or when the session gives no identity, `field` stays empty and only the
  // control's present state counts.
  std::string field = at.passwords != nullptr ? s.identity(control) : std::string();
  if (s.is_password(control)) {
    // Remembered on sight, so that a later call still finds the field once the app has switched it
    // to plain text.
    if (!field.empty()) at.passwords->remember(window, field);
    return true;
  }
  return !field.empty() && at.passwords->remembered(window, field);
}

// A press that would show a password: a control named so, one inside a password field, or a toggle just beside
// one. `path` runs from the window down to the control.
bool shows_password(const ControlsAt& at, std::uint64_t window, const std::vector<ControlId>& path,
                    std::size_t position) {
  AutomationSession& s = at.session;
  ControlId control = path.back();
  if (is_password_showing_label(s.name(control))) return true;
  // Looks at the ancestors between the window and the control, leaving out both ends: for {window,
  // a, b, control} it checks a and b.
  for (std::size_t i = 1; i + 1 < path.size(); ++i)
    if (is_secret(at, window, path[i])) return true;
  // Asks whether the control has a toggle state at all, not whether it is on. A plain button next
  // to a password field, such as one that signs in, thus stays pressable.
  if (!s.toggled(control)) return false;
  // The path holds the window and at least one position below it, so there is a parent to take.
  ControlId parent = path[path.size() - 2];
  for (std::size_t beside : {position - 1, position + 1}) {
    if (beside >= s.child_count(parent)) continue;  // wraps below 0 as well
    if (ControlId neighbour = s.child(parent, beside); neighbour != 0 && is_secret(at, window, neighbour)) return true;
  }
  return false;
}

Json success(std::string value_after) { return Json{{"ok", true}, {"value_after", std::move(value_after)}}; }
// Hands back the label that stands there now, so the caller can see what its ref has come to point
// at.
Json name_changed(std::string now) { return Json{{"error", "name"}, {"now", std::move(now)}}; }

Json act_on_menu(const ControlsAt& at, const ControlAct& act, ControlId window) {
  AutomationSession& s = at.session;
  // The caller has checked that the ref starts with kMenuRef, so cutting off the prefix is in
  // range. If the path fails, open_menu_path has already closed the menu.
  auto opened = open_menu_path(at, act.pid, window, std::string_view(act.ref).substr(kMenuRef.size()));
  if (!opened) return opened.error();
  std::string name = element_name(s, opened->item);
  // From here on the menu may stand open in the app, so each refusal goes through this to collapse
  // it first.
  auto refuse_closed = [&](Json answer) {
    s.collapse(opened->top);
    return answer;
  };
  if (!labels_match(name, act.name)) return refuse_closed(name_changed(name));
  if (act.action != "press") return refuse_closed(refusal("a menu item is pressed, not set"));
  if (is_quit_label(name)) return refuse_closed(refusal("dovrik does not quit their apps"));
  if (is_password_showing_label(name)) return refuse_closed(refusal("reveals"));
  if (!s.enabled(opened->item))
    return refuse_closed(refusal(fmt::format("“{}” is greyed out there right now", name)));
  // The app closes its menu on the press itself.
  if (s.press(opened->item)) return success("");
  return refuse_closed(refusal(fmt::format("“{}” did not take the press", act.name)));
}

}  // namespace

// `text` must be lower case already, as capitals do not count as word characters here. Bytes from
// 0x80 up do, so a word that touches a non-ASCII letter is not whole. In "spinning pin" the word
// "pin" is first found at 1 and rejected for the "s" before it, then found at 9 and accepted.
bool holds_whole_word(std::string_view text, std::string_view word) {
  auto is_word_character = [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c >= 0x80;
  };
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    std::size_t end = at + word.size();
    bool open_before = at == 0 || !is_word_character(static_cast<unsigned char>(text[at - 1]));
    bool open_after = end >= text.size() || !is_word_character(static_cast<unsigned char>(text[end]));
    if (open_before && open_after) return true;
  }
  return false;
}

bool is_password_showing_label(std::string_view label) {
  static constexpr std::string_view kShowing[] = {"show",    "reveal", "unmask", "unhide",
                                                  "view",    "display", "peek",  "see"};
  static constexpr std::string_view kSecrets[] = {"password", "passwords", "passphrase", "passcode", "pin", "secret"};
  // Show and password in Korean, found anywhere in the label as its send words are.
  static constexpr std::string_view kShowingKorean[] = {"보기", "표시", "보이기"};
  static constexpr std::string_view kSecretsKorean[] = {"비밀번호", "암호"};
  // Cleaned first, so that an access key mark inside a word does not hide it: "S&how password"
  // becomes "show password".
  std::string text = base::lower_full(clean_label(label));
  auto any = [&](const auto& words, auto holds) {
    return std::any_of(std::begin(words), std::end(words), [&](std::string_view w) { return holds(w); });
  };
  auto whole = [&](std::string_view w) { return holds_whole_word(text, w); };
  auto within = [&](std::string_view w) { return text.find(w) != std::string::npos; };
  // Takes one word from each group, in either language. "Show PIN" qualifies; "Change password"
  // has no showing word, and "Show spinner" holds "pin" only inside a longer word.
  return (any(kShowing, whole) || any(kShowingKorean, within)) && (any(kSecrets, whole) || any(kSecretsKorean, within));
}

void PasswordFields::remember(std::uint64_t window, const std::string& field) {
  std::lock_guard lock(mutex_);
  fields_[window].insert(field);
}

bool PasswordFields::remembered(std::uint64_t window, const std::string& field) const {
  std::lock_guard lock(mutex_);
  auto it = fields_.find(window);
  return it != fields_.end() && it->second.contains(field);
}

// `live` has to list the windows of all apps, not just the one being read, since the store is
// shared and an entry whose handle is absent is erased. An empty list clears everything.
void PasswordFields::keep_windows(const std::vector<platform::TopWindow>& live) {
  std::lock_guard lock(mutex_);
  std::erase_if(fields_, [&](const auto& entry) {
    return std::none_of(live.begin(), live.end(), [&](const auto& w) { return w.handle == entry.first; });
  });
}

// The order of steps matters: "&" goes before the access key is looked for, so "Open (&O)\tCtrl+O"
// loses its tab part, becomes "Open (O)", then "Open " and, trimmed again, "Open".
std::string clean_label(std::string_view label) {
  std::string_view before_tab = label.substr(0, label.find('\t'));
  std::string plain;
  for (std::size_t i = 0; i < before_tab.size(); ++i) {
    if (before_tab[i] == '&') continue;
    // U+2010 and U+2011 are E2 80 90 and E2 80 91.
    if (before_tab.substr(i, 2) == "\xE2\x80" && i + 2 < before_tab.size() &&
        (before_tab[i + 2] == '\x90' || before_tab[i + 2] == '\x91')) {
      plain += '-';
      i += 2;
      continue;
    }
    plain += before_tab[i];
  }
  std::string out = trimmed(plain);
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  // The size test keeps the index size - 3 in range. Just one ASCII letter or digit in the
  // brackets is cut, so "Layers (12)" keeps its ending.
  if (out.size() > 2 && out.back() == ')' && out[out.size() - 3] == '(' && alnum(out[out.size() - 2]))
    out = trimmed(std::string_view(out).substr(0, out.size() - 3));
  return out;
}

// Two labels that clean to nothing match, so a control without a name can be acted on by giving an
// empty name.
bool labels_match(std::string_view a, std::string_view b) {
  return base::lower_full(clean_label(a)) == base::lower_full(clean_label(b));
}

// Compares the whole label, so "E&xit" counts but "Exit full screen" does not.
bool is_quit_label(std::string_view label) {
  std::string word = base::lower_full(clean_label(label));
  return word == "exit" || word == "quit" || word == "종료" || word == "끝내기";
}

std::optional<std::string_view> role_word(ControlKind kind) {
  switch (kind) {
    case ControlKind::button: return "Button";
    case ControlKind::check_box: return "CheckBox";
    case ControlKind::combo_box: return "ComboBox";
    case ControlKind::edit: return "TextField";
    case ControlKind::hyperlink: return "Link";
    case ControlKind::list_item:
    case ControlKind::tree_item:
    case ControlKind::data_item: return "Row";
    case ControlKind::menu_item: return "MenuItem";
    case ControlKind::radio_button: return "RadioButton";
    case ControlKind::slider: return "Slider";
    case ControlKind::spinner: return "Spinner";
    case ControlKind::tab_item: return "Tab";
    case ControlKind::text: return "StaticText";
    case ControlKind::document: return "TextArea";
    case ControlKind::split_button: return "MenuButton";
    default: return std::nullopt;
  }
}

std::optional<MainWindow> main_window_element(const ControlsAt& at, std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::vector<platform::TopWindow> windows = at.windows.top_windows();
  // Done with the full window list, before it is narrowed to this pid, so that other apps'
  // remembered fields survive.
  if (at.passwords != nullptr) at.passwords->keep_windows(windows);
  auto window = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.pid == pid; });
  if (window == windows.end()) return std::nullopt;
  ControlId element = at.session.window_element(pid, window->title);
  if (element == 0) return std::nullopt;
  return MainWindow{element, window->title, window->handle};
}

std::string element_name(AutomationSession& session, ControlId element) { return trimmed(session.name(element)); }

// Text wins over a toggle state, and an empty text still counts as text. This does not look at
// passwords: callers ask is_secret first.
std::string element_value(AutomationSession& session, ControlId element) {
  if (auto text = session.text(element)) return first_characters(*text, kValueCharacters);
  if (auto on = session.toggled(element)) return *on ? "on" : "off";
  return "";
}

Json read_control_tree(const ControlsAt& at, std::uint32_t pid) {
  AutomationSession& s = at.session;
  auto window = main_window_element(at, pid);
  // A missing window is answered with the usual shape left empty, not with an error as in
  // read_menu and act_on_control.
  if (!window) return Json{{"window", ""}, {"elements", Json::array()}, {"menus", Json::array()}};
  Json menus = Json::array();
  for (ControlId item : menu_bar_items(s, window->element)) menus.push_back(clean_label(element_name(s, item)));

  const auto started = at.clock.now();
  Json elements = Json::array();
  std::size_t examined = 0;
  std::deque<std::pair<ControlId, std::string>> queue{{window->element, ""}};
  bool stopped = false;
  // Breadth first, so when a limit stops the walk it is the deeper controls that are left out.
  while (!queue.empty() && !stopped) {
    auto [element, ref] = std::move(queue.front());
    queue.pop_front();
    for (std::size_t i = 0, count = s.child_count(element); i < count; ++i) {
      ControlId child = s.child(element, i);
      if (child == 0) continue;
      // Built from the raw position i, counting children that are skipped or not listed, because
      // act_on_control resolves it with the same child() calls. Child 2 of the window is "2" and
      // its first child is "2.0".
      std::string child_ref = ref.empty() ? std::to_string(i) : fmt::format("{}.{}", ref, i);
      if (auto role = role_word(s.kind(child))) {
        std::string name = element_name(s, child);
        // A password is the member's own: its text is never read out, not even once the app shows it.
        std::string value = is_secret(at, window->handle, child) ? "" : element_value(s, child);
        // Text with neither name nor value tells the reader nothing; other roles are listed even
        // when bare, since they can still be pressed or filled.
        if (*role != "StaticText" || !name.empty() || !value.empty())
          elements.push_back(Json{{"ref", child_ref}, {"role", std::string(*role)}, {"name", name}, {"value", value}});
      }
      // Queued whether or not it was listed, so controls inside unlisted containers are reached.
      // child_ref is moved from here, so it must not be used below.
      queue.emplace_back(child, std::move(child_ref));
      ++examined;
      if (elements.size() >= kListedElements || examined >= kExaminedChildren ||
          at.clock.now() - started > kWalkTime) {
        stopped = true;
        break;
      }
    }
  }
  return Json{{"window", window->title}, {"elements", std::move(elements)}, {"menus", std::move(menus)}};
}

Json read_menu(const ControlsAt& at, std::string_view app, std::string_view menu_path, std::uint32_t pid) {
  AutomationSession& s = at.session;
  auto window = main_window_element(at, pid);
  if (!window) return refusal(fmt::format("{} has no window", app));
  auto opened = open_menu_path(at, pid, window->element, menu_path);
  if (!opened) return opened.error();
  auto own_items = [&] {
    std::vector<ControlId> out;
    for (ControlId child : s.children(opened->item))
      if (s.kind(child) == ControlKind::menu_item) out.push_back(child);
    return out;
  };
  // Some toolkits keep a menu's items below it, shown or not; others bring them only once it opens, somewhere
  // among the app's windows, where they are told from what was there before by their names.
  std::optional<std::set<std::string>> before;
  // Taken after open_menu_path has opened the parents, so their items count as known. For "File >
  // Export", what File already shows lands in `before`, and what appears after the expand is taken
  // as Export's.
  if (own_items().empty()) {
    before.emplace();
    for (ControlId item : process_menu_items(s, pid)) before->insert(element_name(s, item));
  }
  s.expand(opened->item);
  at.clock.sleep_for(kMenuOpens);
  // An app may fill its menu as it opens.
  s.refresh(opened->item);
  std::vector<ControlId> shown = own_items();
  if (shown.empty() && before) shown = process_menu_items(s, pid);
  Json items = Json::array();
  for (ControlId item : shown) {
    std::string name = element_name(s, item);
    // `before` holds names as element_name gives them, so the lookup uses `name` and not the
    // cleaned label.
    if (name.empty() || (before && before->contains(name))) continue;
    std::string label = clean_label(name);
    // The ref can go straight back to act_on_control: menu_path "File" and the label "Save As"
    // give "menu:File > Save As", which open_menu_path splits at " > " again.
    items.push_back(Json{{"ref", fmt::format("menu:{} > {}", menu_path, label)},
                         {"name", label},
                         {"enabled", s.enabled(item)},
                         {"submenu", s.expandable(item)}});
  }
  // Comes after names and states have been read, as items that exist only while the menu is open
  // could be gone once it closes.
  s.collapse(opened->top);
  return Json{{"menu", std::string(menu_path)}, {"items", std::move(items)}};
}

Json act_on_control(const ControlsAt& at, const ControlAct& act) {
  AutomationSession& s = at.session;
  auto window = main_window_element(at, act.pid);
  if (!window) return refusal(fmt::format("{} has no window", act.app));
  if (act.ref.starts_with(kMenuRef))
    return act_on_menu(at, act, window->element);

  auto positions = ref_positions(act.ref);
  if (!positions) return refusal(fmt::format("no control at {}", act.ref));
  std::vector<ControlId> path{window->element};
  for (std::size_t position : *positions) {
    path.push_back(s.child(path.back(), position));
    // Checked at each step, so child() is not asked about a control that was not found.
    if (path.back() == 0) return refusal(fmt::format("no control at {}", act.ref));
  }
  ControlId control = path.back();
  std::string name = element_name(s, control);
  // The tree may have shifted since the ref was handed out, so nothing is pressed or filled until
  // the label agrees.
  if (!labels_match(name, act.name)) return name_changed(name);
  if (act.action == "press") {
    if (is_quit_label(name)) return refusal("dovrik does not quit their apps");
    if (shows_password(at, window->handle, path, positions->back())) return refusal("reveals");
    if (!s.press(control)) return refusal(fmt::format("“{}” did not take the press", act.name));
    // The value is read after the press, so a check box answers its new "on" or "off". is_secret
    // is asked afresh for the same moment.
    return success(is_secret(at, window->handle, control) ? "" : element_value(s, control));
  }
  if (act.action == "set") {
    // Refused before set_text, so the text never reaches a field that is, or was, a password's.
    if (is_secret(at, window->handle, control)) return refusal("signin");
    if (!s.set_text(control, act.value)) return refusal(fmt::format("“{}” did not take the value", act.name));
    // Read back from the control rather than echoing act.value, so the caller sees what the app
    // made of it, cut to kValueCharacters.
    return success(element_value(s, control));
  }
  return refusal("unknown action");
}

}  // namespace dovrik::computer::apps
