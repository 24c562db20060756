#include "computer/finder/place_push.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/finder/place_names.h"
#include "computer/finder/placeholders.h"
#include "computer/finder/workspace_calls.h"
#include "computer/member_files/upload.h"

namespace dovrik::computer::finder {
namespace fs = std::filesystem;
namespace {

using base::Json;

constexpr std::uint64_t kTicksTo1970 = 116'444'736'000'000'000;
constexpr std::uint64_t kSettleTicks = 15'000'000;
constexpr std::string_view kNotPaired = "not paired";
constexpr std::string_view kStopped = "its folder is no longer shown";

using Moves = std::vector<std::pair<std::string, std::string>>;

bool below(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::pair<std::string_view, std::string_view> split_last(std::string_view path) {
  auto slash = path.rfind('/');
  return {path.substr(0, slash), path.substr(slash + 1)};
}

bool success(std::uint16_t status) { return status >= 200 && status < 300; }

// One push of a place under its state lock.
class Push {
 public:
  Push(Places& places, Place& place, PlaceItems& disk, Snapshot snapshot)
      : places_(places), place_(place), cloud_(*places.cloud()), disk_(disk), items_(place.file.items),
        left_(place.file.left), snapshot_(std::move(snapshot)) {
    auto now = std::chrono::floor<std::chrono::seconds>(places.clock().wall_now());
    settle_limit_ = file_time(now) - kSettleTicks;
  }

  std::expected<bool, base::Refusal> run() {
    DOVRIK_TRY_DO(send_moves());
    DOVRIK_TRY_DO(new_folders());
    DOVRIK_TRY_DO(files());
    DOVRIK_TRY(gone, trash_gone());
    if (!*gone) return held_;
    std::erase_if(left_, [&](const auto& entry) { return !snapshot_.contains(entry.first); });
    return held_;
  }

 private:
  std::expected<PlaceAnswer, base::Refusal> call(std::string_view method, std::string_view what,
                                               const base::QueryPairs& query, const PlaceBody& body) {
    // A stopped place's folder may be half moved away: what it seems to lack is not gone.
    if (place_.stopping()) return std::unexpected(base::Refusal(kStopped));
    DOVRIK_TRY(answer, call_place_api(&places_, place_.id, method, what, query, body, place_.stop.get_token()));
    return std::move(*answer);
  }

  fs::path local(std::string_view path) const { return place_item_path(place_.folder, path); }
  void refuse(const std::string& path, const LocalEntry& entry) { left_[path] = {entry.size, entry.modified}; }

  Moves file_moves() const {
    std::map<std::string, std::string> path_of;
    for (const auto& [path, known] : items_)
      if (known.id) path_of[*known.id] = path;
    Moves out;
    for (const auto& [path, entry] : snapshot_) {
      if (entry.is_dir || entry.skip || items_.contains(path) || !entry.state.placeholder) continue;
      auto id = cloud_.identity(local(path));
      if (!id || id->empty() || !base::is_valid_utf8(*id)) continue;
      auto old = path_of.find(*id);
      if (old != path_of.end() && !snapshot_.contains(old->second)) out.emplace_back(old->second, path);
    }
    return out;
  }

  // The lowest pair of folders under which a file move keeps its path: a known folder gone from the disk and
  // a new one on it.
  Moves folder_moves(const Moves& files) const {
    Moves out;
    for (const auto& [old_path, new_path] : files) {
      std::string_view a = old_path, b = new_path;
      while (a.find('/') != std::string_view::npos && b.find('/') != std::string_view::npos) {
        auto [a_parent, a_name] = split_last(a);
        auto [b_parent, b_name] = split_last(b);
        if (a_name != b_name) break;
        a = a_parent;
        b = b_parent;
        auto known = items_.find(std::string(a));
        if (known == items_.end() || !known->second.folder || known->second.home) continue;
        if (snapshot_.contains(std::string(a)) || items_.contains(std::string(b))) continue;
        auto there = snapshot_.find(std::string(b));
        if (there == snapshot_.end() || !there->second.is_dir) continue;
        if (std::none_of(out.begin(), out.end(), [&](const auto& m) { return m.first == a; }))
          out.emplace_back(a, b);
        break;
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::expected<void, base::Refusal> send_moves() {
    Moves files = file_moves();
    for (const auto& [from, to] : folder_moves(files)) {
      if (items_.contains(to)) continue;
      DOVRIK_TRY(answer, call("POST", "move", {}, Json::object({{"path", from}, {"new_path", to}, {"folder", true}})));
      if (answer->status >= 300) {
        unmoved_.push_back(from);
        continue;
      }
      std::vector<std::string> moved;
      for (const auto& [path, known] : items_)
        if (path == from || below(path, from)) moved.push_back(path);
      for (const auto& path : moved) {
        auto node = items_.extract(path);
        items_.insert_or_assign(fmt::format("{}{}", to, path.substr(from.size())), std::move(node.mapped()));
      }
    }
    for (const auto& [from, to] : files) {
      if (!items_.contains(from) || items_.contains(to)) continue;
      DOVRIK_TRY(answer, call("POST", "move", {}, Json::object({{"path", from}, {"new_path", to}, {"folder", false}})));
      if (answer->status >= 300) {
        unmoved_.push_back(from);
        continue;
      }
      auto node = items_.extract(from);
      Known known = std::move(node.mapped());
      if (auto listed = read_listed(answer->body)) known = known_from_listed(*listed);
      items_.insert_or_assign(to, std::move(known));
    }
    return {};
  }

  std::expected<void, base::Refusal> new_folders() {
    for (const auto& [path, entry] : snapshot_) {
      if (!entry.is_dir || entry.skip || items_.contains(path) || left_.contains(path)) continue;
      DOVRIK_TRY(answer, call("POST", "folder", {}, Json::object({{"path", path}})));
      if (success(answer->status) || answer->status == 409) {
        Known folder;
        folder.folder = true;
        items_.insert_or_assign(path, folder);
      } else if (answer->status == 403 || answer->status == 422) {
        left_[path] = {0, 0};
      }
    }
    return {};
  }

  // Measured first: a file beyond the workspace's limit is never read.
  bool too_large(const std::string& path, const LocalEntry& entry) {
    if (entry.size <= member_files::kLargestUpload) return false;
    refuse(path, entry);
    places_.log(place_.name, fmt::format("{} is larger than the 100 MB a workspace takes.", path));
    return true;
  }

  // What one upload came to: the file unread, no name left to try, or the last name tried with its answer.
  struct Sent {
    bool unread = false;
    std::string name;
    std::optional<std::expected<PlaceAnswer, base::Refusal>> answer;
  };
  // An upload under way on a sender while the step goes on with the files after it.
  struct Upload {
    std::string path;
    LocalEntry entry;
    bool known = false;
    std::future<Sent> sent;
  };

  std::future<Sent> start(std::function<Sent()> send) {
    auto job = std::make_shared<std::packaged_task<Sent()>>(std::move(send));
    auto sent = job->get_future();
    if (!places_.senders().post([job] { (*job)(); })) (*job)();
    return sent;
  }

  // Uploads go out a few at once, so the server's answers overlap the reading of the files after them; each
  // answer is taken in path order, as if they had gone one by one. After a failure no upload starts, and those
  // already on their way are taken as they end: the server has them.
  std::expected<void, base::Refusal> files() {
    std::deque<Upload> on_way;
    std::uint64_t bytes_on_way = 0;
    std::optional<base::Refusal> failed;
    auto land = [&] {
      Upload upload = std::move(on_way.front());
      on_way.pop_front();
      bytes_on_way -= upload.entry.size;
      Sent sent;
      try {
        sent = upload.sent.get();
      } catch (...) {
        sent.answer = std::unexpected(base::Refusal("an upload could not be started"));
      }
      auto taken = upload.known ? changed_file(upload.path, upload.entry, std::move(sent))
                                : new_file(upload.path, upload.entry, std::move(sent));
      if (!taken && !failed) failed = std::move(taken.error());
    };
    for (const auto& [path, entry] : snapshot_) {
      if (failed) break;
      const auto& state = entry.state;
      if (entry.is_dir || (state.placeholder && (state.in_sync || holds_no_data(state)))) continue;
      if (entry.skip && !items_.contains(path)) continue;
      auto refused = left_.find(path);
      if (refused != left_.end() && refused->second == LeftPair{entry.size, entry.modified}) continue;
      if (entry.modified > settle_limit_) {
        held_ = true;
        continue;
      }
      bool known = items_.contains(path);
      if (known && !uploads_change(path)) continue;
      if (too_large(path, entry)) continue;
      while (!on_way.empty() && (on_way.size() >= kUploadsAtOnce || bytes_on_way + entry.size > kUploadBytesAtOnce))
        land();
      if (failed) break;
      on_way.push_back(Upload{path, entry, known, start(known ? send_change(path) : send_new(path))});
      bytes_on_way += entry.size;
    }
    while (!on_way.empty()) land();
    if (failed) return std::unexpected(std::move(*failed));
    return {};
  }

  // False when the item's change is not uploaded: a folder of the workspace, or content the server kept beside.
  bool uploads_change(const std::string& path) {
    Known& known = items_.at(path);
    if (known.folder) return false;
    if (known.stale) {
      if (mark_placeholder(cloud_, local(path), known, true)) known.stale = false;
      return false;
    }
    return true;
  }

  std::function<Sent()> send_change(const std::string& path) {
    base::QueryPairs query{{"path", path}, {"expected_bytes", items_.at(path).bytes.value_or("")},
                           {"file_browser", "true"}};
    return [this, path, query = std::move(query)]() -> Sent {
      auto bytes = disk_.read(path, member_files::kLargestUpload);
      if (!bytes) return Sent{true, path, std::nullopt};
      return Sent{false, path, call("PUT", "file", query, Bytes{std::move(*bytes)})};
    };
  }

  std::function<Sent()> send_new(const std::string& path) {
    return [this, path]() -> Sent {
      auto bytes = disk_.read(path, member_files::kLargestUpload);
      if (!bytes) return Sent{true, path, std::nullopt};
      Bytes body{std::move(*bytes)};
      Sent sent;
      for (int n = 1; n <= kNameTries; ++n) {
        std::string name = n == 1 ? path : numbered_name(path, n);
        // A name the folder holds is another file of the member's, whether or not the server has it yet.
        if (n > 1 && disk_.there(name)) continue;
        sent.name = std::move(name);
        sent.answer = call("POST", "file", {{"path", sent.name}}, body);
        if (*sent.answer && (*sent.answer)->status == 409 && n < kNameTries) continue;
        return sent;
      }
      sent.answer.reset();  // the names left are all taken in the folder
      return sent;
    };
  }

  std::expected<void, base::Refusal> changed_file(const std::string& path, const LocalEntry& entry, Sent sent) {
    if (sent.unread) {
      held_ = true;
      return {};
    }
    DOVRIK_TRY(answer, std::move(*sent.answer));
    Known& known = items_.at(path);
    auto status = answer->status;
    if (success(status)) {
      Known updated = known;
      if (const Json* item = base::member(answer->body, "item"))
        if (auto listed = read_listed(*item)) updated = known_from_listed(*listed);
      const Json* beside = base::member(answer->body, "beside");
      if (beside != nullptr && beside->is_boolean() && beside->get<bool>()) {
        // Kept beside the server's copy, the file becomes that copy. When it cannot give up its bytes now (an app
        // holds it open) it is marked as sent and still known as the copy it was made from: the pull replaces it
        // later, unless the member changes it first, and that change is then sent against the old copy again.
        if (!mark_placeholder(cloud_, local(path), updated, true)) {
          mark_placeholder(cloud_, local(path), known, false);
          updated = known;
        }
      } else {
        mark_placeholder(cloud_, local(path), updated, false);
      }
      items_.insert_or_assign(path, std::move(updated));
      left_.erase(path);
    } else if (status == 400 || status == 403 || status == 413 || status == 422) {
      refuse(path, entry);
    } else if (status == 404 || status == 410) {
      items_.erase(path);
    } else if (status == 401) {
      return std::unexpected(base::Refusal(kNotPaired));
    }
    return {};
  }

  std::expected<void, base::Refusal> new_file(const std::string& path, const LocalEntry& entry, Sent sent) {
    if (sent.unread) {
      held_ = true;
      return {};
    }
    if (!sent.answer) return {};
    DOVRIK_TRY(answer, std::move(*sent.answer));
    const std::string& name = sent.name;
    auto status = answer->status;
    if (status == 401) return std::unexpected(base::Refusal(kNotPaired));
    if (!success(status)) {
      refuse(path, entry);
      return {};
    }
    Known known;
    if (auto listed = read_listed(answer->body)) known = known_from_listed(*listed);
    fs::path at = local(path);
    if (name != path && disk_.move(path, name)) at = local(name);
    mark_placeholder(cloud_, at, known, false);
    items_.insert_or_assign(name, std::move(known));
    left_.erase(path);
    if (name != path) {
      // Stored under the new name this step: it is there, in step, and so neither gone nor changed.
      LocalEntry stored = entry;
      stored.state.placeholder = stored.state.in_sync = true;
      snapshot_.emplace(name, stored);
    }
    return {};
  }

  // The walk does not enter ignored or hidden folders, so what lies in one was not seen, not gone.
  bool in_unwalked_folder(std::string_view path) const {
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      auto folder = snapshot_.find(std::string(path.substr(0, slash)));
      if (folder != snapshot_.end() && folder->second.is_dir && folder->second.skip) return true;
    }
    return false;
  }

  // False when the things gone were held back.
  std::expected<bool, base::Refusal> trash_gone() {
    std::vector<std::pair<std::string, Known>> gone;
    // What the member moved is not gone, though the server would not move it, nor is a folder holding it; the
    // move is tried again.
    auto unmoved = [&](const std::string& path) {
      return std::any_of(unmoved_.begin(), unmoved_.end(), [&](const std::string& from) {
        return path == from || below(path, from) || below(from, path);
      });
    };
    for (const auto& [path, known] : items_)
      if (!snapshot_.contains(path) && !in_unwalked_folder(path) && !unmoved(path)) gone.emplace_back(path, known);
    std::size_t count = 0;
    for (const auto& [path, known] : gone)
      if (std::none_of(gone.begin(), gone.end(),
                       [&](const auto& g) { return g.second.folder && below(path, g.first); }))
        ++count;
    if (count > kMostGoneAtOnce) {
      places_.log(place_.name, fmt::format("{} things gone at once — held, not sent to dovrik's Trash", count));
      return false;
    }
    std::vector<std::string> trashed;
    for (const auto& [path, known] : gone) {
      if (std::any_of(trashed.begin(), trashed.end(), [&](const std::string& f) { return below(path, f); })) {
        items_.erase(path);
        continue;
      }
      if (known.home) {
        disk_.make_folders(path);
        continue;
      }
      DOVRIK_TRY(answer, call("POST", "trash", {}, Json::object({{"path", path}, {"folder", known.folder}})));
      if (answer->status < 300 || answer->status == 404 || answer->status == 410) {
        items_.erase(path);
        if (known.folder) trashed.push_back(path);
      }
    }
    return true;
  }

  Places& places_;
  Place& place_;
  platform::CloudFiles& cloud_;
  PlaceItems& disk_;
  std::map<std::string, Known>& items_;
  std::map<std::string, LeftPair>& left_;
  Snapshot snapshot_;
  std::vector<std::string> unmoved_;
  std::uint64_t settle_limit_ = 0;
  bool held_ = false;
};

}  // namespace

std::uint64_t file_time(std::chrono::system_clock::time_point at) {
  auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
      at.time_since_epoch());
  return static_cast<std::uint64_t>(ticks.count()) + kTicksTo1970;
}

std::string numbered_name(std::string_view path, int n) {
  auto slash = path.rfind('/');
  std::string_view prefix = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0)
    return fmt::format("{}{} {}.{}", prefix, name.substr(0, dot), n, name.substr(dot + 1));
  return fmt::format("{}{} {}", prefix, name, n);
}

std::expected<Snapshot, base::Refusal> walk_place(platform::CloudFiles& cloud, const PlaceItems& disk,
                                                  const fs::path& folder) {
  Snapshot out;
  std::vector<std::string> stack{std::string()};
  while (!stack.empty()) {
    std::string prefix = std::move(stack.back());
    stack.pop_back();
    auto error = disk.list(prefix, [&](std::string_view name, const platform::FileInfo& info) {
      std::string path = prefix.empty() ? std::string(name) : prefix + "/" + std::string(name);
      LocalEntry entry;
      entry.state = cloud.placeholder_state(place_item_path(folder, path));
      entry.is_dir = info.is_folder() && !info.link;
      if (info.is_file() && !info.link) entry.size = info.size;
      if (info.modified) entry.modified = file_time(*info.modified);
      entry.skip = is_ignored_name(name) || entry.state.hidden;
      if (entry.is_dir && !entry.skip) stack.push_back(path);
      out.insert_or_assign(path, entry);
      return true;
    });
    if (error)
      return std::unexpected(base::Refusal(
          fmt::format("{} could not be read ({})", (prefix.empty() ? folder : place_item_path(folder, prefix)).string(),
                      error.message())));
  }
  return out;
}

std::expected<bool, base::Refusal> push_place(Places& places, Place& place) {
  auto* cloud = places.cloud();
  if (cloud == nullptr) return std::unexpected(base::Refusal("its folder is not there"));
  DOVRIK_TRY(disk, PlaceItems::open(*cloud, place.folder));
  DOVRIK_TRY(snapshot, walk_place(*cloud, *disk, place.folder));
  std::lock_guard lock(place.state_mutex);
  return Push(places, place, *disk, std::move(*snapshot)).run();
}

}  // namespace dovrik::computer::finder
