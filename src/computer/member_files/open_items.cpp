/*
 * Opens things for the agent and words the answer: a file in its usual or a named app, a Figma
 * link, or an app by name. open_item picks the route from the request, each route checks what it
 * is about to open, launches it between two notes to the frame registry, and ends in
 * finish_open_answer. When a hand is asked for, HandStart carries it, its stop token and the app
 * that was in front beforehand to the step after the launch. open_in_folder only shows an item,
 * and read_program_header judges a Windows program from its first bytes.
 */
#include "computer/member_files/open_items.h"

#include <array>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/road/app_guards.h"
#include "computer/road/member_paths.h"
#include "computer/computer.h"
#include "computer/figma/figma_files.h"
#include "computer/frame/frame_registry.h"
#include "computer/open_hand.h"
#include "computer/office/app_choice.h"
#include "computer/office/openers.h"
#include "computer/risky_kinds.h"

namespace dovrik::computer::member_files {
namespace {

namespace fs = std::filesystem;
using office::file_stem_text;

constexpr std::string_view kInFront = "in front of them";
constexpr std::string_view kBadAppName = "Name the app by its name alone. Nothing was opened.";
constexpr std::string_view kHandPlaces = "dovrik's hand starts in Word, Excel, PowerPoint or a Figma file opened by its link.";

// Length is counted in characters, not UTF-16 units: the second half of a surrogate pair is
// skipped, so an emoji stored as D83D DE00 counts once towards the 128. An empty name passes,
// which open_item relies on for requests that name no app.
bool bad_app_name(std::string_view name) {
  std::u16string units = base::to_utf16(name);
  std::size_t characters = 0;
  for (char16_t c : units)
    if (c < 0xDC00 || c > 0xDFFF) ++characters;
  if (characters > 128) return true;
  // A leading dot or tilde, a separator, a colon or a control character would make the text a path
  // or something other than a plain name.
  if (!name.empty() && (name.front() == '.' || name.front() == '~')) return true;
  for (char16_t c : units)
    if (c == u'/' || c == u':' || c == u'\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  return false;
}

std::string file_name_of(const fs::path& path) { return path.filename().string(); }

// Marks the opening as the program's own doing, so the app coming to the front is not taken for the member.
template <class F>
auto as_own_activation(frame::FrameRegistry& frames, bool show, F&& open) {
  // Noted on both sides of the launch, because the app may come forward while the call still runs
  // or only after it returns.
  if (show) frames.note_own_activation();
  auto result = open();
  if (show) frames.note_own_activation();
  return result;
}

HandOutcome not_started(std::string reason) { return {false, std::move(reason)}; }

// The hand reports a failure as text, so an empty optional means it started.
HandOutcome hand_outcome_of(const std::optional<std::string>& failed) {
  return failed ? not_started(*failed) : HandOutcome{true, {}};
}

// What the hand of one open reaches, and the app that was in front before the open.
struct HandStart {
  // Null when the caller gave no hand; run then answers with a reason instead of failing the open.
  const OpenHand* hand = nullptr;
  std::stop_token stop;
  std::optional<std::uint32_t> member_app;

  HandOutcome run(const Computer& computer, const HandTarget& target, bool show) const {
    if (hand == nullptr) return not_started("dovrik's hand is not reached here. Nothing was pressed.");
    return hand_outcome_of(hand->run(computer, target, member_app, show, stop));
  }
};

// Figma is started with the link; the file is named as Figma's own tabs and history name it.
std::expected<Json, Refusal> open_figma_file(Computer& computer, frame::FrameRegistry& frames,
                                             const figma::FigmaLink& link, const OpenRequest& request,
                                             const HandStart& start) {
  auto program = figma::figma_app_path(computer.platform().installed_apps.get());
  if (!program)
    return std::unexpected(Refusal("no_means", "Figma could not open it: Figma's desktop app is not on this PC."));
  auto started = as_own_activation(
      frames, true, [&] { return computer.platform().launcher->start_with_argument(*program, link.link); });
  if (!started) return std::unexpected(Refusal(fmt::format("Figma could not open it ({}).", started.error().sentence)));
  auto files = figma::figma_open_files(computer.platform());
  // If the open files cannot be listed, the lookup goes on with the link alone. When that gives no
  // file either, the answer says "the Figma file" and the target carries no path.
  std::optional<std::string> file = figma::figma_file_path(link, files ? &*files : nullptr);
  std::string name = file.value_or("the Figma file");
  Json answer = done_answer(fmt::format("Opened {} in Figma {}.", name, kInFront), act_record("opened", name, true));
  HandTarget target = FigmaTarget{std::move(file)};
  std::optional<HandOutcome> outcome;
  // Without a request for the hand, a hand that is present still checks the window. That check
  // leaves `outcome` empty, so the answer says nothing about a hand.
  if (request.hand)
    outcome = start.run(computer, target, request.show);
  else if (start.hand != nullptr)
    start.hand->check_window(computer, target, start.member_app, request.show, start.stop);
  return finish_open_answer(std::move(answer), name, outcome);
}

// The Office host of the app that opened the file, by the app's exact name.
std::optional<OfficeTarget> office_host_for_app(const fs::path& path, std::string_view app_name) {
  // The match is on the whole name, case included: "Microsoft Word" gives the host "Word", while
  // "Word" or "WINWORD" gives none.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kHosts = {
      {{"Microsoft Word", "Word"}, {"Microsoft Excel", "Excel"}, {"Microsoft PowerPoint", "PowerPoint"}}};
  for (auto [name, app] : kHosts)
    if (name == app_name) return OfficeTarget{path.native(), std::string(app), std::string(name)};
  return std::nullopt;
}

// By now the file is open, so an app the hand cannot start in yields a reason in the answer, not a
// refusal.
HandOutcome run_hand_for_file(Computer& computer, const HandStart& start, const fs::path& path,
                              std::string_view app_name, bool show) {
  auto target = office_host_for_app(path, app_name);
  if (!target) {
    std::string why = app_name.empty()
                          ? fmt::format("this computer did not say which app opened it, and {}", kHandPlaces)
                          : fmt::format("it opened in {}, and {}", app_name, kHandPlaces);
    return not_started(fmt::format("{} Nothing was pressed.", why));
  }
  return start.run(computer, *target, show);
}

std::expected<Json, Refusal> open_file(Computer& computer, frame::FrameRegistry& frames,
                                       const std::vector<std::string>& folders, const OpenRequest& request,
                                       const HandStart& start) {
  DOVRIK_TRY(path, resolve_member_path(computer, folders, request.path, true));
  // Run twice: first before any program is looked up, then again right before the launch, because
  // the lookups and the reading of the file's facts take time in which the answer may change.
  auto guard = [&]() -> std::optional<Refusal> {
    if (auto refusal = open_guard(computer, *path)) return Refusal(refusal->sentence);
    if (opens_risky_kind(computer.platform().installed_apps.get(), file_kind(path->native())))
      return Refusal("Opening this kind of file runs, installs or unpacks something on this computer, so dovrik "
                     "does not open it.");
    return std::nullopt;
  };
  if (auto refusal = guard()) return std::unexpected(std::move(*refusal));

  std::optional<NamedProgram> named;
  if (std::string_view with = base::trim_white_space(request.with); !with.empty()) {
    DOVRIK_TRY(found, named_app_never_check(computer, with));
    // Naming the file manager opens the file the way this computer opens its kind.
    std::string stem = file_stem_text(found->program);
    if (!base::equal_ignoring_ascii_case(found->program.native(), "finder") &&
        !base::equal_ignoring_ascii_case(stem, "explorer"))
      named = std::move(*found);
  }
  // A named app has been through its own checks in named_app_never_check; this one covers the app
  // the computer would pick by itself.
  if (!named)
    if (auto refusal = program_for_kind(computer, *path)) return std::unexpected(std::move(*refusal));

  // Taken before the launch, since the app may change the file as soon as it has it.
  Json before = file_facts(*computer.platform().writes, *path);
  if (auto refusal = guard()) return std::unexpected(std::move(*refusal));
  auto opened =
      open_with_app(computer, frames, *path, named ? std::optional(named->program) : std::nullopt, request.show);
  DOVRIK_TRY_DO(opened);

  // The named app's display name is preferred because open_with_app returns only the program
  // file's stem, which office_host_for_app would not recognise.
  std::string app_name = named ? named->name : *opened;
  std::string name = file_name_of(*path);
  Json answer = done_answer(
      fmt::format("Opened {}{} {}.", name, app_name.empty() ? "" : fmt::format(" in {}", app_name), kInFront),
      act_record("opened", name, true));
  Json records = Json::array();
  records.push_back(change_record(computer.display_path(path->native()), std::move(before), nullptr));
  set_witness(answer, std::move(records));
  std::optional<HandOutcome> hand;
  if (request.hand) hand = run_hand_for_file(computer, start, *path, app_name, request.show);
  return finish_open_answer(std::move(answer), name, hand);
}

}  // namespace

// Follows the offset at byte 60 to the PE signature, then reads the flags, the optional header's
// size and magic, and the subsystem. With the signature at 128, the size is at 148, the flags at
// 150, the optional header at 152 and the subsystem at 220, so at least 222 bytes are needed. Too
// short a piece gives unreadable.
ProgramHeader read_program_header(std::span<const unsigned char> bytes) {
  // Both readers are little-endian and check no bounds, so each use must follow a size test that
  // covers it.
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(bytes[at] | (bytes[at + 1] << 8)); };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint64_t>(bytes[at]) | (static_cast<std::uint64_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint64_t>(bytes[at + 2]) << 16) | (static_cast<std::uint64_t>(bytes[at + 3]) << 24);
  };
  if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return ProgramHeader::unreadable;
  // Held in 64 bits, so adding to an offset near the 32-bit limit cannot wrap past the size test
  // below.
  const std::uint64_t pe = u32(60);
  // Signature (4), file header (20), then the optional header.
  if (pe + 24 > bytes.size() || bytes[pe] != 'P' || bytes[pe + 1] != 'E' || bytes[pe + 2] != 0 || bytes[pe + 3] != 0)
    return ProgramHeader::unreadable;
  const unsigned characteristics = u16(pe + 22);
  // The file must be marked as an executable image (0x0002) and not as a DLL (0x2000).
  if ((characteristics & 0x0002) == 0 || (characteristics & 0x2000) != 0) return ProgramHeader::unreadable;
  const unsigned optional_size = u16(pe + 20);
  const std::uint64_t optional = pe + 24;
  // The subsystem takes bytes 68 and 69 of the optional header, so both the declared size and the
  // bytes at hand must reach 70.
  if (optional_size <= 69 || optional + 70 > bytes.size()) return ProgramHeader::unreadable;
  const unsigned magic = u16(optional);
  // PE32 and PE32+ differ in layout, but both keep the subsystem at offset 68.
  if (magic != 0x10B && magic != 0x20B) return ProgramHeader::unreadable;
  // Subsystem 2 is the Windows GUI. Every other value, not just the console's 3, counts as
  // command_line.
  return u16(optional + 68) == 2 ? ProgramHeader::windowed : ProgramHeader::command_line;
}

