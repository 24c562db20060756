#pragma once
// The one way a file's content is replaced whole, by the program's core and its host services alike: the new
// content is made in a hidden sibling beside the file, put on the disk, renamed over the file within the folder
// held open, and the folder's entry is put on the disk too. At every moment the file is wholly the old or wholly
// the new one.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_writes.h"

namespace dovrik::platform {

// Where the hidden files a write makes are noted while they exist, so that a start after a crash can take away
// what one left.
class SiblingNotes {
 public:
  virtual ~SiblingNotes() = default;
  // The note's own name, to drop once the sibling is gone; none when it could not be written.
  virtual std::optional<std::string> note(const OpenFolder& folder, std::string_view name) = 0;
  virtual void drop(const std::string& note) = 0;
};

std::filesystem::path sibling_path(const std::filesystem::path& target);

// The folder that holds `path`, opened by its canonical path (links above it resolved, none below).
std::expected<std::unique_ptr<OpenFolder>, std::error_code> open_holder(FileWrites& writes,
                                                                         const std::filesystem::path& path);

// Makes the first free of ".{name}.dovrik", ".{name}.1.dovrik"... with `make`, each name tried exclusively, so two
// writes of one target never share a sibling either; leaves the name made in `sibling`.
template <class Make>
auto make_first_free_sibling(const std::string& name, std::string& sibling, const Make& make) {
  sibling = "." + name + ".dovrik";
  for (unsigned number = 1;; ++number) {
    auto made = make(sibling);
    if (made || made.error() != std::errc::file_exists) return made;
    sibling = "." + name + "." + std::to_string(number) + ".dovrik";
  }
}

// Where a write's new content is made: in the hidden sibling beside its target, or under the target's own name in
// a hidden new folder that takes its place whole, and is there already.
enum class MadeIn { sibling, new_folder };

// One write through a sibling of the entry `name` of `folder`. A sibling that was not put in place is removed when
// this is dropped. With `notes`, the sibling is noted while it exists. Made in a new folder, the file is made
// under `name` itself and noted with its folder.
class SiblingWrite {
 public:
  SiblingWrite(OpenFolder& folder, std::string name, SiblingNotes* notes = nullptr, MadeIn made_in = MadeIn::sibling);
  ~SiblingWrite();
  SiblingWrite(const SiblingWrite&) = delete;
  SiblingWrite& operator=(const SiblingWrite&) = delete;

  const std::string& name() const { return name_; }
  // Once made.
  std::filesystem::path sibling() const { return folder_.path() / sibling_name_; }

  // Makes the sibling new (see OpenFolder::create_new for `like`). Whatever is at its name is left alone, the
  // member's own file or one a crash left unnoted: the next free of ".{name}.1.dovrik", ".{name}.2.dovrik"...
  // is taken instead.
  std::expected<NewFile*, std::error_code> create(const OpenFile* like = nullptr);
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

  OpenFolder& folder_;
  std::string name_, sibling_name_;
  std::unique_ptr<NewFile> file_;
  bool made_ = false;
  SiblingNotes* notes_;
  std::optional<std::string> note_;
  MadeIn made_in_;
};

// Who may read the new content: whoever could read the file before (a new file: as the system makes it), or
// exactly the permissions given (0600: this user alone, 0644: the desktop's own programs too), whatever the
// umask and the file before.
using Permissions = std::optional<unsigned>;
inline constexpr Permissions kAsBefore = std::nullopt;

// Puts `bytes` in the place of the entry `name` of `folder`; `like` (the file itself, held open) lends its
// permissions where those stay as before. On a failure the file is as it was and the sibling is gone.
std::error_code replace_whole(OpenFolder& folder, std::string_view name, std::string_view bytes, const OpenFile* like,
                              Permissions permissions = kAsBefore, SiblingNotes* notes = nullptr);
// The same for a file named by its path, which need not be there yet; its folder must be.
std::error_code replace_whole(FileWrites& writes, const std::filesystem::path& path, std::string_view bytes,
                              Permissions permissions = kAsBefore);
// Fills a new sibling of `write` with `bytes`, with the permissions asked for.
std::error_code fill_sibling(SiblingWrite& write, std::string_view bytes, const OpenFile* like,
                             Permissions permissions = kAsBefore);

}  // namespace dovrik::platform
