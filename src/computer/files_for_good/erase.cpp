#include "computer/files_for_good/erase.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/text.h"
#include "base/try.h"
#include "computer/road/ledger.h"
#include "computer/computer.h"
#include "computer/files_for_good/held_answer.h"
#include "computer/files_for_good/trash_item.h"
#include "computer/files_for_good/trashed_records.h"
#include "computer/services.h"
#include "computer/signoffs/accept_signoff.h"

namespace dovrik::computer::files_for_good {
namespace {

namespace fs = std::filesystem;
using base::Json;
using platform::FileInfo;
using platform::OpenFolder;

// What stands for one counted item: "<size>:<last write in ms since 1970>".
std::string file_text(const FileInfo& info) {
  std::int64_t ms = 0;
  if (info.modified) {
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(info.modified->time_since_epoch()).count();
    if (ms < 0) ms = 0;
  }
  return fmt::format("{}:{}", info.size, ms);
}

// A link counts as one item of its own; only a real folder is walked.
bool counts_as_file(const FileInfo& info) { return info.link || !info.is_folder(); }

// The compact JSON object of the pairs, keys in byte order, streamed through SHA-256.
std::string fingerprint_of(std::vector<std::pair<std::string, std::string>>& pairs) {
  std::sort(pairs.begin(), pairs.end());
  base::Sha256 digest;
  digest.update("{");
  bool first = true;
  for (const auto& [path, text] : pairs) {
    if (!first) digest.update(",");
    first = false;
    digest.update(base::to_compact(Json(path)));
    digest.update(":\"");
    digest.update(text);  // digits and a colon: nothing to escape
    digest.update("\"");
  }
  digest.update("}");
  return digest.hex();
}

// Removes everything inside `folder`, links as links; stops at the first failure.
std::error_code remove_contents(OpenFolder& folder) {
  std::vector<std::pair<std::string, bool>> entries;  // name, a real folder
  std::error_code listed = folder.list([&](std::string_view name, const FileInfo& info) {
    entries.emplace_back(std::string(name), !counts_as_file(info));
    return true;
  });
  if (listed) return listed;
  for (const auto& [name, is_folder] : entries) {
    if (is_folder) {
      // Opened beneath this folder, so a link put in its place meanwhile is refused, never followed.
      auto inner = folder.open_folder(name);
      if (!inner) return inner.error();
      if (std::error_code error = remove_contents(**inner)) return error;
    }
    if (std::error_code error = folder.remove(name)) return error;
  }
  return {};
}

struct EraseTarget {
  fs::path path;
  bool from_recycle_bin = false;
};

// Only a path with nothing there may stand for an item this system moved to the Recycle Bin; every other
// refusal stays the act's refusal.
bool nothing_there(const road::Refusal& refusal) {
  std::string sentence = refusal.sentence;
  return sentence.starts_with("Nothing was done: nothing is at ") || sentence.ends_with(" does not exist.");
}

std::expected<EraseTarget, road::Refusal> erase_target(const Computer& computer, std::mutex& records_lock,
                                                       const std::vector<std::string>& folders,
                                                       std::string_view path_text, std::string_view shown) {
  auto full = refusal_for_path(computer, folders, path_text);
  if (full) return EraseTarget{std::move(*full), false};
  if (nothing_there(full.error())) {
    std::lock_guard lock(records_lock);
    if (auto in_bin = find_trashed_record(computer, shown)) {
      if (!came_from_elsewhere(computer, *in_bin, shown)) return EraseTarget{std::move(*in_bin), true};
      // The bin gave the pair's name to an item of another place: the pair stands for nothing any more.
      forget_trashed_record(computer, shown);
    }
  }
  return std::unexpected(full.error());
}

std::string could_not(std::string_view what, std::error_code error) {
  return fmt::format("Could not {} it: {}", what, error.message());
}

}  // namespace

EraseMeasure measure_for_erase(base::Clock& clock, const FileInfo& info, const OpenFolder* folder,
                               const MeasureBounds& bounds) {
  EraseMeasure m;
  if (counts_as_file(info)) {
    m.kind = info.link ? "link" : "file";
    m.files = 1;
    m.bytes = info.size;
    m.fingerprint = base::sha256_hex(file_text(info));
    return m;
  }
  m.kind = "folder";
  std::vector<std::pair<std::string, std::string>> counted;  // full path as text, file text
  // Breadth first; each folder is opened beneath the target, so no link leads the walk out of it.
  std::deque<fs::path> queue;
  if (folder != nullptr) queue.emplace_back();
  const auto started = clock.now();
  while (!queue.empty() && !m.cut_short) {
    fs::path relative = std::move(queue.front());
    queue.pop_front();
    std::unique_ptr<OpenFolder> opened;
    const OpenFolder* at = folder;
    if (!relative.empty()) {
      auto inner = folder->open_folder(relative);
      if (!inner) continue;  // a folder that cannot be read is passed over
      opened = std::move(*inner);
      at = opened.get();
    }
    at->list([&](std::string_view name, const FileInfo& entry) {
      if (m.files >= bounds.files || clock.now() - started > bounds.time) {
        m.cut_short = true;
        return false;
      }
      if (counts_as_file(entry)) {
        ++m.files;
        m.bytes += entry.size;
        counted.emplace_back(base::utf8_lossy((at->path() / name).native()), file_text(entry));
      } else {
        queue.push_back(relative / name);
      }
      return true;
    });
  }
  m.fingerprint = fingerprint_of(counted);
  return m;
}

std::string size_text(std::uint64_t bytes) {
  double megabytes = static_cast<double>(bytes) / 1'000'000.0;
  if (megabytes >= 1000.0) return fmt::format("{:.1f} GB", megabytes / 1000.0);
  return fmt::format("{} MB", static_cast<std::uint64_t>(std::ceil(megabytes)));
}

std::string draw_erase(const EraseMeasure& measure, std::string_view name, std::string_view shown) {
  Json press = Json::object();
  press["kind"] = "file";
  press["label"] = fmt::format("Delete {} for good", name);
  Json doc = Json::object();
  doc["class"] = Json::array({"erases"});
  doc["files"] = measure.cut_short ? fmt::format("more than {}", measure.files) : std::to_string(measure.files);
  doc["kind"] = measure.kind;
  doc["press"] = std::move(press);
  doc["site"] = name;
  doc["size"] = size_text(measure.bytes);
  doc["where"] = shown;
  return signoffs::draw_document(doc);
}

std::string erase_doc_id(const EraseMeasure& measure) {
  return fmt::format("{}:{}", measure.files, measure.fingerprint.substr(0, 32));
}

std::expected<Json, road::Refusal> erase_for_good(Computer& computer, const Services& services, const Json& arguments,
                                                  const Json* signoff, const std::vector<std::string>& folders,
                                                  std::string_view path_text) {
  const std::string shown = computer.display_path(base::trimmed_path_text(path_text));
  const std::string name = base::utf8_lossy(fs::path(shown).filename().native());

  DOVRIK_TRY(target, erase_target(computer, *services.trashed_records_lock, folders, path_text, shown));

  // The item is read, measured and removed through its folder held open, so what is deleted is what was
  // measured and no link on the way is followed.
  fs::path parent_path = target->path.parent_path();
  if (auto canonical = computer.platform().files->canonical(parent_path)) parent_path = *canonical;
  const std::string leaf = target->path.filename().native();
  auto parent = computer.platform().writes->open_folder(parent_path);
  if (!parent) return std::unexpected(base::Refusal(could_not("read", parent.error())));
  auto info = (*parent)->entry_info(leaf);
  if (!info) return std::unexpected(base::Refusal(could_not("read", info.error())));

  std::unique_ptr<OpenFolder> folder;
  if (!counts_as_file(*info)) {
    auto opened = (*parent)->open_folder(leaf);
    if (!opened) return std::unexpected(base::Refusal(could_not("read", opened.error())));
    folder = std::move(*opened);
  }
  const EraseMeasure measure = measure_for_erase(computer.clock(), *info, folder.get());
  const std::string drawing = draw_erase(measure, name, shown);
  const std::string doc_id = erase_doc_id(measure);

  if (!unapproved_classes({"erases"}, arguments).empty() &&
      !signoffs::accept_signoff(*services.used_signoffs, signoff, drawing, doc_id))
    return held_answer({"erases"}, drawing, doc_id,
                       fmt::format("Deleting {} for good waits for the member's approval; nothing was changed.", name),
                       "erase", name);

  std::error_code removed;
  if (folder) removed = remove_contents(*folder);
  if (!removed) removed = (*parent)->remove(leaf);
  if (removed) return std::unexpected(base::Refusal(could_not("delete", removed)));

  road::forget_seen(computer, target->path.native());
  if (target->from_recycle_bin) {
    std::lock_guard lock(*services.trashed_records_lock);
    forget_trashed_record(computer, shown);
    // The bin's own record of an item that is gone would list a ghost in the member's Recycle Bin.
    computer.platform().recycle_bin->drop_recycle_info(target->path);
  }

  Json answer = road::done_answer(
      fmt::format("Deleted {} for good ({} files, {}).", name, measure.files, size_text(measure.bytes)),
      road::act_record("erased", name, true));
  Json witness = road::change_record(computer.display_path(target->path.native()), nullptr, nullptr);
  witness["gone"] = true;
  road::set_witness(answer, Json::array({std::move(witness)}));
  return answer;
}

}  // namespace dovrik::computer::files_for_good
