#pragma once
// Services whose libraries are large live in modules beside the program, loaded at their first use, so that a
// start does not load those libraries.
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/refusal.h"

namespace dovrik::platform::host {

// The entry named `entry` of the module file `file` found beside the program; the module stays loaded for the
// run. On failure, why, naming the module as `what` ("the pictures module").
std::expected<void*, base::Refusal> module_entry(const char* file, const char* entry, std::string_view what);

// The symbols `names` (ending with nullptr) of the system libraries `sonames` (ending with nullptr), each taken from
// the first library that has it, into `found`; the libraries stay loaded for the run. False when a library or a
// symbol is missing.
bool system_library_symbols(const char* const* sonames, const char* const* names, void** found);

// Logs once that a module could not be loaded and what the program does without it.
void log_module_missing(const std::string& why, std::string_view without);

// A module loaded at the first use of what it serves and held for the whole run: its entry is looked up once
// and handed to `make`, whose result (or why the module could not be loaded) every later use gets.
template <class Entry, class Made = Entry>
class ModuleOnFirstUse {
 public:
  using Make = std::function<Made(Entry)>;
  // `without`, when not empty, is logged with the failure: what the program does without the module.
  ModuleOnFirstUse(const char* file, const char* entry, std::string_view what, std::string_view without,
                   Make make = [](Entry entry) -> Made { return entry; })
      : file_(file), entry_(entry), what_(what), without_(without), make_(std::move(make)) {}

  const std::expected<Made, base::Refusal>& get() const {
    std::call_once(once_, [this] {
      auto found = module_entry(file_, entry_, what_);
      if (found) {
        loaded_.emplace(make_(reinterpret_cast<Entry>(*found)));
        return;
      }
      if (!without_.empty()) log_module_missing(found.error().sentence, without_);
      loaded_.emplace(std::unexpected(std::move(found.error())));
    });
    return *loaded_;
  }

 private:
  const char* file_;
  const char* entry_;
  std::string what_;
  std::string without_;
  Make make_;
  mutable std::once_flag once_;
  mutable std::optional<std::expected<Made, base::Refusal>> loaded_;
};

}  // namespace dovrik::platform::host