std::expected<Json, Refusal> open_in_folder(Computer& computer, const std::vector<std::string>& folders,
                                            std::string_view path) {
  DOVRIK_TRY(item, resolve_member_path(computer, folders, path, true));
  const auto& browser = computer.platform().file_browser;
  if (!browser) return std::unexpected(Refusal("No file browser can be reached on this computer."));
  DOVRIK_TRY_DO(browser->show_item(*item));
  std::string name = file_name_of(*item);
  return done_answer(
      fmt::format("{} is shown in {}, selected in its folder, {}. Nothing was opened.", name, "the file manager", kInFront),
      act_record("revealed", name, false));
}

// A path wins over a link, and a link over an app name. A link is parsed even beside a path, so a
// bad one refuses the request before anything opens.
std::expected<Json, Refusal> open_item(Computer& computer, frame::FrameRegistry& frames,
                                       const std::vector<std::string>& folders, const OpenRequest& request,
                                       const OpenHand* hand, std::stop_token stop) {
  const bool has_path = !base::trim_white_space(request.path).empty();
  const bool has_link = !base::trim_white_space(request.link).empty();
  std::optional<figma::FigmaLink> link;
  if (has_link) {
    DOVRIK_TRY(checked_link, figma::open_figma_link(request.link));
    link = std::move(*checked_link);
  }
  // Only the name the chosen route will use is checked: `with` for a file, none for a link, `app`
  // otherwise.
  std::string_view checked = has_path ? request.with : (has_link ? std::string_view() : request.app);
  if (bad_app_name(base::trim_white_space(checked))) return std::unexpected(Refusal(kBadAppName));
  HandStart start{hand, std::move(stop), std::nullopt};
  // Noted before the open, so that the window the open brings can be told from the member's.
  if (hand != nullptr && (request.hand || link)) start.member_app = hand->app_in_front(computer);
  if (has_path) return open_file(computer, frames, folders, request, start);
  if (link) return open_figma_file(computer, frames, *link, request, start);
  return open_app(computer, frames, request.app, request.show, request.hand);
}

