#include "computer/files/sibling_records.h"

#include <fmt/format.h>

#include <array>
#include <deque>
#include <functional>
#include <vector>

#include "base/ids.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "base/try.h"
#include "computer/files/folder_walk.h"
#include "computer/files/remove_tree.h"

namespace dovrik::computer::files {
namespace {

// Of one line of a record, which names one sibling.
constexpr std::size_t kLineCap = 64 * 1024;

bool sibling_shaped(std::string_view name) {
  return name.size() > 8 && name.front() == '.' && name.ends_with(".dovrik");
}

// Hands `take` each line of the record `name` that reads as an object; the others name nothing.
void read_record(const platform::OpenFolder& records, std::string_view name,
                 const std::function<void(const base::Json&)>& take) {
  auto file = records.open_file(std::string(name));
  if (!file) return;
  std::string line;
  bool too_long = false;
  auto line_ends = [&] {
    if (!too_long)
      if (auto parsed = base::parse_json_strict(line); parsed && parsed->is_object()) take(*parsed);
    line.clear();
    too_long = false;
  };
  std::array<char, 1 << 16> buffer;
  for (std::uint64_t at = 0;;) {
    auto n = (*file)->read_at(at, buffer);
    if (!n || *n == 0) break;
    at += *n;
    for (char c : std::span<const char>(buffer.data(), *n)) {
      if (c == '\n') line_ends();
      else if (line.size() < kLineCap) line += c;
      else too_long = true;
    }
  }
  line_ends();
}

bool remove_sibling(platform::OpenFolder& folder, const std::string& name) {
  if (!sibling_shaped(name)) return false;
  auto there = folder.entry_info(name);
  if (!there || !there->is_file() || there->link) return false;
  return !folder.remove(name);
}

// Earlier builds filled a folder copy's files as siblings in place and recorded the tree: a crash of theirs leaves
// the siblings anywhere beneath the recorded folder, each folder opened beneath the last.
std::size_t remove_in_tree(std::unique_ptr<platform::OpenFolder> top) {
  std::size_t removed = 0;
  std::deque<std::unique_ptr<platform::OpenFolder>> queue;
  queue.push_back(std::move(top));
  while (!queue.empty()) {
    std::unique_ptr<platform::OpenFolder> folder = std::move(queue.front());
    queue.pop_front();
    std::vector<std::string> siblings;
    (void)walk_folder_types(*folder, [&](const FolderEntry& entry) {
      if (entry.info.link) return true;
      if (entry.info.is_folder()) {
        if (auto sub = folder->open_folder(entry.name)) queue.push_back(std::move(*sub));
      } else if (sibling_shaped(entry.name)) {
        siblings.push_back(entry.name);
      }
      return true;
    });
    for (const std::string& name : siblings) removed += remove_sibling(*folder, name);
  }
  return removed;
}

// The sibling a record names, when it is still there as a plain file; or the new folder it names, while it is one,
// with all it holds.
std::size_t remove_recorded(platform::FileWrites& writes, const base::Json& record) {
  auto folder_text = base::text_member(record, "folder");
  auto name = base::text_member(record, "name");
  auto new_folder = base::text_member(record, "new_folder");
  auto tree = base::text_member(record, "tree");
  if (!folder_text || (!name && !new_folder && !tree)) return 0;
  auto folder = writes.open_folder(*folder_text);
  if (!folder) return 0;
  if (tree) {
    if (!base::is_plain_name(*tree)) return 0;
    auto top = (*folder)->open_folder(*tree);
    return top ? remove_in_tree(std::move(*top)) : 0;
  }
  if (new_folder) {
    if (!base::is_plain_name(*new_folder) || !sibling_shaped(*new_folder)) return 0;
    auto there = (*folder)->entry_info(*new_folder);
    if (!there || !there->is_folder() || there->link) return 0;
    return !remove_tree(**folder, *new_folder);
  }
  if (name->find('/') != std::string::npos) return 0;
  return remove_sibling(**folder, *name);
}

}  // namespace

// The record file that names the siblings of the set that are there, a line each, and nothing once none is.
struct SiblingRecords::Reused {
  std::unique_ptr<platform::OpenFolder> folder;
  std::unique_ptr<platform::NewFile> file;
  std::string name;
  std::uint64_t length = 0;  // of the longest text written; a shorter one is padded with spaces to cover it
  std::uint64_t end = 0;     // of the lines written since it last named none
  std::size_t named = 0;     // siblings named and not dropped yet; the lines of those dropped stay until then

  ~Reused() {
    file.reset();
    (void)folder->remove(name);
  }
  // One write of each text, so a crash of this process never leaves half of it.
  bool write(std::string text) {
    if (text.size() < length) text.append(length - text.size(), ' ');
    if (file->write_at(0, text)) return false;
    length = text.size();
    return true;
  }
  bool add(const std::string& line) {
    if (named == 0) {
      if (!write(line)) return false;
    } else if (file->write_at(end, line)) {
      return false;
    }
    end = named == 0 ? line.size() : end + line.size();
    length = std::max(length, end);
    ++named;
    return true;
  }
  void take_away() {
    // Naming none, a crash takes nothing away; when the write fails, the removal at the end does.
    if (named > 0 && --named == 0) (void)write("{}");
  }
};

SiblingRecords::SiblingRecords(std::shared_ptr<platform::FileWrites> writes, std::filesystem::path folder)
    : writes_(std::move(writes)), folder_(std::move(folder)) {}

std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> SiblingRecords::records_folder() const {
  DOVRIK_TRY(holder, writes_->open_folder(folder_.parent_path()));
  return (*holder)->make_folders(folder_.filename());
}

std::optional<std::string> SiblingRecords::note(const platform::OpenFolder& folder, std::string_view name) {
  base::Json record = base::Json::object();
  record["folder"] = folder.path().string();
  record["name"] = name;
  return note_line(record);
}

std::optional<std::string> SiblingRecords::note_new_folder(const platform::OpenFolder& folder,
                                                           std::string_view name) {
  base::Json record = base::Json::object();
  record["folder"] = folder.path().string();
  record["new_folder"] = name;
  return note_line(record);
}

std::optional<std::string> SiblingRecords::note_line(const base::Json& record) {
  if (!writes_) return std::nullopt;
  // A record only helps the next start after a crash of this process, so it does not wait for the disk.
  if (!reused_) {
    auto records = records_folder();
    if (!records) return std::nullopt;
    auto reused = std::make_shared<Reused>();
    reused->name = base::new_uuid_v4() + ".json";
    auto file = (*records)->create_new(reused->name, nullptr);
    if (!file) return std::nullopt;
    reused->file = std::move(*file);
    reused->folder = std::move(*records);
    reused_ = std::move(reused);
  }
  if (!reused_->add(base::to_compact(record) + "\n")) return std::nullopt;
  return reused_->name;
}

void SiblingRecords::drop(const std::string& record) {
  if (reused_ && record == reused_->name) reused_->take_away();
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
    // Whatever else is in the folder goes with the records.
    if (name.ends_with(".json"))
      read_record(**records, name, [&](const base::Json& record) { removed += remove_recorded(*writes_, record); });
    (void)(*records)->remove(name);
  }
  if (removed > 0)
    base::log_line("dovrik", fmt::format("Removed {} unfinished file(s) that a run which ended midway left behind.",
                                         removed));
  return removed;
}

}  // namespace dovrik::computer::files
