/*
 * Saves a document through the office app that has it open, or closes it there and opens it again
 * to show its new version. Both acts resolve the member's path, find the app for the file's kind
 * and refuse when there is none. A save compares the file's facts from before and after, and gives
 * them as the answer's witness. A reload keeps a strict order: test without closing, close, wait
 * for the expected digest, open again. Both note the file's facts as seen once the file has been
 * saved or reopened.
 */
#include "computer/member_files/save_reload.h"

#include <fmt/format.h>

#include "base/try.h"
#include "computer/archive/zip_archive.h"
#include "computer/computer.h"
#include "computer/frame/frame_registry.h"
#include "computer/member_files/open_items.h"
#include "computer/office/office_apps.h"
#include "computer/road/answers.h"
#include "computer/road/app_guards.h"
#include "computer/road/ledger.h"
#include "computer/road/member_paths.h"
#include "platform/office_apps.h"

namespace dovrik::computer::member_files {
namespace {

using base::Json;
using platform::OpenDocState;
using road::Refusal;

// Empty when the facts are no object or hold no digest text. reload_sha256 compares it only with a
// digest that is not empty, so a file that cannot be read counts as not arrived yet.
std::string digest_of(platform::FileWrites& writes, const std::filesystem::path& path) {
  Json facts = road::file_facts(writes, path);
  const Json* digest = facts.is_object() ? base::member(facts, "sha256") : nullptr;
  return digest != nullptr && digest->is_string() ? digest->get<std::string>() : std::string();
}

// Used after the test and again after the close, so both give the member the same sentence.
Refusal unsaved_refusal(const office::OfficeApp& row, std::string_view name) {
  return Refusal("busy", fmt::format("Not shown again: {} has unsaved work in {}, which is never closed over. The "
                                     "file is changed; {} shows it once they save or close that copy.",
                                     name, row.app, row.app));
}

// With `close` false the app is only asked how the document stands; with true it is asked to close
// it. Where the platform has no office apps the answer is `no`, which reload_file treats as not
// open.
std::expected<OpenDocState, Refusal> close_open_document(const Computer& computer, const office::OfficeApp& row,
                                                         const std::filesystem::path& path, bool close) {
  const auto& apps = computer.platform().office_apps;
  if (!apps) return OpenDocState::no;
  DOVRIK_TRY(state, apps->close_open_document(row.app, path, close));
  return *state;
}

// The guard of the member's commands, then the file opened in the app that opens its kind.
std::optional<Refusal> open_file_guarded(Computer& computer, frame::FrameRegistry& frames,
                                         const std::filesystem::path& path) {
  // The guard has to come first: once open_with_app has run, a refusal would be too late. An empty
  // result means the file was opened.
  if (auto refused = road::open_guard(computer, path)) return refused;
  auto opened = open_with_app(computer, frames, path, std::nullopt, false);
  if (!opened) return opened.error();
  return std::nullopt;
}

}  // namespace

std::expected<Json, Refusal> save_document(Computer& computer, const std::vector<std::string>& folders,
                                           std::string_view text) {
  DOVRIK_TRY(path, road::resolve_member_path(computer, folders, text, true));
  const std::string name = archive::file_name_text(*path);
  const office::OfficeApp* row =
      office::office_app_here(computer.platform().office_apps.get(), road::file_kind(path->string()));
  if (row == nullptr)
    return std::unexpected(
        Refusal("no_means", fmt::format("Nothing was saved: {} is not a file an app dovrik knows saves.", name)));
  platform::FileWrites& writes = *computer.platform().writes;
  // Taken before the app is asked to save, since the old facts cannot be had afterwards and the
  // witness needs them.
  Json before = road::file_facts(writes, *path);
  // Stays `no` where the platform has no office apps, so the act falls through to the last
  // refusal.
  OpenDocState state = OpenDocState::no;
  if (const auto& apps = computer.platform().office_apps) {
    DOVRIK_TRY(saved, apps->save_open_document(row->app, *path));
    state = *saved;
  }
  if (state == OpenDocState::saved) {
    Json after = road::file_facts(writes, *path);
    // Noted before the witness is built, because `after` is moved into the change record below.
    road::note_file_seen(computer, path->native(), after);
    Json answer = road::done_answer(fmt::format("Saved {} in {}, by its own Save.", name, row->app),
                                    road::act_record("saved", name, true));
    Json witness = Json::array();
    witness.push_back(road::change_record(computer.display_path(path->string()), std::move(before), std::move(after)));
    road::set_witness(answer, std::move(witness));
    return answer;
  }
  // Nothing unsaved is a success, not a refusal, but the record's last value is false and there is
  // no witness, as the file was not changed.
  if (state == OpenDocState::clean)
    return road::done_answer(fmt::format("{} had nothing unsaved in {}, so nothing was saved.", name, row->app),
                             road::act_record("saved", name, false));
  return std::unexpected(Refusal("no_means", fmt::format("Nothing was saved: {} is not open in {}.", name, row->app)));
}

bool reload_sha256(platform::FileWrites& writes, base::Clock& clock, const std::filesystem::path& path,
                   std::string_view expected, std::string_view workspace, const WakePlace& wake) {
  // With no digest expected there is nothing to wait for, so this counts as arrived. A file that
  // already matches returns here too, without waking the place.
  if (expected.empty() || digest_of(writes, path) == expected) return true;
  // An empty std::function throws when called, so the wake is tested as well as the workspace's
  // name.
  if (!workspace.empty() && wake) wake(std::string(workspace));
  // 20 s in steps of 400 ms gives at most 50 looks, fewer as each digest takes time. The deadline
  // is checked before the sleep, so the last look may fall a little after it.
  const auto deadline = clock.now() + kReloadWait;
  while (clock.now() < deadline) {
    clock.sleep_for(kReloadLookAgain);
    if (digest_of(writes, path) == expected) return true;
  }
  return false;
}

std::expected<Json, Refusal> reload_file(Computer& computer, frame::FrameRegistry& frames, base::Clock& clock,
                                         const std::vector<std::string>& folders, const ReloadRequest& request,
                                         const WakePlace& wake) {
  DOVRIK_TRY(path, road::resolve_member_path(computer, folders, request.path, true));
  const std::string name = archive::file_name_text(*path);
  const office::OfficeApp* row =
      office::office_app_here(computer.platform().office_apps.get(), road::file_kind(path->string()));
  if (row == nullptr)
    return std::unexpected(
        Refusal("no_means", fmt::format("Not shown again: {} is not a file an app dovrik knows reopens.", name)));
  // Asked before the app is spoken to at all, even for the test below, so an app the member keeps
  // dovrik out of is left alone.
  if (road::check_app_allowed(computer, row->app))
    return std::unexpected(Refusal(
        "not_granted",
        fmt::format("Not shown again: they keep dovrik out of {}, so it is not asked to reopen {}.", row->app, name)));

  // The first call changes nothing: unsaved work ends the act with the document still open, and a
  // document that is not open ends it as done, with nothing closed.
  DOVRIK_TRY(tested, close_open_document(computer, *row, *path, false));
  if (*tested == OpenDocState::unsaved) return std::unexpected(unsaved_refusal(*row, name));
  if (*tested != OpenDocState::clean)
    return road::done_answer(fmt::format("{} is not open in {}, so there is nothing to show again.", name, row->app),
                             road::act_record("reloaded", name, false));
  DOVRIK_TRY(closed, close_open_document(computer, *row, *path, true));
  // Looked at again because the member may have typed between the test and the close.
  if (*closed == OpenDocState::unsaved) return std::unexpected(unsaved_refusal(*row, name));

  platform::FileWrites& writes = *computer.platform().writes;
  // The result is only remembered here. The document is already closed, so it is opened again
  // whether or not the new version came; otherwise a slow arrival would leave the member without
  // it.
  const bool arrived = reload_sha256(writes, clock, *path, request.bytes, request.workspace, wake);
  std::optional<Refusal> not_opened = open_file_guarded(computer, frames, *path);
  // Noted after the wait and even when the opening failed, so the facts are those of the file as
  // it now is.
  road::note_file_seen(computer, path->native(), road::file_facts(writes, *path));
  // A failed opening is told before the question of arrival, since the member is then left with a
  // closed document.
  if (not_opened)
    return std::unexpected(Refusal(fmt::format("{} was closed in {} for its new version and could not be opened "
                                               "again: {} It is in its folder as it now is.",
                                               name, row->app, not_opened->sentence)));
  if (arrived)
    return road::done_answer(fmt::format("{} is shown again in {} as it now is: closed with nothing unsaved and "
                                         "opened again behind what they are doing.",
                                         name, row->app),
                             road::act_record("reloaded", name, true));
  // Opened again, but the digest did not match within the wait. The refusal says so, so that the
  // older version on screen is not taken for the new one.
  return std::unexpected(Refusal("busy", fmt::format("{} was closed and opened again in {}, but its new version had "
                                                     "not reached this computer yet, so it shows the one before.",
                                                     name, row->app)));
}

}  // namespace dovrik::computer::member_files
