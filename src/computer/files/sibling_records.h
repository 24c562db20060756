#pragma once
// The hidden siblings the program is filling, each recorded in the data folder while it exists, so that the
// next start takes away those a crash left behind, and nothing else. One record file names the siblings of a set
// that are there, a line each, and is rewritten in place once none is; a folder copy of thousands of files names
// one hidden folder, not thousands of files.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/file_writes.h"
#include "platform/whole_file.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::files {

class SiblingRecords final : public platform::SiblingNotes {
 public:
  // `folder` holds the records; it is made when the first sibling is recorded.
  SiblingRecords(std::shared_ptr<platform::FileWrites> writes, std::filesystem::path folder);

  // Records the entry `name` of `folder`, just made. The record's own name, to drop once the sibling is gone;
  // none when it could not be written (the write goes on unrecorded). Copies of this share its record file,
  // which is removed with the last of them; use them on one thread.
  std::optional<std::string> note(const platform::OpenFolder& folder, std::string_view name) override;
  void drop(const std::string& record) override;
  // Records the hidden new folder `name` of `folder`, which one act fills whole (NewFolderWhole): one line for all
  // it holds. A crash leaves it to the next start, which removes it with all it holds.
  std::optional<std::string> note_new_folder(const platform::OpenFolder& folder, std::string_view name);

  // At start, before any write: removes each recorded sibling that is still there as a plain file (a recorded new
  // folder, while it is one, with all it holds, no link followed), then every record. Answers how many siblings
  // were removed.
  std::size_t clear_left_over();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct Reused;
  std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> records_folder() const;
  std::optional<std::string> note_line(const base::Json& record);

  std::shared_ptr<platform::FileWrites> writes_;
  std::filesystem::path folder_;
  std::shared_ptr<Reused> reused_;
};


}  // namespace dovrik::computer::files
