#pragma once
// This computer's own places among the file helpers: its home folder in canonical form, and the records of
// the files it is making.
#include <filesystem>

#include "computer/files/sibling_records.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::files {

// The home folder in canonical form, or as the system gives it when that cannot be had: the one form in which
// every rule compares a path with the home folder and its ~/AppData.
std::filesystem::path canonical_home(const Computer& computer);

// The records of `computer`, in the "unfinished" folder beside its settings.
SiblingRecords sibling_records(const Computer& computer);

}  // namespace dovrik::computer::files
