#pragma once
// Approval keys: the member's signing key lives with the key program beside the executable; this side
// builds the exact bytes that are signed and names, renames and removes the key files.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/refusal.h"
#include "platform/computer_name.h"
#include "platform/file_writes.h"
#include "platform/known_folders.h"
#include "platform/programs.h"

namespace dovrik::approval_key {

inline constexpr std::string_view kNotAMember = "not a member";
inline constexpr std::string_view kNoKeyProgram = "this computer holds no key";
inline constexpr std::string_view kNoKey = "no_key";
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kEnrolPrompt = "set up dovrik approvals on this Mac";
inline constexpr std::string_view kRemovePrompt = "remove a device that approves for you";

// The hyphenated lower-case form of a UUID given bare, hyphenated, in braces or as "urn:uuid:".
std::expected<std::string, base::Refusal> member_id(std::string_view text);

// The three signed layouts.
std::string enrolment_message(std::string_view nonce, std::string_view public_key);
std::string removal_message(std::string_view nonce, std::string_view canonical_target);
std::string signoff_message(std::string_view act);

// The roaming application-data folder, the program's identifier, "approval-keys"; made when missing.
std::expected<std::filesystem::path, base::Refusal> approval_keys_folder(const platform::KnownFolders& folders);

struct KeyProgramStatus {
  bool enclave = false;
  bool biometry = false;
};

// The key program of this run: where it is and what it offers are found once, at first use.
class KeyProgram {
 public:
  explicit KeyProgram(std::shared_ptr<const platform::Programs> programs);

  std::optional<std::filesystem::path> path();
  KeyProgramStatus status();
  // Its trimmed output, or "this computer holds no key", "stopped", "no_key", "failed" or the start failure.
  std::expected<std::string, base::Refusal> run(const std::vector<std::string>& args);
  std::expected<std::string, base::Refusal> sign_with_key(const std::filesystem::path& key_file,
                                                          std::string_view prompt, std::string_view message);

 private:
  std::shared_ptr<const platform::Programs> programs_;
  std::once_flag path_once_, status_once_;
  std::optional<std::filesystem::path> path_;
  KeyProgramStatus status_;
};

// Runs a job on a blocking worker and waits for it; its failure text when it cannot be joined.
using Blocking =
    std::function<std::expected<base::Json, base::Refusal>(std::function<std::expected<base::Json, base::Refusal>()>)>;

struct KeyCommands {
  const platform::KnownFolders& folders;
  platform::FileWrites& writes;
  KeyProgram& program;
  Blocking blocking;
  const platform::ComputerName* names = nullptr;  // a new key's label is the computer's name
};

std::expected<base::Json, base::Refusal> approval_key_status(const KeyCommands& c, std::string_view user);
std::expected<base::Json, base::Refusal> approval_key_make(const KeyCommands& c, std::string_view user,
                                                           std::string_view nonce);
std::expected<base::Json, base::Refusal> approval_key_keep(const KeyCommands& c, std::string_view user,
                                                           const std::optional<std::string>& key);
std::expected<base::Json, base::Refusal> approval_key_sign(const KeyCommands& c, std::string_view user,
                                                           std::string_view act);
std::expected<base::Json, base::Refusal> approval_key_remove(const KeyCommands& c, std::string_view user,
                                                             std::string_view target, std::string_view nonce);

}  // namespace dovrik::approval_key
