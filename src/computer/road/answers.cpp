/*
 * Builds the JSON that acts answer with: refusals, done answers, change records and the facts
 * about files that go into them. A refusal is turned into a receipt and a record, with macOS
 * privacy refusals given a fixed text. File facts come from one reading routine that hashes an
 * open file and adds its size and time; the overloads differ in how they reach the file, and
 * held_file_facts adds a check that it stood still meanwhile. Null stands for anything that is not
 * a plain file.
 */
#include "computer/road/answers.h"

#include <array>
#include <fmt/format.h>

#include "base/digest.h"
#include <algorithm>
#include <span>
#include "base/ids.h"
#include "base/text.h"
#include "computer/road/held_facts.h"

namespace dovrik::computer::road {
namespace {

std::optional<std::string_view> privacy_pane_name(std::string_view reason) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> panes = {{
      {"screen", "Screen Recording"},
      {"speech", "Speech Recognition"},
      {"photos", "Photos"},
      {"contacts", "Contacts"},
      {"calendars", "Calendars"},
      {"reminders", "Reminders"},
      {"accessibility", "Accessibility"},
  }};
  for (auto [word, pane] : panes)
    if (word == reason) return pane;
  return std::nullopt;
}

// The error number counts only where it stands as a number of its own, so that a quoted name such as
// "inv-1743.txt" is not taken for the automation error.
bool has_error_number(std::string_view text, std::string_view number) {
  // Only lower-case letters count as word characters, so the text must be lowered before it comes
  // here, as automation_refusal_reason does.
  auto is_word = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_' || c == '/' || c == '\\';
  };
  for (std::size_t at = text.find(number); at != std::string_view::npos; at = text.find(number, at + 1)) {
    std::size_t end = at + number.size();
    // With the number "-1743", "error (-1743)" and "failed: -1743." count. "inv-1743" does not,
    // for the letter before it, nor does "-1743.5", whose dot is followed by neither a space nor
    // the end.
    bool open_before = at == 0 || !is_word(text[at - 1]);
    bool open_after = end == text.size() || (!is_word(text[end]) && text[end] != '.') ||
                      (text[end] == '.' && (end + 1 == text.size() || text[end + 1] == ' '));
    if (open_before && open_after) return true;
  }
  return false;
}

bool automation_refusal_reason(std::string_view sentence) {
  std::string lower = base::lower_full(sentence);
  return lower.find("not authorized to send apple events") != std::string::npos || has_error_number(lower, "-1743");
}

}  // namespace

Json act_record(std::string_view act, std::string_view subject, bool changed) {
  Json r = Json::object();
  r["act"] = std::string(act);
  r["subject"] = std::string(subject);
  r["changed"] = changed;
  return r;
}

Json refusal_answer(const Refusal& refusal) {
  // A word outside the accepted set is dropped, as reading it from a status text would.
  std::optional<std::string> reason;
  if (refusal.reason && is_reason_word(*refusal.reason)) reason = refusal.reason;
  const std::string& sentence = refusal.sentence;
  std::optional<std::string_view> pane;
  if (reason) pane = privacy_pane_name(*reason);
  // The sentence is searched only when the reason word named no pane. A match replaces any other
  // reason, so the record and the receipt both speak of Automation.
  if (!pane && automation_refusal_reason(sentence)) {
    reason = "automation";
    pane = "Automation";
  }
  Json answer = Json::object();
  answer["success"] = false;
  if (pane) {
    // The fixed text takes the place of the refusal's own sentence, which does not reach the
    // answer in this case.
    answer["receipt"] = fmt::format(
        "Nothing was done: macOS is not giving the dovrik app {} access, which this needs. The member is shown a "
        "button for it under this step \u2014 tell them so in one line, and do not write out the steps.",
        *pane);
  } else {
    answer["receipt"] = sentence;
  }
  Json record = act_record("refused", "", false);
  if (reason) record["reason"] = *reason;
  answer["record"] = std::move(record);
  return answer;
}

Json done_answer(std::string sentence, std::optional<Json> record) {
  Json answer = Json::object();
  answer["success"] = true;
  answer["receipt"] = std::move(sentence);
  if (record) answer["record"] = std::move(*record);
  return answer;
}

void set_witness(Json& answer, Json change_records) {
  if (!change_records.is_array()) change_records = Json::array();
  answer["witness"] = std::move(change_records);
}

// Turns {"witness": [a, b]} into {"witness": {"machine": m, "files": [a, b]}}. A second call
// changes nothing, because the witness is then an object and no longer an array.
Json wrap_witness(Json answer, std::string_view machine) {
  if (!answer.is_object()) return answer;
  auto it = answer.find("witness");
  if (it == answer.end() || !it->is_array()) return answer;
  Json wrapped = Json::object();
  wrapped["machine"] = std::string(machine);
  // The list is moved out before its slot is overwritten by the object that now holds it.
  wrapped["files"] = std::move(*it);
  *it = std::move(wrapped);
  return answer;
}

Json change_record(std::string_view display_path, Json before, Json after) {
  Json r = Json::object();
  r["path"] = std::string(display_path);
  r["before"] = std::move(before);
  r["after"] = std::move(after);
  return r;
}

// A move leaves the content alone, so the same facts serve as before and after, and "from" carries
// the old path. Null facts give no record.
std::optional<Json> change_record_from(std::string_view display_from, std::string_view display_to, const Json& f) {
  if (f.is_null()) return std::nullopt;
  Json r = change_record(display_to, f, f);
  r["from"] = std::string(display_from);
  return r;
}

