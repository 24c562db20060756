/*
 * Makes, keeps and uses one member's approval key, by running a separate key program and tracking
 * the key's files on disk. Each command first turns the user into a canonical id, which names that
 * member's .new, .key and .id files. Making a key works on .new, and keeping it renames that to
 * .key and records the key id in .id. Signing an act or a removal needs that .id and signs with
 * .key. The signed messages are built here, each with its own leading label, and the key program's
 * path and status are looked up once per KeyProgram.
 */
#include "approval_key/approval_key.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "approval_key/word_act.h"
#include "base/digest.h"
#include "base/encoding.h"
#include "base/refusal.h"
#include "base/text.h"
#include "base/try.h"
#include "computer/computer.h"
#include "computer/files/replace_file.h"

namespace dovrik::approval_key {
namespace {

using base::Json;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The 32 digits of a hyphenated form (8-4-4-4-12), or none.
std::optional<std::string> digits_of_hyphenated(std::string_view t) {
  // 36 is 32 digits and 4 hyphens; a t of any other length is refused before its places are looked
  // at.
  if (t.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < t.size(); ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    // A hyphen passes only at its four places and a hex digit only elsewhere, so a shifted hyphen
    // is refused.
    if (hyphen_place ? t[i] != '-' : !is_hex(t[i])) return std::nullopt;
    if (!hyphen_place) digits += t[i];
  }
  return digits;
}

// Turns the 64 hex digits of the digest into its 32 bytes, two digits at a time: "ff" becomes the
// single byte 0xff.
std::string raw_sha256(std::string_view bytes) {
  std::string hex = base::sha256_hex(bytes);
  std::string raw;
  for (std::size_t i = 0; i < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return raw;
}

// A file's content as UTF-8 text; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file sets the fail bit of bytes, not an error on in, so it reads as empty text and
  // not as none.
  if (in.bad()) return std::nullopt;
  std::string text = bytes.str();
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The member is a canonical id, only hex digits and hyphens, so a file name built from it cannot
// lead out of the folder.
struct Paths {
  std::filesystem::path folder;
  std::string member;
  std::filesystem::path file(std::string_view ext) const { return folder / (member + std::string(ext)); }
};

// The id is checked before the folder is asked for, so a malformed user creates nothing on disk.
std::expected<Paths, base::Refusal> member_paths(const KeyCommands& c, std::string_view user) {
  DOVRIK_TRY(member, member_id(user));
  DOVRIK_TRY(folder, approval_keys_folder(c.folders));
  return Paths{*folder, *member};
}

}  // namespace

// Accepts four spellings, told apart by length: 32 bare digits, 36 hyphenated, 38 in braces, and
// 45 with the 9-character "urn:uuid:" before the 36. All give the same lower-case hyphenated form,
// so file names and comparisons agree whichever came in.
std::expected<std::string, base::Refusal> member_id(std::string_view text) {
  std::optional<std::string> digits;
  if (text.size() == 32) {
    if (std::all_of(text.begin(), text.end(), is_hex)) digits = std::string(text);
  } else if (text.size() == 36) {
    digits = digits_of_hyphenated(text);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    digits = digits_of_hyphenated(text.substr(1, 36));
  } else if (text.size() == 45 && text.starts_with("urn:uuid:")) {
    digits = digits_of_hyphenated(text.substr(9));
  }
  if (!digits) return std::unexpected(base::Refusal(kNotAMember));
  std::string d = base::ascii_lower(*digits);
  // Cuts the digits 8-4-4-4-12: 00112233445566778899AABBCCDDEEFF gives
  // 00112233-4455-6677-8899-aabbccddeeff.
  return d.substr(0, 8) + "-" + d.substr(8, 4) + "-" + d.substr(12, 4) + "-" + d.substr(16, 4) + "-" + d.substr(20);
}

std::string enrolment_message(std::string_view nonce, std::string_view public_key) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes inside the literal; as a plain C string it would end at the
  // first one. The public key is hashed as bytes, not as base64 text.
  return "dovrik-key-v1\0key.enrol\0"s + std::string(nonce) + '\0' + raw_sha256(public_key);
}

// The target must already be canonical, since another spelling of the same id would give other
// bytes to sign. The key.remove label keeps this signature from serving as an enrolment.
std::string removal_message(std::string_view nonce, std::string_view canonical_target) {
  using namespace std::string_literals;
  return "dovrik-key-v1\0key.remove\0"s + std::string(nonce) + '\0' + std::string(canonical_target);
}

std::string signoff_message(std::string_view act) {
  using namespace std::string_literals;
  // The message has a fixed size whatever the act's length: 18 bytes of label with its zero, then
  // 32 of digest.
  return "dovrik-signoff-v1\0"s + raw_sha256(act);
}

// Creates the folder when it is missing, even for a status question; one that already exists is no
// error.
std::expected<std::filesystem::path, base::Refusal> approval_keys_folder(const platform::KnownFolders& folders) {
  auto roaming = folders.roaming_app_data();
  if (!roaming) return std::unexpected(base::Refusal("the application data folder is not known on this computer"));
  std::filesystem::path folder = *roaming / "com.dovrik.desktop" / "approval-keys";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(base::Refusal(ec.message()));
  return folder;
}

KeyProgram::KeyProgram(std::shared_ptr<const platform::Programs> programs) : programs_(std::move(programs)) {}

std::optional<std::filesystem::path> KeyProgram::path() {
  // The outcome is kept even when nothing was found, so a key program put there later is not seen
  // by this object.
  std::call_once(path_once_, [this] {
    if (!programs_) return;
    auto own = programs_->own_executable();
    if (!own) return;
    std::filesystem::path candidate = own->parent_path() / "dovrik-key";
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec) && !std::filesystem::is_directory(candidate, ec)) path_ = candidate;
  });
  return path_;
}

