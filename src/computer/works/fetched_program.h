#pragma once
// A maker's installer once it lies complete in the programs cache: what the check, the sign-off and the
// opening of it use.
#include <filesystem>
#include <string>

namespace dovrik::computer::programs {

struct FetchedProgram {
  std::filesystem::path file;       // where it was handed over, before naming
  std::string doc;                  // "0:" and 40 hex digits of its SHA-256
  std::string from;                 // where it came from
  std::string site;                 // the host it came from
  std::filesystem::path folder;     // its download folder in the programs cache
  std::filesystem::path installer;  // the file that is tested and opened
};

}  // namespace dovrik::computer::programs
