#pragma once
// The hidden file ".{name}.dovrik" beside a file, in which a new content is made whole before it takes the
// file's place. It is made and renamed within the descriptor of the folder that holds the file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_writes.h"

namespace dovrik::computer::files {

class SiblingRecords;

std::filesystem::path sibling_path(const std::filesystem::path& target);

// The folder that holds `path`, opened by its canonical path (links above it resolved, none below).
std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> open_holder(platform::FileWrites& writes,
                                                                                   const std::filesystem::path& path);

// When a sibling put in place reaches the disk: on its own (its content before the rename, its folder's entry
// after), or through its caller, which waits for the disk once for many (SiblingsTogether).
enum class Durability { each_file, by_caller };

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
  // The sibling takes the target's place, replacing the file there.
  std::error_code replace_target(Durability durability = Durability::each_file);
  // The sibling takes the target's place only while nothing is there (errc::file_exists otherwise).
  std::error_code place_as_new(Durability durability = Durability::each_file);

 private:
  std::error_code put_in_place(bool replacing, Durability durability);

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

 private:
  platform::OpenFolder& holder_;
  std::string name_, sibling_name_;
  bool made_ = false;
  SiblingRecords* records_;
  std::optional<std::string> record_;
};

// The filled siblings of the many new files of one act, put in place together: one sync of the file system puts
// all their contents on the disk before the first takes its name, and one more their names after the last, so that
// a power cut never leaves a file under its name that is not whole. Those not put in place are removed when this
// is dropped.
class SiblingsTogether {
 public:
  // Keeps `folder` open until the siblings made in it are put in place; answers it, to make them in.
  platform::OpenFolder& hold(std::unique_ptr<platform::OpenFolder> folder);
  // Keeps a filled sibling made in a held folder, its file closed.
  void keep(std::unique_ptr<SiblingWrite> sibling);
  // As many folders are held open as may be: the caller puts the siblings in place before it holds another.
  bool full() const;

  struct Placed {
    std::uint64_t count = 0;
    std::error_code error;
    std::string name;  // of the sibling's target that met the error
  };
  // Puts the kept siblings in place in the order they were kept, each only while nothing is at its name, between
  // two syncs of the file system of `file_system`; stops at the first that cannot be. Lets every folder go.
  Placed place(platform::OpenFolder& file_system);

 private:
  std::vector<std::unique_ptr<platform::OpenFolder>> folders_;  // before the siblings: they go first
  std::vector<std::unique_ptr<SiblingWrite>> siblings_;
};

}  // namespace dovrik::computer::files