// Exit code 0 gives the output, trimmed so that a closing newline does not end up in a key or
// signature; 2, 3 and anything else each become their own refusal.
std::expected<std::string, base::Refusal> KeyProgram::run(const std::vector<std::string>& args) {
  auto program = path();
  if (!program) return std::unexpected(base::Refusal(kNoKeyProgram));
  DOVRIK_TRY(finished, platform::run_to_end(*programs_, *program, args));
  switch (finished->exit_code) {
    case 0: return std::string(base::trim_white_space(base::utf8_lossy_by_byte(finished->output)));
    case 2: return std::unexpected(base::Refusal(kStopped));
    case 3: return std::unexpected(base::Refusal(kNoKey));
    default: return std::unexpected(base::Refusal(kFailed));
  }
}

KeyProgramStatus KeyProgram::status() {
  // A failed or unreadable answer leaves the default flags and is not asked for again. run() goes
  // through path(), which has its own once flag, so the nested call does not block on this one.
  std::call_once(status_once_, [this] {
    auto out = run({"status"});
    if (!out) return;
    auto read = base::parse_json_strict(*out);
    if (!read || !read->is_object()) return;
    if (const Json* e = base::member(*read, "enclave"); e != nullptr && e->is_boolean()) status_.enclave = e->get<bool>();
    if (const Json* b = base::member(*read, "biometry"); b != nullptr && b->is_boolean())
      status_.biometry = b->get<bool>();
  });
  return status_;
}

std::expected<std::string, base::Refusal> KeyProgram::sign_with_key(const std::filesystem::path& key_file,
                                                                    std::string_view prompt, std::string_view message) {
  // The message holds zero bytes, which a program argument cannot carry, so it goes as base64.
  return run({"sign", key_file.string(), std::string(prompt), base::base64_encode(message)});
}

std::expected<Json, base::Refusal> approval_key_status(const KeyCommands& c, std::string_view user) {
  DOVRIK_TRY(paths, member_paths(c, user));
  auto flags = c.blocking([&c]() -> std::expected<Json, base::Refusal> {
    auto s = c.program.status();
    return Json{{"enclave", s.enclave}, {"biometry", s.biometry}};
  });
  DOVRIK_TRY_DO(flags);
  std::optional<std::string> key;
  if (auto id = read_text(paths->file(".id"))) {
    std::string trimmed(base::trim_white_space(*id));
    std::error_code ec;
    auto kept = paths->file(".key");
    // A key is reported only when a non-blank id and the key file are both there; either one alone
    // answers null.
    if (!trimmed.empty() && std::filesystem::exists(kept, ec) && !std::filesystem::is_directory(kept, ec))
      key = trimmed;
  }
  Json answer = Json::object();
  answer["can"] = (*flags)["enclave"];
  answer["key"] = key ? Json(*key) : Json(nullptr);
  answer["method"] = (*flags)["biometry"].get<bool>() ? Json("touch_id") : Json(nullptr);
  return answer;
}

