#include "computer/files/sibling_file.h"

#include "computer/files/remove_tree.h"
#include "computer/files/sibling_records.h"

namespace dovrik::computer::files {

NewFolderWhole::NewFolderWhole(platform::OpenFolder& holder, std::string name, SiblingRecords* records)
    : holder_(holder), name_(std::move(name)), records_(records) {}

NewFolderWhole::~NewFolderWhole() {
  if (made_) (void)remove_tree(holder_, sibling_name_);
  if (record_) records_->drop(*record_);
}

std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> NewFolderWhole::create() {
  auto made = platform::make_first_free_sibling(name_, sibling_name_,
                                                [&](const std::string& name) { return holder_.make_folder(name); });
  if (!made) return made;
  made_ = true;
  if (records_ != nullptr) record_ = records_->note_new_folder(holder_, sibling_name_);
  return made;
}

std::error_code NewFolderWhole::place_as_new() {
  if (std::error_code error = holder_.sync_file_system()) return error;
  if (std::error_code error = holder_.rename_no_replace(sibling_name_, holder_, name_)) return error;
  made_ = false;
  placed_ = true;
  return holder_.flush();
}

}  // namespace dovrik::computer::files
