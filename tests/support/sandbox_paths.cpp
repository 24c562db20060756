/*
 * Lays out two PATH folders in which a program is linked but bwrap is absent or fails, and swaps
 * the process's PATH for as long as a PathFor lives.
 */
#include "support/sandbox_paths.h"

#include <cstdlib>
#include <fstream>

namespace dovrik::testing {

namespace fs = std::filesystem;

std::vector<NoSandbox> no_sandbox_paths(const fs::path& in, const fs::path& program) {
  const fs::path alone = in / "no-bwrap", refusing = in / "bwrap-refuses";
  for (const auto& folder : {alone, refusing}) {
    fs::create_directories(folder);
    fs::create_symlink(program, folder / program.filename());
  }
  // The second expected sentence below ends with this line's text after "bwrap: ", so the two must
  // change together.
  std::ofstream(refusing / "bwrap")
      << "#!/bin/sh\necho 'bwrap: No permissions to create a new namespace.' >&2\nexit 1\n";
  fs::permissions(refusing / "bwrap", fs::perms::owner_all);
  return {{alone, "the sandbox it is drawn in (bwrap) is not on this computer"},
          {refusing, "the sandbox it is drawn in does not start here: No permissions to create a new namespace."}};
}

// PATH belongs to the whole process, so nested objects must end in reverse order for the first
// value to come back.
PathFor::PathFor(const fs::path& folder) {
  if (const char* path = std::getenv("PATH")) before_ = path;
  ::setenv("PATH", folder.c_str(), 1);
}

PathFor::~PathFor() { ::setenv("PATH", before_.c_str(), 1); }

}  // namespace dovrik::testing
