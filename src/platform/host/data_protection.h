#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/refusal.h"
#include "platform/data_protection.h"

namespace dovrik::platform::host {

// AES-256-GCM under a random key made once per user and kept in a file of mode 0600.
// Sealed form: 12-byte nonce, cipher text, 16-byte tag.
class FileKeyProtection final : public DataProtection {
 public:
  explicit FileKeyProtection(std::filesystem::path key_file);
  std::expected<std::string, base::Refusal> protect(std::string_view clear) override;
  std::expected<std::string, base::Refusal> unprotect(std::string_view sealed) override;

 private:
  // Reads the key, making it when there is no key file yet. Never replaces an existing file.
  std::expected<std::string, base::Refusal> key(bool create);

  std::filesystem::path key_file_;
  std::mutex mutex_;
  std::optional<std::string> key_;
};

}  // namespace dovrik::platform::host
