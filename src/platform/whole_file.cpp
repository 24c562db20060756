/*
 * Writes new content under a temporary name and renames it into place. fill_sibling creates and
 * fills the file, then put_in_place flushes it, renames it and flushes the folder. `made_` records
 * whether the destructor still has a file to remove, so an early return at any step before the
 * rename needs no cleanup of its own.
 */
#include "platform/whole_file.h"
#include "base/try.h"

namespace dovrik::platform {

// The first name tried only: docs/a.txt gives docs/.a.txt.dovrik, without a number.
std::filesystem::path sibling_path(const std::filesystem::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".dovrik");
}

std::expected<std::unique_ptr<OpenFolder>, std::error_code> open_holder(FileWrites& writes,
                                                                         const std::filesystem::path& path) {
  std::error_code error;
  // Only the parent is resolved, so a link at `path` itself stays an entry of the folder.
  std::filesystem::path holder = std::filesystem::canonical(path.parent_path(), error);
  if (error) return std::unexpected(error);
  return writes.open_folder(holder);
}

// `folder` and `notes` are not owned and must outlive this object.
SiblingWrite::SiblingWrite(OpenFolder& folder, std::string name, SiblingNotes* notes, MadeIn made_in)
    : folder_(folder), name_(std::move(name)), notes_(notes), made_in_(made_in) {}

SiblingWrite::~SiblingWrite() {
  // Closed first, since Windows may refuse to remove an open file. The note is dropped last, so a
  // crash in between still leaves it naming the sibling.
  file_.reset();
  if (made_) folder_.remove(sibling_name_);
  if (note_) notes_->drop(*note_);
}

std::expected<NewFile*, std::error_code> SiblingWrite::create(const OpenFile* like) {
  auto create = [&](const std::string& name) { return folder_.create_new(name, like); };
  sibling_name_ = name_;
  // A failure returns here with `made_` still false, so the destructor removes nothing.
  DOVRIK_TRY(made, made_in_ == MadeIn::new_folder ? create(name_) : make_first_free_sibling(name_, sibling_name_, create));
  file_ = std::move(*made);
  made_ = true;
  if (notes_ != nullptr && made_in_ == MadeIn::sibling) note_ = notes_->note(folder_, sibling_name_);
  return file_.get();
}

void SiblingWrite::close() { file_.reset(); }

void SiblingWrite::keep_in_new_folder() {
  file_.reset();
  made_ = false;
}

std::error_code SiblingWrite::put_in_place(bool replacing) {
  if (file_)
    if (std::error_code error = file_->flush()) return error;
  // A failed rename leaves `made_` set, and the destructor then removes the sibling.
  std::error_code error = replacing ? folder_.rename_over(sibling_name_, name_)
                                    : folder_.rename_no_replace(sibling_name_, folder_, name_);
  file_.reset();
  if (error) return error;
  made_ = false;
  return folder_.flush();
}

std::error_code SiblingWrite::replace_target() { return put_in_place(true); }

std::error_code SiblingWrite::place_as_new() { return put_in_place(false); }

std::error_code fill_sibling(SiblingWrite& write, std::string_view bytes, const OpenFile* like,
                             Permissions permissions) {
  // Given permissions replace those of `like`, and are set before the first byte is written, so
  // the content never lies under wider ones.
  auto file = write.create(permissions ? nullptr : like);
  if (!file) return file.error();
  if (permissions)
    if (std::error_code error = (*file)->set_permissions(*permissions)) return error;
  return (*file)->write(bytes);
}

std::error_code replace_whole(OpenFolder& folder, std::string_view name, std::string_view bytes, const OpenFile* like,
                              Permissions permissions, SiblingNotes* notes) {
  SiblingWrite sibling(folder, std::string(name), notes);
  std::error_code error = fill_sibling(sibling, bytes, like, permissions);
  return error ? error : sibling.replace_target();
}

std::error_code replace_whole(FileWrites& writes, const std::filesystem::path& path, std::string_view bytes,
                              Permissions permissions) {
  auto folder = open_holder(writes, path);
  if (!folder) return folder.error();
  const std::string name = path.filename().string();
  // A file that cannot be opened lends nothing: `like` becomes null and the write goes on as for a
  // new file.
  auto like = (*folder)->open_file(name);
  return replace_whole(**folder, name, bytes, like ? like->get() : nullptr, permissions);
}

}  // namespace dovrik::platform