// An empty result lets the open go ahead. That includes a computer without an app list and a kind
// with no known program, where the launcher is left to decide.
std::optional<Refusal> program_for_kind(Computer& computer, const fs::path& path) {
  const auto& apps = computer.platform().installed_apps;
  if (!apps) return std::nullopt;
  auto program = apps->app_for_extension(path);
  if (!program) return std::nullopt;
  std::string display = office::default_app_name(computer.platform().installed_apps.get(), path)
                            .value_or(file_stem_text(*program));
  // OpenWith is Windows' own chooser, so finding it here means that no program is set for the
  // kind.
  if (base::equal_ignoring_ascii_case(file_stem_text(*program), "openwith"))
    return Refusal("no_means",
                   "No program opens this kind of file on this PC: Windows would ask them which. Nothing was opened.");
  auto long_path = long_program_path(computer, *program, display);
  if (!long_path) return long_path.error();
  if (auto refusal = app_refusal(installed_app_names(computer, display, *long_path, display), "",
                                 computer.config_snapshot().never_apps, display, computer.open_questions.load())) {
    Refusal out(fmt::format("This computer opens this kind of file in {}, so nothing was opened. {}", display,
                            refusal->sentence));
    // The new refusal is built from a sentence alone, so the reason has to be carried over for
    // callers that tell refusals apart by it.
    out.reason = refusal->reason;
    return out;
  }
  return std::nullopt;
}