std::expected<Json, base::Refusal> approval_key_make(const KeyCommands& c, std::string_view user,
                                                     std::string_view nonce) {
  DOVRIK_TRY(paths, member_paths(c, user));
  // The new key has a file of its own, so an earlier .key stays usable until approval_key_keep
  // replaces it.
  const std::filesystem::path fresh = paths->file(".new");
  return c.blocking([&c, fresh, nonce = std::string(nonce)]() -> std::expected<Json, base::Refusal> {
    DOVRIK_TRY(public_key, c.program.run({"make", fresh.string()}));
    auto der = base::base64_decode(*public_key);
    if (!der) return std::unexpected(base::Refusal("the new key's public key is not standard base64"));
    // The new key signs its own enrolment, over the decoded key bytes, while the answer carries
    // the base64 text.
    DOVRIK_TRY(signature, c.program.sign_with_key(fresh, kEnrolPrompt, enrolment_message(nonce, *der)));
    Json answer = Json::object();
    answer["kind"] = "mac";
    answer["label"] = computer::computer_name(c.names);
    answer["public_key"] = *public_key;
    answer["signature"] = *signature;
    answer["method"] = c.program.status().biometry ? Json("touch_id") : Json(nullptr);
    return answer;
  });
}

std::expected<Json, base::Refusal> approval_key_keep(const KeyCommands& c, std::string_view user,
                                                     const std::optional<std::string>& key) {
  DOVRIK_TRY(paths, member_paths(c, user));
  std::error_code ec;
  // No key id means forget: all three files go, and one that is already missing is no error.
  if (!key) {
    for (auto ext : {".key", ".id", ".new"}) std::filesystem::remove(paths->file(ext), ec);
    return Json(nullptr);
  }
  // The id is checked before the rename, so a malformed one leaves the earlier key in place.
  DOVRIK_TRY(key_id, member_id(*key));
  // Without a .new file this fails, and the earlier .key and .id stay as they were.
  std::filesystem::rename(paths->file(".new"), paths->file(".key"), ec);
  if (ec) return std::unexpected(base::Refusal(ec.message()));
  if (computer::files::replace_file(c.writes, paths->file(".id"), *key_id))
    return std::unexpected(base::Refusal("the key id could not be written"));
  return Json(nullptr);
}

std::expected<Json, base::Refusal> approval_key_sign(const KeyCommands& c, std::string_view user,
                                                     std::string_view act) {
  DOVRIK_TRY(paths, member_paths(c, user));
  auto read = base::parse_json_strict(act);
  if (!read) return std::unexpected(base::Refusal("the act does not read"));
  const Json* member = base::member(*read, "member");
  // The comparison is exact, so the act must name its member in the canonical lower-case form,
  // even though user may come in another spelling.
  if (member == nullptr || !member->is_string() || member->get_ref<const std::string&>() != paths->member)
    return std::unexpected(base::Refusal("not this member's act"));
  // The prompt is worded from the very act being signed, and an act that cannot be worded is
  // refused before the key program runs.
  DOVRIK_TRY(prompt, word_act(*read));
  auto id = read_text(paths->file(".id"));
  if (!id) return std::unexpected(base::Refusal(kNoKey));
  // Both the hash and the message are taken from the act's text as received; writing the parsed
  // JSON out again could change the bytes and so the digest.
  std::string hash = base::sha256_hex(act);
  std::string message = signoff_message(act);
  const std::filesystem::path kept = paths->file(".key");
  auto signed_off = c.blocking([&c, kept, prompt = *prompt, message]() -> std::expected<Json, base::Refusal> {
    DOVRIK_TRY(sig, c.program.sign_with_key(kept, prompt, message));
    return Json(*sig);
  });
  DOVRIK_TRY_DO(signed_off);
  Json answer = Json::object();
  answer["key"] = std::string(base::trim_white_space(*id));
  answer["sig"] = *signed_off;
  answer["hash"] = hash;
  return answer;
}

// Only signs the removal, with the user's own key, and deletes no file; approval_key_keep without
// a key does that.
std::expected<Json, base::Refusal> approval_key_remove(const KeyCommands& c, std::string_view user,
                                                       std::string_view target, std::string_view nonce) {
  DOVRIK_TRY(member, member_id(user));
  // Both ids are checked before member_paths, so a malformed target is refused before any folder
  // is created.
  DOVRIK_TRY(canonical_target, member_id(target));
  DOVRIK_TRY(paths, member_paths(c, user));
  auto id = read_text(paths->file(".id"));
  if (!id) return std::unexpected(base::Refusal(kNoKey));
  std::string message = removal_message(nonce, *canonical_target);
  const std::filesystem::path kept = paths->file(".key");
  auto signed_off = c.blocking([&c, kept, message]() -> std::expected<Json, base::Refusal> {
    DOVRIK_TRY(sig, c.program.sign_with_key(kept, kRemovePrompt, message));
    return Json(*sig);
  });
  DOVRIK_TRY_DO(signed_off);
  Json answer = Json::object();
  answer["by"] = std::string(base::trim_white_space(*id));
  answer["sig"] = *signed_off;
  return answer;
}

}  // namespace dovrik::approval_key
