/*
 * Builds new content under a hidden name and gives it its final name by one rename inside the same
 * open folder. A caller runs create, fills what it returns, then places it. The made_ flag says
 * whether the hidden entry still has to be removed by the destructor, and the crash record is
 * noted once the entry exists and dropped last.
 */
#include "computer/files/sibling_file.h"

#include <fmt/format.h>

#include "base/try.h"
#include "computer/files/remove_tree.h"
#include "computer/files/sibling_records.h"

namespace dovrik::computer::files {
namespace {

// Makes the first free of ".{name}.dovrik", ".{name}.1.dovrik"... with `make`, each name tried exclusively, so two
// writes of one target never share a sibling either; leaves the name made in `sibling`.
template <class Make>
auto make_first_free(const std::string& name, std::string& sibling, const Make& make) {
  sibling = "." + name + ".dovrik";
  // Only file_exists leads to another try; any other error is returned at once. For "a.txt" with
  // two names taken, the third try is ".a.txt.2.dovrik".
  for (unsigned number = 1;; ++number) {
    auto made = make(sibling);
    if (made || made.error() != std::errc::file_exists) return made;
    sibling = fmt::format(".{}.{}.dovrik", name, number);
  }
}

}  // namespace

std::filesystem::path sibling_path(const std::filesystem::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".dovrik");
}

std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> open_holder(platform::FileWrites& writes,
                                                                                   const std::filesystem::path& path) {
  std::error_code error;
  // Links are resolved in the parent alone, so a link at the last component is not followed here.
  // A missing parent is an error.
  std::filesystem::path holder = std::filesystem::canonical(path.parent_path(), error);
  if (error) return std::unexpected(error);
  return writes.open_folder(holder);
}

SiblingWrite::SiblingWrite(platform::OpenFolder& folder, std::string name, SiblingRecords* records, MadeIn made_in)
    : folder_(folder), name_(std::move(name)), records_(records), made_in_(made_in) {}

SiblingWrite::~SiblingWrite() {
  // The record goes last, so a crash before that point still leaves the sibling named for the next
  // start.
  file_.reset();
  if (made_) folder_.remove(sibling_name_);
  if (record_) records_->drop(*record_);
}

std::expected<platform::NewFile*, std::error_code> SiblingWrite::create(const platform::OpenFile* like) {
  auto create = [&](const std::string& name) { return folder_.create_new(name, like); };
  sibling_name_ = name_;
  // In a new folder the final name is tried directly: a name already taken comes back as
  // file_exists, with no numbered one tried.
  DOVRIK_TRY(made, made_in_ == MadeIn::new_folder ? create(name_) : make_first_free(name_, sibling_name_, create));
  file_ = std::move(*made);
  made_ = true;
  if (records_ != nullptr && made_in_ == MadeIn::sibling) record_ = records_->note(folder_, sibling_name_);
  return file_.get();
}

void SiblingWrite::close() { file_.reset(); }

void SiblingWrite::keep_in_new_folder() {
  // With made_ cleared the destructor leaves the file where it is.
  file_.reset();
  made_ = false;
}

std::error_code SiblingWrite::put_in_place(bool replacing) {
  if (file_)
    if (std::error_code error = file_->flush()) return error;
  std::error_code error = replacing ? folder_.rename_over(sibling_name_, name_)
                                    : folder_.rename_no_replace(sibling_name_, folder_, name_);
  file_.reset();
  if (error) return error;
  // Cleared before the folder flush: if that flush fails, the caller gets an error although the
  // file already bears its final name.
  made_ = false;
  return folder_.flush();
}

std::error_code SiblingWrite::replace_target() { return put_in_place(true); }

std::error_code SiblingWrite::place_as_new() { return put_in_place(false); }

NewFolderWhole::NewFolderWhole(platform::OpenFolder& holder, std::string name, SiblingRecords* records)
    : holder_(holder), name_(std::move(name)), records_(records) {}

NewFolderWhole::~NewFolderWhole() {
  if (made_) (void)remove_tree(holder_, sibling_name_);
  if (record_) records_->drop(*record_);
}

std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> NewFolderWhole::create() {
  auto made = make_first_free(name_, sibling_name_, [&](const std::string& name) { return holder_.make_folder(name); });
  if (!made) return made;
  made_ = true;
  if (records_ != nullptr) record_ = records_->note_new_folder(holder_, sibling_name_);
  return made;
}

std::error_code NewFolderWhole::place_as_new() {
  if (std::error_code error = holder_.sync_file_system()) return error;
  // On failure made_ stays set, so the destructor removes the hidden folder with its content.
  if (std::error_code error = holder_.rename_no_replace(sibling_name_, holder_, name_)) return error;
  made_ = false;
  placed_ = true;
  return holder_.flush();
}

}  // namespace dovrik::computer::files
