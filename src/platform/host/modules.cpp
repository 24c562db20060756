#include "platform/host/modules.h"

#include <dlfcn.h>

#include <filesystem>

#include <fmt/format.h>

#include "base/log.h"
#include "base/refusal.h"

namespace dovrik::platform::host {

std::expected<void*, base::Refusal> module_entry(const char* file, const char* entry, std::string_view what) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  void* module = error ? nullptr : ::dlopen((program.parent_path() / file).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr)
    return std::unexpected(base::Refusal(fmt::format("{} of this program could not be loaded", what)));
  void* found = ::dlsym(module, entry);
  if (found == nullptr)
    return std::unexpected(base::Refusal(fmt::format("{} of this program is not the one it was built with", what)));
  return found;
}

void log_module_missing(const std::string& why, std::string_view without) {
  base::log_line("dovrik", fmt::format("warning: {}; {}", why, without));
}

}  // namespace dovrik::platform::host
