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

// Where a write's new content is made: in the hidden sibling beside its target, or under the target's own name in
// a hidden new folder that takes its place whole (NewFolderWhole), and is there already.
enum class MadeIn { sibling, new_folder };

// One write through a sibling of the entry `name` of `folder`. A sibling that was not put in place is removed when
// this is dropped. With `records`, the sibling is recorded while it exists. Made in a new folder, the file is made
// under `name` itself and recorded with its folder.
class SiblingWrite {
 public:
  SiblingWrite(platform::OpenFolder& folder, std::string name, SiblingRecords* records = nullptr,
               MadeIn made_in = MadeIn::sibling);
  ~SiblingWrite();
  SiblingWrite(const SiblingWrite&) = delete;
  SiblingWrite& operator=(const SiblingWrite&) = delete;

  const std::string& name() const { return name_; }
  // Once made.
  std::filesystem::path sibling() const { return folder_.path() / sibling_name_; }

  // Makes the sibling new (see OpenFolder::create_new for `like`). Whatever is at its name is left alone, the
  // member's own file or one a crash left unrecorded: the next free of ".{name}.1.dovrik", ".{name}.2.dovrik"...
  // is taken instead.
  std::expected<platform::NewFile*, std::error_code> create(const platform::OpenFile* like = nullptr);
  // Closes the filled sibling, which stays to be put in place.
  void close();
  // Closes the filled file made in a new folder, which keeps it.
  void keep_in_new_folder();
  // The sibling takes the target's place, replacing the file there: its content on the disk before, its name
  // after.
  std::error_code replace_target();
  // The sibling takes the target's place only while nothing is there (errc::file_exists otherwise).
  std::error_code place_as_new();

 private:
  std::error_code put_in_place(bool replacing);

  platform::OpenFolder& folder_;
  std::string name_, sibling_name_;
  std::unique_ptr<platform::NewFile> file_;
  bool made_ = false;
  SiblingRecords* records_;
  std::optional<std::string> record_;
  MadeIn made_in_;
};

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
