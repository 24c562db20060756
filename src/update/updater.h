#pragma once
// The updater: the release manifest from the site, the version test, and the package fetched whole and tested
// against the updater's key.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/refusal.h"
#include "context/semver.h"
#include "update/package_signature.h"

namespace dovrik::update {

// One release newer than the running program.
struct UpdateRecord {
  std::string version;
  std::string url;
  std::string signature;
};

struct UpdaterOptions {
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds idle{60'000};  // a transfer that moves no byte this long is abandoned
  std::chrono::milliseconds manifest_wait{60'000};
  std::size_t package_cap = std::size_t{512} << 20;
  std::filesystem::path trusted;      // certificates the site must lead to; empty: the system's
  std::string platform = "linux-x86_64";  // the manifest's entry for this computer
};

class Updater {
 public:
  // From the settings' "endpoints" and "pubkey"; fails when they cannot be used.
  static std::expected<Updater, base::Refusal> make(const base::Json& settings, context::SemVer current,
                                                    UpdaterOptions options);
  // The release when it is newer than the running program; none when it is not.
  std::expected<std::optional<UpdateRecord>, base::Refusal> check() const;
  // The whole package, its signature tested.
  std::expected<std::string, base::Refusal> download(const UpdateRecord& update) const;

 private:
  std::string endpoint_;
  UpdaterKey key_;
  context::SemVer current_;
  UpdaterOptions options_;
};

}  // namespace dovrik::update
