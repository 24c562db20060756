#include "platform/host/sandbox.h"

#include <array>
#include <cstdlib>

#include "base/refusal.h"
#include "base/try.h"
#include "platform/host/modules.h"
#include "platform/host/programs.h"
#include "platform/host/sandbox_filter.h"
#include "platform/host/watched_child.h"

namespace dovrik::platform::host {
namespace {

constexpr std::size_t kMostFaultText = 4096;

void add(std::vector<std::string>& to, std::initializer_list<std::string> items) {
  to.insert(to.end(), items.begin(), items.end());
}

// The top-level program folders beside /usr: links into it on a merged system, folders of their own elsewhere.
void add_program_folders(std::vector<std::string>& arguments) {
  add(arguments, {"--ro-bind", "/usr", "/usr"});
  static constexpr std::array<const char*, 6> names = {"bin", "sbin", "lib", "lib32", "lib64", "libx32"};
  for (const char* name : names) {
    const std::filesystem::path path = std::filesystem::path("/") / name;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error) continue;
    if (std::filesystem::is_symlink(status)) {
      auto target = std::filesystem::read_symlink(path, error);
      if (!error) add(arguments, {"--symlink", target.string(), path.string()});
    } else if (std::filesystem::is_directory(status)) {
      add(arguments, {"--ro-bind", path.string(), path.string()});
    }
  }
}

// The filter as the kernel reads it, in a file of memory that bwrap reads at its start.
std::expected<UniqueFd, base::Refusal> drawing_filter() {
  static const ModuleOnFirstUse<SandboxModuleEntry> module(kSandboxModuleFile, kSandboxModuleEntry,
                                                           "the sandbox module", "");
  UniqueFd file(module.get() ? (*module.get())() : -1);
  if (!file) return std::unexpected(base::Refusal("the sandbox's filter could not be made"));
  return file;
}

}  // namespace

std::expected<SandboxedRun, base::Refusal> in_sandbox(const ProgramRun& run, const SandboxView& view) {
  auto bwrap = find_on_path("bwrap");
  if (!bwrap) return std::unexpected(base::Refusal("the sandbox it is drawn in (bwrap) is not on this computer"));
  DOVRIK_TRY(filter, drawing_filter());
  ProgramRun out = run;
  out.program = *bwrap;
  out.folder.clear();
  // The filter goes to bwrap as the descriptor after the program's own.
  out.descriptors.push_back(filter->get());
  const std::string filter_number = std::to_string(3 + out.descriptors.size() - 1);
  // Namespaces of its own (no network among them), no capability even for the superuser, an end with this
  // program, a session of its own away from the member's terminal, and the filter.
  std::vector<std::string>& a = out.arguments;
  a = {"--unshare-all", "--die-with-parent", "--cap-drop", "ALL", "--new-session", "--seccomp", filter_number};
  add_program_folders(a);
  add(a, {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp", "--ro-bind-try", "/etc/ld.so.cache",
          "/etc/ld.so.cache"});
  // The system's font cache, made from the fonts under /usr: without it each drawing reads every font file again
  // before it draws, which takes longer than most drawings.
  add(a, {"--ro-bind-try", "/var/cache/fontconfig", "/var/cache/fontconfig"});
  for (const auto& name : view.etc) {
    const std::string path = "/etc/" + name;
    add(a, {"--ro-bind-try", path, path});
  }
  add(a, {"--bind", view.folder.string(), view.folder.string()});
  for (const auto& file : view.files) add(a, {"--ro-bind", file.string(), file.string()});
  add(a, {"--chdir", run.folder.empty() ? view.folder.string() : run.folder.string(), "--clearenv", "--setenv", "PATH",
          "/usr/local/bin:/usr/bin:/bin", "--setenv", "HOME", view.folder.string()});
  if (const char* lang = std::getenv("LANG"); lang != nullptr && *lang != '\0') add(a, {"--setenv", "LANG", lang});
  a.push_back("--");
  a.push_back(run.program.string());
  a.insert(a.end(), run.arguments.begin(), run.arguments.end());
  return SandboxedRun{std::move(out), std::move(*filter)};
}

std::optional<std::string> sandbox_fault(const SandboxView& view) {
  ProgramRun probe;
  probe.program = "true";
  probe.errors = Stream::pipe;
  auto run = in_sandbox(probe, view);
  if (!run) return run.error().sentence;
  auto child = SpawnPrograms().start(run->run);
  if (!child) return child.error().sentence;
  std::string said;
  std::array<char, 1024> buffer;
  for (std::ptrdiff_t n; (n = (*child)->read_errors(buffer.data(), buffer.size())) > 0;)
    if (said.size() < kMostFaultText) said.append(buffer.data(), static_cast<std::size_t>(n));
  auto end = (*child)->wait_end();
  (*child)->reap();
  if (end && end->exit_code == 0) return std::nullopt;
  // bwrap's own first line says why, as "bwrap: ...".
  said = said.substr(0, said.find('\n'));
  if (said.starts_with("bwrap: ")) said.erase(0, 7);
  return said.empty() ? std::string("the sandbox it is drawn in does not start here")
                      : "the sandbox it is drawn in does not start here: " + said;
}

}  // namespace dovrik::platform::host
