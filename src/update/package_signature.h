#pragma once
// The updater's key and the signatures of update packages: Ed25519 in the two-line text form the key setting
// holds (a comment line, then base64 of the algorithm, the key id and the key).
#include <expected>
#include <string>
#include <string_view>

namespace dovrik::update {

struct UpdaterKey {
  std::string key_id;      // 8 bytes
  std::string public_key;  // 32 bytes
};

// The key from the setting: base64 of the two-line key text.
std::expected<UpdaterKey, std::string> read_updater_key(std::string_view setting);
// `signature`: base64 of the signature text (a comment line, the signature line, a trusted comment line and
// the global signature line). Fails with the reason when it is not a signature of `package` under `key`.
std::expected<void, std::string> check_package_signature(std::string_view package, std::string_view signature,
                                                         const UpdaterKey& key);

}  // namespace dovrik::update
