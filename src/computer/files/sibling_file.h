#pragma once
// The hidden file ".{name}.dovrik" beside a file, in which a new content is made whole before it takes the
// file's place. It is made and renamed within the descriptor of the folder that holds the file.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/file_writes.h"

namespace dovrik::computer::files {

class SiblingRecords;

std::filesystem::path sibling_path(const std::filesystem::path& target);

// The folder that holds `path`, opened by its canonical path (links above it resolved, none below).
std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> open_holder(platform::FileWrites& writes,
                                                                                   const std::filesystem::path& path);

// One write through the sibling of the entry `name` of `folder`. Writes of one target take turns in this
// process, so one of them never removes a sibling that another is still filling. A sibling that was not put in
// place is removed when this is dropped. With `records`, the sibling is recorded while it exists.
class SiblingWrite {
 public:
  SiblingWrite(platform::OpenFolder& folder, std::string name, SiblingRecords* records = nullptr);
  ~SiblingWrite();
  SiblingWrite(const SiblingWrite&) = delete;
  SiblingWrite& operator=(const SiblingWrite&) = delete;

  std::filesystem::path sibling() const { return folder_.path() / sibling_name_; }

  // Removes a sibling left behind by an earlier run and makes it anew (see OpenFolder::create_new for `like`).
  std::expected<platform::NewFile*, std::error_code> create(const platform::OpenFile* like = nullptr);
  // The sibling takes the target's place, replacing the file there.
  std::error_code replace_target();
  // The sibling takes the target's place only while nothing is there (errc::file_exists otherwise).
  std::error_code place_as_new();

 private:
  platform::OpenFolder& folder_;
  std::string name_, sibling_name_;
  std::string turn_;
  std::unique_ptr<platform::NewFile> file_;
  bool made_ = false;
  SiblingRecords* records_;
  std::optional<std::string> record_;
};

}  // namespace dovrik::computer::files
