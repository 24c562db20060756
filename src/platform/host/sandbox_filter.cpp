#include "platform/host/sandbox_filter.h"

#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

namespace dovrik::platform::host {
namespace {

struct FilterRelease {
  void operator()(scmp_filter_ctx filter) const { seccomp_release(filter); }
};

// What a drawing program is refused, each with EPERM: calls a page or a document never needs, which a program that
// a drawn file took over could use against the member's session or the kernel.
constexpr std::array<const char*, 30> kRefusedCalls = {
    "ptrace",        "process_vm_readv", "process_vm_writev", "kexec_load",      "kexec_file_load",
    "init_module",   "finit_module",     "delete_module",     "mount",           "umount2",
    "pivot_root",    "move_mount",       "open_tree",         "fsopen",          "fsconfig",
    "fsmount",       "fspick",           "bpf",               "perf_event_open", "userfaultfd",
    "keyctl",        "add_key",          "request_key",       "swapon",          "swapoff",
    "reboot",        "syslog",           "acct",              "quotactl",        "uselib"};

}  // namespace

int make_drawing_filter() {
  std::unique_ptr<void, FilterRelease> filter(seccomp_init(SCMP_ACT_ALLOW));
  if (!filter) return -1;
  const auto refused = SCMP_ACT_ERRNO(EPERM);
  for (const char* name : kRefusedCalls) {
    const int call = seccomp_syscall_resolve_name(name);
    if (call == __NR_SCMP_ERROR) continue;  // a call this system does not have
    if (seccomp_rule_add(filter.get(), refused, call, 0) != 0) return -1;
  }
  // The request number is 32 bits wide; the rest of the register is not looked at, so it cannot slip past.
  for (const unsigned long request : {static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX)})
    if (seccomp_rule_add(filter.get(), refused, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, request)) !=
        0)
      return -1;
  const int file = ::memfd_create("dovrik-sandbox-filter", MFD_CLOEXEC);
  if (file < 0) return -1;
  if (seccomp_export_bpf(filter.get(), file) != 0 || ::lseek(file, 0, SEEK_SET) != 0) {
    ::close(file);
    return -1;
  }
  return file;
}

}  // namespace dovrik::platform::host
