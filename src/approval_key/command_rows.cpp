/*
 * Binds five approval-key commands to the functions that carry them out. Each handler asks one
 * shared holder for a KeyCommands built from the app it was called with, then passes its text
 * arguments on. The holder creates the KeyProgram at the first command and hands the same one to
 * later commands, so what that object finds out once stays known between calls.
 */
#include "approval_key/command_rows.h"

#include <memory>
#include <mutex>

#include "approval_key/approval_key.h"
#include "base/refusal.h"

namespace dovrik::approval_key {
namespace {

// The key program of this run, found at the first approval-key command.
class KeysOfRun {
 public:
  // The result borrows the platform's folders, writes and computer name and this object's program,
  // so it must not outlive them; the handlers use it within a single call.
  KeyCommands of(const shell::App& a) {
    // Commands may arrive on several threads; call_once lets one build the program while the
    // others wait. Later calls ignore their own app's programs.
    std::call_once(once_, [&] { program_ = std::make_unique<KeyProgram>(a.platform().programs); });
    return {*a.platform().folders, *a.platform().writes, *program_,
            [a](std::function<std::expected<base::Json, base::Refusal>()> job) {
              // value_or replaces just a failed join; a refusal returned by the job itself passes
              // through unchanged.
              return a.runtime()
                  .wait_blocking(std::move(job))
                  .value_or(std::unexpected(base::Refusal("the key program's worker could not be joined")));
            },
            a.platform().computer_name.get()};
  }

 private:
  std::once_flag once_;
  std::unique_ptr<KeyProgram> program_;
};

}  // namespace

shell::CommandRows command_rows() {
  using shell::command;
  using Text = shell::Arg<std::string>;
  constexpr shell::Runs task = shell::Runs::task;
  const shell::AppHandle app{"app"};
  // Each handler holds a share, which keeps the key program alive as long as any row exists.
  auto keys = std::make_shared<KeysOfRun>();
  return {
      command("approval_key_status", task,
              [keys](shell::App a, std::string user) { return approval_key_status(keys->of(a), user); }, app,
              Text{"user"}),
      command("approval_key_make", task,
              [keys](shell::App a, std::string user, std::string nonce) {
                return approval_key_make(keys->of(a), user, nonce);
              },
              app, Text{"user"}, Text{"nonce"}),
      command("approval_key_keep", task,
              [keys](shell::App a, std::string user, std::optional<std::string> key) {
                return approval_key_keep(keys->of(a), user, key);
              },
              app, Text{"user"}, shell::Arg<std::optional<std::string>>{"key"}),
      command("approval_key_remove", task,
              [keys](shell::App a, std::string user, std::string target, std::string nonce) {
                // Target and nonce are both plain strings, so a swap would still compile; keep the
                // order of approval_key_remove.
                return approval_key_remove(keys->of(a), user, target, nonce);
              },
              app, Text{"user"}, Text{"target"}, Text{"nonce"}),
      command("approval_key_sign", task,
              [keys](shell::App a, std::string user, std::string act) {
                return approval_key_sign(keys->of(a), user, act);
              },
              app, Text{"user"}, Text{"act"}),
  };
}

}  // namespace dovrik::approval_key
