#pragma once
// The sandbox of the programs that draw outside content: bubblewrap with namespaces of its own and no network,
// where the program sees the system's program files and font cache read-only, a few entries of /etc and its
// drawing's folder. It runs in a session of its own, with no terminal to reach, under a seccomp filter that refuses
// what no drawing program needs: typing into a terminal (TIOCSTI, TIOCLINUX), tracing other processes, kernel
// modules and kexec, mounts, BPF, perf events, userfaultfd and the kernel's keyrings.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "platform/host/unique_fd.h"
#include "platform/programs.h"

namespace dovrik::platform::host {

// Whether a drawing program runs in the sandbox; it runs without only where what the sandbox costs is measured.
enum class Confinement { sandbox, none };

struct SandboxView {
  std::filesystem::path folder;              // the drawing's private folder: its home, the one place it may write
  std::vector<std::filesystem::path> files;  // read-only, at their own paths
  std::vector<std::string> etc;              // the entries of /etc the program needs besides the loader's cache
};

// A run of bwrap and the filter it reads as it starts: kept until the run has started.
struct SandboxedRun {
  ProgramRun run;
  UniqueFd filter;
};

// `run` as a run of bwrap that starts its program in the sandbox; fails when bwrap is not on this computer or the
// filter cannot be made.
std::expected<SandboxedRun, base::Refusal> in_sandbox(const ProgramRun& run, const SandboxView& view);

// Why the sandbox does not start here, for a drawing that drew nothing; none when it starts.
std::optional<std::string> sandbox_fault(const SandboxView& view);

}  // namespace dovrik::platform::host
