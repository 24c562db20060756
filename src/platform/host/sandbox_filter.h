#pragma once
// The seccomp filter of the drawing programs' sandbox. It and libseccomp live in a module of their own, loaded at
// the first drawing, so that a start does not load the library.

namespace dovrik::platform::host {

// The filter as the kernel reads it, in a file of memory (close-on-exec) that bwrap reads at its start; -1 when it
// cannot be made.
int make_drawing_filter();

// The module's one entry: make_drawing_filter.
inline constexpr const char* kSandboxModuleEntry = "dovrik_drawing_filter";
inline constexpr const char* kSandboxModuleFile = "dovrik-sandbox.so";
using SandboxModuleEntry = int (*)();

}  // namespace dovrik::platform::host
