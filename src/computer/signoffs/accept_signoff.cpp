/*
 * Checks that a member's sign-off matches one exact document and then spends its id, so the same
 * sign-off cannot release a second act. accept_signoff compares the hash and the doc first and
 * hands the id to UsedSignoffIds last. There a set answers whether an id was used, while a capped
 * deque holds what goes to the file. The constructor loads that file before the object is shared,
 * and take rewrites it under the mutex.
 */
#include "computer/signoffs/accept_signoff.h"

#include <fstream>
#include <sstream>

#include "base/digest.h"
#include "base/log.h"
#include "computer/files/replace_file.h"

namespace dovrik::computer::signoffs {

UsedSignoffIds::UsedSignoffIds(std::filesystem::path file, std::shared_ptr<platform::FileWrites> writes)
    : file_(std::move(file)), writes_(std::move(writes)) {
  if (!file_.empty()) load();
}

void UsedSignoffIds::load() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  auto read = base::parse_json_strict(bytes.str());
  if (!read || !read->is_array()) {
    base::log_line("dovrik", "The used sign-offs file does not read; it is written anew at the next sign-off.");
    return;
  }
  for (const auto& id : *read) {
    if (!id.is_string() || id.get_ref<const std::string&>().empty()) continue;
    // The set guards the deque: an id listed twice in the file is queued once, at its first place.
    if (ids_.insert(id.get<std::string>()).second) newest_.push_back(id.get<std::string>());
  }
  while (newest_.size() > kKeptSignoffIds) newest_.pop_front();
}

void UsedSignoffIds::save() const {
  base::Json list = base::Json::array();
  for (const auto& id : newest_) list.push_back(id);
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  // This run still refuses the id; only a restart could let it through again. Which sign-offs were given is the
  // member's own business, kept like the key files.
  if (files::replace_file(*writes_, file_, base::to_compact(list), files::Readers::owner_only))
    base::log_line("dovrik", "The used sign-offs could not be saved.");
}

bool UsedSignoffIds::take(std::string_view id) {
  if (id.empty()) return false;
  std::lock_guard lock(mutex_);
  // The insert is test and record in one step, so of two threads bringing the same id just one
  // gets true.
  if (!ids_.emplace(id).second) return false;
  if (!file_.empty()) {
    // Trimming touches the deque alone: with the 10,001st id the oldest leaves the file, yet ids_
    // still refuses it until a restart.
    newest_.emplace_back(id);
    while (newest_.size() > kKeptSignoffIds) newest_.pop_front();
    save();
  }
  return true;
}

bool UsedSignoffIds::used(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(std::string(id));
}

bool accept_signoff(UsedSignoffIds& used, const base::Json* signoff, std::string_view drawing,
                    std::string_view doc_id) {
  if (signoff == nullptr || !signoff->is_object()) return false;
  const base::Json* hash = base::member(*signoff, "hash");
  if (hash == nullptr || !hash->is_string() || hash->get_ref<const std::string&>() != base::sha256_hex(drawing))
    return false;
  const base::Json* doc = base::member(*signoff, "doc");
  if (doc == nullptr || !doc->is_string() || doc->get_ref<const std::string&>() != doc_id) return false;
  const base::Json* id = base::member(*signoff, "id");
  // Comes last because take records the id: a sign-off with a wrong hash or doc must not use it
  // up. A missing or non-text id becomes an empty view, which take refuses.
  return used.take(id != nullptr && id->is_string() ? id->get_ref<const std::string&>() : std::string_view());
}

std::string draw_document(const base::Json& document) { return base::to_compact(document); }

}  // namespace dovrik::computer::signoffs