namespace {

void add_size_and_time(Json& out, const platform::FileInfo& info) {
  out["bytes"] = info.size;
  std::optional<std::int64_t> seconds;
  if (info.modified) {
    // Rounding down matters just before 1970: half a second earlier gives -1 and so null, where
    // cutting off the fraction would give 0 and a false time.
    auto s = std::chrono::floor<std::chrono::seconds>(info.modified->time_since_epoch()).count();
    if (s >= 0) seconds = s;
  }
  out["modified"] = seconds ? Json(base::utc_timestamp(*seconds)) : Json(nullptr);
}

// Each chunk read for the digest is also handed to piece when one is given. A read that fails
// later does not take back the chunks already handed over, so a caller must not treat them as the
// whole file unless sha256 is set.
Json open_facts(const platform::OpenFile& file, const std::expected<platform::FileInfo, std::error_code>& info,
                const std::function<void(std::string_view)>& piece) {
  if (!info || !info->is_file()) return nullptr;
  Json out = Json::object();
  out["sha256"] = nullptr;
  // A file of exactly 268,435,456 bytes is still hashed; one byte more and its content is not
  // read, leaving sha256 null.
  if (info->size <= kMaxHashedBytes) {
    // A file that tells no size (the system's own counters) is read to its end, within the digest limit.
    const std::uint64_t limit = info->size > 0 ? info->size : kMaxHashedBytes + 1;
    base::Sha256 digest;
    std::string buffer(1 << 16, '\0');
    std::uint64_t at = 0;
    bool whole = true;
    while (at < limit) {
      // A file of 100,000 bytes asks for 65,536 bytes and, once those have come, for the remaining
      // 34,464. Bytes added after the size was taken are never read.
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - at));
      auto n = file.read_at(at, std::span<char>(buffer.data(), want));
      if (!n) {
        whole = false;
        break;
      }
      if (*n == 0) break;
      digest.update(std::string_view(buffer.data(), *n));
      if (piece) piece(std::string_view(buffer.data(), *n));
      at += *n;
    }
    // A file that shrank ends before its stated size and gets no digest. One that stated size 0
    // may end anywhere up to the limit; its read limit is one byte higher, so that content too
    // long shows as at exceeding the maximum.
    if (whole && at <= kMaxHashedBytes && (info->size == 0 || at == info->size)) out["sha256"] = digest.hex();
  }
  add_size_and_time(out, *info);
  return out;
}

// File times tick coarsely: a write in the same tick as the one before the pass would leave the record as it
// was, and a file that tells no size (the system's own counters) keeps its time while its content moves.
bool vouches(const platform::FileInfo& before, const platform::FileInfo& after,
             std::chrono::system_clock::time_point now) {
  return before.size > 0 && before.modified && *before.modified + kSettle <= now && after.size == before.size &&
         after.modified == before.modified;
}

}  // namespace

Json file_facts(const platform::OpenFile& file) { return open_facts(file, file.info(), {}); }

// Reads the file once between two looks at its size and time. If those vouch for the pass, its
// facts stand; otherwise the file is read again, and the returned flag says whether both passes
// agree. For a file too large to hash, agreement rests on size and time alone.
HeldFacts held_file_facts(const platform::OpenFile& file, std::chrono::system_clock::time_point now,
                          const std::function<void(std::string_view)>& piece) {
  auto before = file.info();
  Json facts = open_facts(file, before, piece);
  auto after = file.info();
  if (before && after && vouches(*before, *after, now)) return {std::move(facts), true};
  // The second pass gets no piece, so the caller receives the content once, from the first pass.
  Json again = open_facts(file, after, {});
  bool still = again == facts;
  return {std::move(again), still};
}

Json file_facts(const platform::OpenFolder& folder, std::string_view name) {
  auto file = folder.open_file(std::string(name));
  return file ? file_facts(**file) : Json(nullptr);
}

Json written_file_facts(const platform::OpenFolder& folder, std::string_view name, std::string_view bytes) {
  auto info = folder.entry_info(name);
  if (!info || !info->is_file()) return nullptr;
  // Changed since by someone else: what is there now is told.
  if (info->size != bytes.size()) return file_facts(folder, name);
  Json out = Json::object();
  // The size matched, so the digest of the given bytes is used without opening the entry. Past the
  // hashing limit it is null, as it would be for a file that was read.
  out["sha256"] = bytes.size() <= kMaxHashedBytes ? Json(base::sha256_hex(bytes)) : Json(nullptr);
  add_size_and_time(out, *info);
  return out;
}

Json unread_file_facts(const platform::OpenFolder& folder, const std::string& name) {
  auto info = folder.entry_info(name);
  if (!info || !info->is_file()) return nullptr;
  Json out = Json::object();
  out["sha256"] = nullptr;
  out["bytes"] = info->size;
  out["modified"] = utc_text(info->modified);
  return out;
}

// The parent folder is opened first and the name looked up beneath it. A path ending in a slash
// has no file name and gives null.
Json file_facts(platform::FileWrites& writes, const std::filesystem::path& path) {
  if (!path.has_filename()) return nullptr;
  auto folder = writes.open_folder(path.parent_path());
  return folder ? file_facts(**folder, path.filename().native()) : Json(nullptr);
}

// The file clock may count from another starting point than 1970, so the time is converted to the
// system clock before its seconds are taken.
std::optional<std::int64_t> unix_seconds(std::filesystem::file_time_type time) {
  auto sys = std::chrono::file_clock::to_sys(time);
  auto seconds = std::chrono::floor<std::chrono::seconds>(sys.time_since_epoch()).count();
  if (seconds < 0) return std::nullopt;
  return seconds;
}

Json utc_text(const std::optional<std::chrono::system_clock::time_point>& time) {
  if (!time) return nullptr;
  auto seconds = std::chrono::floor<std::chrono::seconds>(time->time_since_epoch()).count();
  if (seconds < 0) return nullptr;
  return base::utc_timestamp(seconds);
}

}  // namespace dovrik::computer::road
