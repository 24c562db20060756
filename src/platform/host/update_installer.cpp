/*
 * Writes an update package as an executable file in a new work folder, then starts it with the
 * caller's arguments. The folder is kept only once the child has started, so every failure before
 * that returns without keeping it.
 */
#include "platform/host/update_installer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/refusal.h"
#include "base/try.h"
#include "platform/host/programs.h"
#include "platform/host/unique_fd.h"

namespace dovrik::platform::host {
namespace {

std::string system_text(int number) { return std::error_code(number, std::generic_category()).message(); }

}  // namespace

std::expected<void, base::Refusal> PrivateFileInstaller::start(std::string_view package,
                                                               const std::vector<std::string>& args) {
  if (!work_) return std::unexpected(base::Refusal("no private folder can be made here"));
  auto folder = work_->make("dovrik-update-");
  if (!folder) return std::unexpected(base::Refusal(folder.error().message()));
  std::filesystem::path file = (*folder)->path() / "dovrik-setup";
  {
    // The inner block closes this descriptor before the start, because Linux refuses to execute a
    // file still open for writing. O_EXCL fails on a name that already exists, a link included.
    UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!out) return std::unexpected(base::Refusal(system_text(errno)));
    std::string_view rest = package;
    while (!rest.empty()) {
      ssize_t n = ::write(out.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      // A write of zero bytes sets no errno, so EIO is reported in its place.
      if (n <= 0) return std::unexpected(base::Refusal(system_text(n < 0 ? errno : EIO)));
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(out.get()) != 0) return std::unexpected(base::Refusal(system_text(errno)));
  }
  std::vector<std::string> argv{file.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The child is let go: a thread of its own reaps it when it ends.
  DOVRIK_TRY(child, spawn_child(argv, false));
  (*folder)->keep();
  return {};
}

}  // namespace dovrik::platform::host
