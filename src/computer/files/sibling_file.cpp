#include "computer/files/sibling_file.h"

#include <fmt/format.h>

#include "computer/files/sibling_records.h"

namespace dovrik::computer::files {
namespace {

// Each held folder is a descriptor; a tree of many folders is put in place in parts, so that they never take more
// than a process may hold.
constexpr std::size_t kFoldersHeld = 256;

}  // namespace

std::filesystem::path sibling_path(const std::filesystem::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".dovrik");
}

std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> open_holder(platform::FileWrites& writes,
                                                                                   const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path holder = std::filesystem::canonical(path.parent_path(), error);
  if (error) return std::unexpected(error);
  return writes.open_folder(holder);
}

SiblingWrite::SiblingWrite(platform::OpenFolder& folder, std::string name, SiblingRecords* records)
    : folder_(folder), name_(std::move(name)), sibling_name_("." + name_ + ".dovrik"), records_(records) {}

SiblingWrite::~SiblingWrite() {
  file_.reset();
  if (made_) folder_.remove(sibling_name_);
  if (record_) records_->drop(*record_);
}

std::expected<platform::NewFile*, std::error_code> SiblingWrite::create(const platform::OpenFile* like) {
  // Each name is tried exclusively, so two writes of one target never share a sibling either.
  for (unsigned number = 1;; ++number) {
    auto made = folder_.create_new(sibling_name_, like);
    if (made) {
      file_ = std::move(*made);
      break;
    }
    if (made.error() != std::errc::file_exists) return std::unexpected(made.error());
    sibling_name_ = fmt::format(".{}.{}.dovrik", name_, number);
  }
  made_ = true;
  if (records_ != nullptr) record_ = records_->note(folder_, sibling_name_);
  return file_.get();
}

void SiblingWrite::close() { file_.reset(); }

std::error_code SiblingWrite::put_in_place(bool replacing, Durability durability) {
  if (durability == Durability::each_file && file_)
    if (std::error_code error = file_->flush()) return error;
  std::error_code error = replacing ? folder_.rename_over(sibling_name_, name_)
                                    : folder_.rename_no_replace(sibling_name_, folder_, name_);
  file_.reset();
  if (error) return error;
  made_ = false;
  return durability == Durability::each_file ? folder_.flush() : std::error_code();
}

std::error_code SiblingWrite::replace_target(Durability durability) { return put_in_place(true, durability); }

std::error_code SiblingWrite::place_as_new(Durability durability) { return put_in_place(false, durability); }

platform::OpenFolder& SiblingsTogether::hold(std::unique_ptr<platform::OpenFolder> folder) {
  folders_.push_back(std::move(folder));
  return *folders_.back();
}

bool SiblingsTogether::full() const { return folders_.size() >= kFoldersHeld; }

void SiblingsTogether::keep(std::unique_ptr<SiblingWrite> sibling) {
  sibling->close();
  siblings_.push_back(std::move(sibling));
}

SiblingsTogether::Placed SiblingsTogether::place(platform::OpenFolder& file_system) {
  Placed out;
  if (!siblings_.empty()) out.error = file_system.sync_file_system();
  for (std::size_t i = 0; i < siblings_.size() && !out.error; ++i) {
    out.error = siblings_[i]->place_as_new(Durability::by_caller);
    if (out.error) out.name = siblings_[i]->name();
    else ++out.count;
  }
  if (out.count > 0)
    if (std::error_code unsynced = file_system.sync_file_system(); unsynced && !out.error) out.error = unsynced;
  siblings_.clear();
  folders_.clear();
  return out;
}

}  // namespace dovrik::computer::files
