#pragma once
// Whether a member's sign-off releases a held act now: it must name this very document and be new.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/json.h"
#include "platform/file_writes.h"

namespace dovrik::computer::signoffs {

// How many accepted ids the file in the data folder keeps, newest last.
inline constexpr std::size_t kKeptSignoffIds = 10'000;

// The ids of accepted sign-offs. Also kept in a file, so that a restart cannot replay one.
class UsedSignoffIds {
 public:
  // No file: kept for this run only.
  UsedSignoffIds() = default;
  UsedSignoffIds(std::filesystem::path file, std::shared_ptr<platform::FileWrites> writes);

  // Records `id` and answers true when it is not empty and was not used before.
  bool take(std::string_view id);
  bool used(std::string_view id) const;

 private:
  void load();
  void save() const;  // under mutex_

  std::filesystem::path file_;
  std::shared_ptr<platform::FileWrites> writes_;
  mutable std::mutex mutex_;
  std::unordered_set<std::string> ids_;
  std::deque<std::string> newest_;  // the ids the file keeps, oldest first
};

// True only when `signoff` is an object whose `hash` is the lower-case SHA-256 of `drawing`, whose `doc` is
// `doc_id`, and whose `id` is a new, non-empty text; the id is then recorded. Nothing is recorded otherwise.
bool accept_signoff(UsedSignoffIds& used, const base::Json* signoff, std::string_view drawing,
                    std::string_view doc_id);

// The document's text as the member sees and signs it: compact JSON, keys in the given order, UTF-8.
std::string draw_document(const base::Json& document);

}  // namespace dovrik::computer::signoffs
