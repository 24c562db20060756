/*
 * Prepares a file for the office engine and turns the engine's reply into the act's answer.
 * Preparing reads the bytes together with their facts and, for an edit, requires the digest to
 * equal the one the ledger holds from the last read. The facts travel in the prepared act: an
 * edit's reply compares them with the file on disk before replacing it, and a read's reply notes
 * them in the ledger, which is what lets a later edit through. An edit also passes the paused gate
 * first, and the claim it may get there is given back if preparing fails.
 */
#include "computer/member_files/office_road.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/text.h"
#include "base/try.h"
#include "computer/road/app_guards.h"
#include "computer/road/file_bytes.h"
#include "computer/road/ledger.h"
#include "computer/road/member_paths.h"
#include "computer/road/gates.h"
#include "computer/member_files/kept_part.h"
#include "computer/computer.h"
#include "computer/files/replace_file.h"
#include "computer/frame/paused_gate.h"
#include "computer/office/office_apps.h"
#include "computer/pdf/pdf_read.h"

namespace dovrik::computer::member_files {

using namespace office;
namespace {

constexpr std::string_view kNotEngineKind = "This file is not one dovrik's office engine changes.";

}  // namespace

bool is_iwork_extension(std::string_view kind) { return kind == "key" || kind == "pages" || kind == "numbers"; }

std::string read_failed_text(const std::error_code& error) { return fmt::format("Could not read it: {}", error.message()); }

std::vector<std::string> string_items(const Json& array) { return pdf::json_texts(array); }

std::expected<PreparedOfficeAct, Refusal> prepare_office_act(Computer& computer, const road::Act& act, bool is_edit) {
  // One snapshot serves both the switch and the folder list, so a change of settings midway cannot
  // mix the two.
  Config settings = computer.config_snapshot();
  if (!settings.enabled) return std::unexpected(Refusal(road::kSwitchedOffSentence));
  std::string path_text = read(act, road::arg::Text{"path"});

  // Only a read may name a part. It returns early with null facts and is_edit false, so neither
  // the digest checks below nor the ledger apply to it.
  if (!is_edit) {
    DOVRIK_TRY(part, member_files::read_file_limited(computer, settings.folders, act.arguments, kOfficeLimit));
    if (*part)
      return PreparedOfficeAct{(*part)->path, (*part)->name, std::move((*part)->bytes), (*part)->label, nullptr, false};
  }

  DOVRIK_TRY(item, road::resolve_member_item(computer, settings.folders, path_text, true));
  const std::filesystem::path* file = &item->path;
  std::string name = file->filename().string();
  // May be null: a read goes on regardless, and only an edit is refused for it further down.
  const OfficeApp* row = office_app_for_extension(road::file_kind(file->native()));

  // Read once, beneath its grant: the office engine is sent what was checked.
  auto read = road::read_member_bytes(computer, *item, kOfficeLimit);
  if (!read) {
    // The limit is 50 × 1,048,576 = 52,428,800 bytes. Going over it gets its own sentence, while
    // other errors carry the system's message.
    if (read.error() == std::errc::file_too_large)
      return std::unexpected(Refusal(fmt::format(
          "Nothing was done: {} is larger than the 50 MB dovrik works on from a computer. It is changed in its own "
          "app.",
          name)));
    return std::unexpected(Refusal(read_failed_text(read.error())));
  }
  std::string* bytes = &read->bytes;
  Json facts = std::move(read->facts);
  std::string digest = base::sha256_hex(*bytes);
  // Compares the digest in the facts with one computed from the bytes in memory. A difference
  // means the two do not describe the same content; once they agree, the facts can stand for the
  // bytes sent.
  if (road::facts_digest(facts) != digest)
    return std::unexpected(Refusal(fmt::format(
        "Nothing was done: {} is being written by something else right now. Try again in a moment.", name)));

  if (is_edit) {
    // No ledger entry means the file was not read; an entry with another digest means its content
    // has changed since. Both refusals carry the reason word "unread".
    std::optional<std::string> seen = road::seen_digest(computer, file->native());
    if (!seen)
      return std::unexpected(road::Refusal(
          "unread", fmt::format("Nothing was changed: you have not read {}. Read it first \u2014 the read gives the "
                                "addresses a change is made at.",
                                name)));
    if (*seen != digest)
      return std::unexpected(road::Refusal(
          "unread", fmt::format("Nothing was changed: {} has changed since you last read it \u2014 it was edited "
                                "outside dovrik. Read it again, then make the change.",
                                name)));
    // Tested after the ledger, so an unread file of an unsupported kind is first answered with the
    // request to read it.
    if (row == nullptr) return std::unexpected(Refusal(kNotEngineKind));
  }
  return PreparedOfficeAct{*file, std::move(name), std::move(*bytes), std::nullopt, std::move(facts), is_edit};
}

std::expected<PreparedOfficeTask, Refusal> prepare_office_task(const road::Act& act, Computer& computer,
                                                               frame::FrameRegistry& frames, bool is_edit) {
  PreparedOfficeTask task;
  // The gate comes before the file is read, so a paused path is refused without loading its bytes.
  // A read takes no claim.
  if (is_edit) {
    DOVRIK_TRY(gate, frame::paused_for_path(computer, frames, act));
    task.claim = std::move(*gate);
  }
  auto prepared = prepare_office_act(computer, act, is_edit);
  if (!prepared) {
    // The task never reaches the caller on this path, so the claim is handed back here; on success
    // it moves out with the task.
    if (task.claim) frame::release_frame_claim(*task.claim);
    return std::unexpected(prepared.error());
  }
  task.act = std::move(*prepared);
  return task;
}

std::expected<Json, Refusal> apply_office_answer(Computer& computer, const PreparedOfficeAct& prepared,
                                                 std::string_view body) {
  const std::string unreadable = "dovrik's answer could not be read \u2014 nothing was changed.";
  // The reply is a four-byte header length, highest byte first, then a JSON header, then the new
  // file's bytes. A length of 00 00 01 2C is 300, so the header fills bytes 4 to 303 and the file
  // starts at 304.
  if (body.size() < 4) return std::unexpected(Refusal(unreadable));
  // Each byte goes through unsigned char first: where char is signed, a byte of 0x80 or more would
  // otherwise widen to a huge value.
  std::uint64_t header_length = (std::uint64_t(static_cast<unsigned char>(body[0])) << 24) |
                                (std::uint64_t(static_cast<unsigned char>(body[1])) << 16) |
                                (std::uint64_t(static_cast<unsigned char>(body[2])) << 8) |
                                std::uint64_t(static_cast<unsigned char>(body[3]));
  // The size is known to be at least 4 here, so the subtraction cannot wrap. A header that fills
  // the rest exactly passes, and is caught below as holding no file.
  if (body.size() - 4 < header_length) return std::unexpected(Refusal(unreadable));
  auto header = base::parse_json_strict(body.substr(4, header_length));
  if (!header || !header->is_object()) return std::unexpected(Refusal(unreadable));
  const Json* applied = base::member(*header, "applied");
  if (applied == nullptr || !applied->is_array()) return std::unexpected(Refusal(unreadable));
  std::string_view content = body.substr(4 + header_length);
  if (content.empty()) return std::unexpected(Refusal("dovrik's answer held no file \u2014 nothing was changed."));

  // Built once and shared by the checks below, which all end in the same advice to read again.
  const Refusal changed(
      "unread", fmt::format("Nothing was changed: {} changed while dovrik was working on it. Read it again, then "
                            "make the change.",
                            prepared.name));
  // Reached again beneath its granted folder: a folder on its path that became a link meanwhile is not followed.
  auto item = road::resolve_member_item(computer, computer.config_snapshot().folders, prepared.path.native(), true);
  // The folder list is taken anew from the settings, and the path must resolve to the very same
  // place as when the file was prepared.
  if (!item || item->path != prepared.path) return std::unexpected(changed);
  auto folder = road::open_member_holder(computer, *item, false);
  if (!folder) return std::unexpected(changed);
  const std::string name = prepared.path.filename().string();
  auto file = (*folder)->open_file(name);
  // Compares content digests, so a save that left the bytes the same does not stop the change. The
  // handle opened here is also the one passed to the replacement.
  if (!file || road::facts_digest(road::file_facts(**file)) != road::facts_digest(prepared.facts))
    return std::unexpected(changed);
  // Repeats the test made while preparing, so it holds here whichever caller supplies the act.
  if (office_app_for_extension(road::file_kind(prepared.path.native())) == nullptr)
    return std::unexpected(Refusal(kNotEngineKind));
  // A returned text is the reason for failure; an empty optional means the new content is in
  // place.
  if (auto failure = files::replace_file_safely(**folder, name, content, file->get()))
    return std::unexpected(Refusal(std::move(*failure)));

  // Opened again by name to take the facts of what is now on disk. If that fails, the facts are
  // null but the answer still reports success, because the replacement is already done.
  auto written = (*folder)->open_file(name);
  Json after = written ? road::file_facts(**written) : Json(nullptr);
  // Noting the new digest lets the next edit pass the ledger check without another read.
  road::note_file_seen(computer, prepared.path.native(), after);
  std::string receipt = fmt::format("Changed {} on their computer.", prepared.name);
  for (const std::string& item : string_items(*applied)) receipt += " " + item;
  Json answer = road::done_answer(std::move(receipt), road::act_record("edited", prepared.name, true));
  road::set_witness(
      answer, Json::array({road::change_record(computer.display_path(prepared.path.native()), prepared.facts, after)}));
  return answer;
}

std::expected<Json, Refusal> finish_office_read(Computer& computer, const PreparedOfficeAct& prepared,
                                                std::string_view body) {
  auto parsed = base::parse_json_strict(body);
  if (!parsed) return std::unexpected(Refusal("dovrik's answer could not be read."));
  Json answer = Json::object();
  answer["success"] = true;
  answer["receipt"] = fmt::format("Read {}.", prepared.part_label.value_or(prepared.name));
  // The engine's members are copied last, so one named "receipt" or "success" takes the place of
  // the value set above. A reply that is valid JSON but no object leaves just those two.
  if (parsed->is_object())
    for (auto& item : parsed->items()) answer[item.key()] = std::move(item.value());
  // A part's path is that of the archive holding it and its facts are null, so noting it would
  // record the archive itself as seen.
  if (!prepared.part_label) {
    road::note_file_seen(computer, prepared.path.native(), prepared.facts);
    road::set_witness(answer, Json::array({road::change_record(computer.display_path(prepared.path.native()),
                                                               prepared.facts, nullptr)}));
  }
  return answer;
}

std::expected<Json, Refusal> answer_office_task(Computer& computer, const PreparedOfficeAct& prepared,
                                                std::string_view body) {
  // The choice follows the flag stored while preparing, so a part, stored with false, is always
  // answered as a read.
  return prepared.is_edit ? apply_office_answer(computer, prepared, body) : finish_office_read(computer, prepared, body);
}

}  // namespace dovrik::computer::member_files
