#include "computer/files/sibling_file.h"

#include "computer/files/sibling_records.h"

#include <condition_variable>
#include <mutex>
#include <unordered_set>

namespace dovrik::computer::files {
namespace {

// Targets whose sibling is in use. Process-wide because every write of a file, whatever act or command makes
// it, must see the others.
class Turns {
 public:
  void take(const std::string& key) {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [&] { return !busy_.contains(key); });
    busy_.insert(key);
  }
  void give_back(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      busy_.erase(key);
    }
    free_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  std::unordered_set<std::string> busy_;
};

Turns& turns() {
  static Turns all;
  return all;
}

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
    : folder_(folder), name_(std::move(name)), sibling_name_("." + name_ + ".dovrik"),
      turn_((folder.path() / name_).lexically_normal().string()), records_(records) {
  turns().take(turn_);
}

SiblingWrite::~SiblingWrite() {
  file_.reset();
  if (made_) folder_.remove(sibling_name_);
  if (record_) records_->drop(*record_);
  turns().give_back(turn_);
}

std::expected<platform::NewFile*, std::error_code> SiblingWrite::create(const platform::OpenFile* like) {
  // What is there now can only be left from a run that ended midway: this process's writes of the target
  // wait for their turn. The removal takes a link itself away, never what it leads to.
  folder_.remove(sibling_name_);
  auto made = folder_.create_new(sibling_name_, like);
  if (!made) return std::unexpected(made.error());
  file_ = std::move(*made);
  made_ = true;
  if (records_ != nullptr) record_ = records_->note(folder_, sibling_name_);
  return file_.get();
}

std::error_code SiblingWrite::replace_target() {
  std::error_code error = folder_.rename_over(sibling_name_, name_);
  file_.reset();
  if (!error) made_ = false;
  return error;
}

std::error_code SiblingWrite::place_as_new() {
  std::error_code error = folder_.rename_no_replace(sibling_name_, folder_, name_);
  file_.reset();
  if (!error) made_ = false;
  return error;
}

}  // namespace dovrik::computer::files
