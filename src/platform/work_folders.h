#pragma once
// The private folders the program does its own work in: copies of a member's file taken for a look or a print,
// what a drawing program writes, a downloaded installer. No other user may read or change them, so what is
// read back from one is what was put there.
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/file_writes.h"

namespace dovrik::platform {

// One folder of work, held open by its descriptor; it goes with everything in it, no link followed, when this
// goes.
class WorkFolder {
 public:
  virtual ~WorkFolder() = default;
  // Its path, for the libraries and programs that are handed one.
  virtual const std::filesystem::path& path() const = 0;
  // The folder itself: what the program makes and reads again in it is reached through this.
  virtual OpenFolder& folder() const = 0;
  // It stays when this goes (an installer still runs from it); the next start removes it.
  virtual void keep() = 0;
};

class WorkFolders {
 public:
  virtual ~WorkFolders() = default;
  // A new folder "{prefix}{random}" made exclusively, for this user alone, in the place of this user's own that
  // holds the program's work folders. Fails with the system's error, or errc::permission_denied where that
  // place is another user's.
  virtual std::expected<std::unique_ptr<WorkFolder>, std::error_code> make(std::string_view prefix) const = 0;
  // Removes what earlier runs left there when they ended without quitting, no link followed.
  virtual void remove_leftovers() const = 0;
};

}  // namespace dovrik::platform
