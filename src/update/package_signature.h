#pragma once
// The updater's key and the signatures of update packages: Ed25519 in the two-line text form the key setting
// holds (a comment line, then base64 of the algorithm, the key id and the key).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"

namespace dovrik::update {

struct UpdaterKey {
  std::string key_id;      // 8 bytes
  std::string public_key;  // 32 bytes
};

// The key from the setting: base64 of the two-line key text.
std::expected<UpdaterKey, base::Refusal> read_updater_key(std::string_view setting);
// `signature`: base64 of the signature text (a comment line, the signature line, a trusted comment line and
// the global signature line). Gives the trusted comment, which the key signs with the package; fails with the
// reason when it is not a signature of `package` under `key`.
std::expected<std::string, base::Refusal> check_package_signature(std::string_view package, std::string_view signature,
                                                                  const UpdaterKey& key);

// The release a trusted comment names: its field "version:X.Y.Z" among fields parted by tabs
// ("timestamp:1767225600\tfile:dovrik-setup\tversion:0.14.42"); none when it names none.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace dovrik::update
