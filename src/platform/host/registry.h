#pragma once
// The registry keys that have no counterpart on this machine, kept as one JSON file in the data folder:
// an object from each key's full path to an object of its values (a text, a number, or {"expand": text}).
#include <filesystem>
#include <mutex>

#include "base/json.h"
#include "platform/registry.h"

namespace dovrik::platform::host {

class JsonFileRegistry final : public Registry {
 public:
  explicit JsonFileRegistry(std::filesystem::path file) : file_(std::move(file)) {}

  std::optional<std::vector<std::string>> subkeys(std::string_view key) const override;
  std::optional<std::vector<RegistryValue>> values(std::string_view key) const override;
  std::error_code set_text(std::string_view key, std::string_view name, std::string_view text) override;
  std::error_code delete_value(std::string_view key, std::string_view name) override;

 private:
  // The store as the file holds it now; an empty store when there is no file. An error when the file is
  // there but cannot be read, which no change may then overwrite.
  std::expected<base::Json, std::error_code> load() const;
  std::error_code save(const base::Json& store) const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;  // one change at a time, so none is lost
};

}  // namespace dovrik::platform::host