// A blank program counts as none given. The returned name is settled before the launch, from the
// given program's stem or the default app, and is empty when neither is known; it is not reported
// back by the launcher.
std::expected<std::string, Refusal> open_with_app(Computer& computer, frame::FrameRegistry& frames,
                                                  const fs::path& path, const std::optional<fs::path>& program,
                                                  bool show) {
  const bool given = program && !base::trim_white_space(program->native()).empty();
  std::string name = given ? file_stem_text(*program)
                           : office::default_app_name(computer.platform().installed_apps.get(), path).value_or("");
  auto opened = as_own_activation(frames, show, [&] {
    return computer.platform().launcher->open_in_app(path, given ? program : std::nullopt);
  });
  if (!opened) return std::unexpected(Refusal(kCouldNotOpen));
  return name;
}

// Looks the name up, expands the program's path and tests it against the member's never_apps under
// the names known for it: the one asked for, those for the path, and the display name. Without an
// app list the lookup finds nothing and returns early, so `apps` is set wherever it is used below.
std::expected<NamedProgram, Refusal> find_app_to_open(Computer& computer, std::string_view name) {
  const auto& apps = computer.platform().installed_apps;
  auto program = apps ? apps->find_installed_app(name) : std::nullopt;
  if (!program)
    return std::unexpected(
        Refusal("no_means", fmt::format("No program goes by {} on this PC, so nothing was opened.", name)));
  DOVRIK_TRY(long_path, long_program_path(computer, *program, name));
  std::string display = apps->app_name_for_path(*long_path);
  if (auto refusal = app_refusal(installed_app_names(computer, name, *long_path, display), "",
                                 computer.config_snapshot().never_apps, display, computer.open_questions.load()))
    return std::unexpected(std::move(*refusal));
  return NamedProgram{*long_path, display};
}

