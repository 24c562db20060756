#pragma once
// The hidden file ".{name}.dovrik" beside a file, in which a new content is made whole before it takes the
// file's place, and the hidden folder in which a new folder is made whole. Each is made and renamed within the
// descriptor of the folder that holds it.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "computer/files/sibling_records.h"
#include "platform/file_writes.h"
#include "platform/whole_file.h"

namespace dovrik::computer::files {

// The writes through a hidden sibling are the platform's, for the host's own files too.
using platform::MadeIn;
using platform::open_holder;
using platform::sibling_path;
using platform::SiblingWrite;

// A new folder made whole in the hidden sibling ".{name}.dovrik" of the entry `name` of `holder`, its files made in
// it under their own names, then renamed to `name` once: one sync of the file system puts all it holds on the disk
// before it takes its name, so a power cut never leaves a file under a final name that is not whole. With
// `records`, the hidden folder is recorded while it exists, for the next start to remove what a crash left. One not
// put in place is removed with all it holds when this is dropped.
class NewFolderWhole {
 public:
  NewFolderWhole(platform::OpenFolder& holder, std::string name, SiblingRecords* records = nullptr);
  ~NewFolderWhole();
  NewFolderWhole(const NewFolderWhole&) = delete;
  NewFolderWhole& operator=(const NewFolderWhole&) = delete;

  // Makes the hidden folder new and opens it; where something is at its name, the next free of
  // ".{name}.1.dovrik", ".{name}.2.dovrik"... is taken instead.
  std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> create();
  // The folder takes its name only while nothing is there (errc::file_exists otherwise), its content on the disk
  // before and its name after.
  std::error_code place_as_new();
  // Whether it took its name, even where putting that name on the disk failed after.
  bool placed() const { return placed_; }

 private:
  platform::OpenFolder& holder_;
  std::string name_, sibling_name_;
  bool made_ = false, placed_ = false;
  SiblingRecords* records_;
  std::optional<std::string> record_;
};

}  // namespace dovrik::computer::files
