#include "computer/files/sibling_records.h"

#include <fmt/format.h>

#include <vector>

#include "base/ids.h"
#include "base/json.h"
#include "base/log.h"
#include "computer/computer.h"
#include "computer/files/replace_file.h"

namespace dovrik::computer::files {
namespace {

constexpr std::uint64_t kRecordCap = 64 * 1024;

bool sibling_shaped(std::string_view name) {
  return name.size() > 8 && name.front() == '.' && name.ends_with(".dovrik");
}

std::optional<base::Json> read_record(const platform::OpenFolder& records, std::string_view name) {
  auto file = records.open_file(std::string(name));
  if (!file) return std::nullopt;
  auto info = (*file)->info();
  if (!info || info->size > kRecordCap) return std::nullopt;
  std::string text(info->size, '\0');
  std::size_t at = 0;
  while (at < text.size()) {
    auto n = (*file)->read_at(at, std::span<char>(text.data() + at, text.size() - at));
    if (!n || *n == 0) break;
    at += *n;
  }
  text.resize(at);
  auto parsed = base::parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return *parsed;
}

// The sibling a record names, when it is still there as a plain file.
bool remove_recorded(platform::FileWrites& writes, const base::Json& record) {
  auto folder_text = base::text_member(record, "folder");
  auto name = base::text_member(record, "name");
  if (!folder_text || !name || !sibling_shaped(*name) || name->find('/') != std::string::npos) return false;
  auto folder = writes.open_folder(*folder_text);
  if (!folder) return false;
  auto there = (*folder)->entry_info(*name);
  if (!there || !there->is_file() || there->link) return false;
  return !(*folder)->remove(*name);
}

}  // namespace

// The record file that names each sibling of the set in turn, and nothing between them.
struct SiblingRecords::Reused {
  std::unique_ptr<platform::OpenFolder> folder;
  std::unique_ptr<platform::NewFile> file;
  std::string name;
  std::size_t length = 0;  // of the longest text written; a shorter one is padded with spaces to cover it
  bool naming = false;

  ~Reused() {
    file.reset();
    (void)folder->remove(name);
  }
  // One write of the whole text, so a crash of this process never leaves half of it.
  bool write(std::string text) {
    if (text.size() < length) text.append(length - text.size(), ' ');
    if (file->write_at(0, text)) return false;
    length = text.size();
    return true;
  }
};

SiblingRecords::SiblingRecords(std::shared_ptr<platform::FileWrites> writes, std::filesystem::path folder)
    : writes_(std::move(writes)), folder_(std::move(folder)) {}

std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> SiblingRecords::records_folder() const {
  auto holder = writes_->open_folder(folder_.parent_path());
  if (!holder) return std::unexpected(holder.error());
  return (*holder)->make_folders(folder_.filename());
}

std::optional<std::string> SiblingRecords::note(const platform::OpenFolder& folder, std::string_view name) {
  if (!writes_) return std::nullopt;
  base::Json record = base::Json::object();
  record["folder"] = folder.path().string();
  record["name"] = name;
  const std::string text = base::to_compact(record);
  // A record only helps the next start after a crash of this process, so it does not wait for the disk.
  if (!reused_) {
    if (auto records = records_folder()) {
      auto reused = std::make_shared<Reused>();
      reused->name = base::new_uuid_v4() + ".json";
      if (auto file = (*records)->create_new(reused->name, nullptr)) {
        reused->file = std::move(*file);
        reused->folder = std::move(*records);
        reused_ = std::move(reused);
      }
    }
  }
  if (reused_ && !reused_->naming && reused_->write(text)) {
    reused_->naming = true;
    return reused_->name;
  }
  // A second sibling while the first is still filled gets a record of its own.
  auto records = records_folder();
  if (!records) return std::nullopt;
  std::string id = base::new_uuid_v4() + ".json";
  if (!write_new_file(**records, id, text, nullptr, false)) return std::nullopt;
  return id;
}

void SiblingRecords::drop(const std::string& record) {
  if (!writes_) return;
  if (reused_ && record == reused_->name) {
    // Named no longer, so a crash now takes nothing away; when the write fails, the removal at the end does.
    if (reused_->write("{}")) reused_->naming = false;
    return;
  }
  if (auto records = writes_->open_folder(folder_)) (void)(*records)->remove(record);
}

SiblingRecords sibling_records(const Computer& computer) {
  const auto& settings = computer.settings_file();
  return SiblingRecords(settings.empty() ? nullptr : computer.platform().writes,
                        settings.parent_path() / "unfinished");
}

std::size_t SiblingRecords::clear_left_over() {
  if (!writes_) return 0;
  auto records = writes_->open_folder(folder_);
  if (!records) return 0;
  std::vector<std::string> names;
  (void)(*records)->list([&](std::string_view name, const platform::FileInfo&) {
    names.emplace_back(name);
    return true;
  });
  std::size_t removed = 0;
  for (const auto& name : names) {
    // A record's own unfinished sibling is dropped with the rest.
    if (name.ends_with(".json"))
      if (auto record = read_record(**records, name); record && remove_recorded(*writes_, *record)) ++removed;
    (void)(*records)->remove(name);
  }
  if (removed > 0)
    base::log_line("dovrik", fmt::format("Removed {} unfinished file(s) that a run which ended midway left behind.",
                                         removed));
  return removed;
}

}  // namespace dovrik::computer::files
