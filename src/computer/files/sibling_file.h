#pragma once
// The hidden file ".{name}.dovrik" beside a file, in which a new content is made whole before it takes the
// file's place.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/file_writes.h"

namespace dovrik::computer::files {

std::filesystem::path sibling_path(const std::filesystem::path& target);

// One write through the sibling of `target`. Writes of one target take turns in this process, so one of them
// never removes a sibling that another is still filling. A sibling that was not put in place is removed when
// this is dropped.
class SiblingWrite {
 public:
  SiblingWrite(platform::FileWrites& writes, std::filesystem::path target);
  ~SiblingWrite();
  SiblingWrite(const SiblingWrite&) = delete;
  SiblingWrite& operator=(const SiblingWrite&) = delete;

  const std::filesystem::path& sibling() const { return sibling_; }

  // Removes a sibling left behind by an earlier run and makes it anew (see FileWrites::create_new for `like`).
  std::expected<platform::NewFile*, std::error_code> create(const std::filesystem::path& like = {});
  // The sibling takes the target's place, replacing the file there.
  std::error_code replace_target();
  // The sibling takes the target's place only while nothing is there (errc::file_exists otherwise).
  std::error_code place_as_new();

 private:
  platform::FileWrites& writes_;
  std::filesystem::path target_, sibling_;
  std::string turn_;
  std::unique_ptr<platform::NewFile> file_;
  bool made_ = false;
};

}  // namespace dovrik::computer::files
