/*
 * Loads shared libraries at run time and looks up symbols in them, either in a module beside the
 * program or across a list of system libraries. No handle is closed, so the pointers given out
 * stay valid for the run.
 */
#include "platform/host/modules.h"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/refusal.h"

namespace dovrik::platform::host {

std::expected<void*, base::Refusal> module_entry(const char* file, const char* entry, std::string_view what) {
  std::error_code error;
  // The link gives the program's real place, whatever the working directory or the name it was
  // started by.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  // RTLD_NOW makes an unresolved function fail here, where it becomes a refusal, and not at a
  // later call.
  void* module = error ? nullptr : ::dlopen((program.parent_path() / file).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr)
    return std::unexpected(base::Refusal(fmt::format("{} of this program could not be loaded", what)));
  void* found = ::dlsym(module, entry);
  if (found == nullptr)
    return std::unexpected(base::Refusal(fmt::format("{} of this program is not the one it was built with", what)));
  return found;
}

bool system_library_symbols(const char* const* sonames, const char* const* names, void** found) {
  std::vector<void*> libraries;
  for (const char* const* soname = sonames; *soname != nullptr; ++soname) {
    void* library = ::dlopen(*soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    libraries.push_back(library);
  }
  for (std::size_t i = 0; names[i] != nullptr; ++i) {
    found[i] = nullptr;
    for (void* library : libraries)
      if ((found[i] = ::dlsym(library, names[i])) != nullptr) break;
    // On false the array is partly filled: earlier entries are set, this one is null and later
    // ones are untouched.
    if (found[i] == nullptr) return false;
  }
  return true;
}

void log_module_missing(const std::string& why, std::string_view without) {
  base::log_line("dovrik", fmt::format("warning: {}; {}", why, without));
}

}  // namespace dovrik::platform::host