// Stricter than find_app_to_open, because the program will be handed a file: it must be a windowed
// program itself, not a shortcut, a command-line program or something unreadable.
std::expected<NamedProgram, Refusal> named_app_never_check(Computer& computer, std::string_view name) {
  // Called for its refusal alone; whether the app is running makes no difference to opening a file
  // in it.
  DOVRIK_TRY(running, resolve_named_app(computer, name));
  DOVRIK_TRY(found, find_app_to_open(computer, name));
  // find_app_to_open has already refused when there is no app list, so this is not null.
  const auto& apps = *computer.platform().installed_apps;
  if (apps.is_shortcut(found->program))
    return std::unexpected(Refusal(fmt::format(
        "{} is found on this PC only as a Start menu shortcut, and a file is opened in a program itself, never "
        "through a shortcut. Nothing was opened.",
        found->name)));
  switch (apps.program_kind(found->program)) {
    case platform::ProgramKind::windowed: return found;
    case platform::ProgramKind::command_line:
      return std::unexpected(Refusal(
          "never",
          fmt::format("{} is a command-line program, and the agent never runs a command line. Nothing was opened.",
                      found->name)));
    case platform::ProgramKind::unreadable: break;
  }
  return std::unexpected(
      Refusal(fmt::format("{} could not be read as a program on this PC, so nothing was opened.", found->name)));
}

// A running app is not started again; it comes forward only if `show` is set. Starting one is
// noted as the program's own doing whatever `show` says, since a new app may come to the front by
// itself.
std::expected<Json, Refusal> open_app(Computer& computer, frame::FrameRegistry& frames, std::string_view name,
                                      bool show, bool hand) {
  DOVRIK_TRY(running, resolve_named_app(computer, name));
  Json answer;
  std::string display;
  if (*running) {
    display = (*running)->name;
    // With `show` unset the launcher is not called at all. If bringing it forward fails, the
    // answer still succeeds but leaves out that the app is in front.
    bool in_front = show && as_own_activation(frames, true, [&] {
      return computer.platform().launcher->bring_forward((*running)->pid);
    });
    answer = done_answer(fmt::format("{} is open already{}.", display, in_front ? ", and is in front of them now" : ""),
                         act_record("opened", display, false));
  } else {
    DOVRIK_TRY(found, find_app_to_open(computer, base::trim_white_space(name)));
    display = found->name;
    auto started =
        as_own_activation(frames, true, [&] { return computer.platform().launcher->start_program(found->program); });
    if (!started)
      return std::unexpected(Refusal(fmt::format("{} could not be started ({}).", display, started.error().sentence)));
    answer = done_answer(fmt::format("Opened {} {}.", display, kInFront), act_record("opened", display, true));
  }
  std::optional<HandOutcome> outcome;
  // This route opens no document, so a requested hand is reported as not started, with a hint to
  // ask again with a file.
  if (hand)
    outcome = not_started(
        "no file was opened, and dovrik's hand is started in a file: open the file (`path`) with `hand`.");
  return finish_open_answer(std::move(answer), display, outcome);
}

Json hand_outcome(const HandOutcome& outcome) {
  Json hand = Json::object();
  hand["started"] = outcome.started;
  if (!outcome.started) hand["reason"] = outcome.reason;
  return hand;
}

// Expects an answer that already has a text "receipt". An empty `hand` means none was asked for
// and leaves the receipt as it is; otherwise the outcome is added both as a sentence and as a
// "hand" object. "Opened a.docx in Microsoft Word in front of them." thus gains " dovrik was
// started in it." The "opened" field is what open_app_by_name reads back.
Json finish_open_answer(Json answer, std::string_view subject, const std::optional<HandOutcome>& hand) {
  answer["opened"] = std::string(subject);
  if (hand) {
    std::string receipt = answer["receipt"].get<std::string>();
    receipt += hand->started ? " dovrik was started in it." : fmt::format(" dovrik was not started in it: {}", hand->reason);
    answer["receipt"] = std::move(receipt);
    answer["hand"] = hand_outcome(*hand);
  }
  return answer;
}

}  // namespace dovrik::computer::member_files
