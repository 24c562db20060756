#include "computer/finder/places.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"
#include "computer/finder/place_names.h"

namespace dovrik::computer::finder {
namespace fs = std::filesystem;
namespace {

using base::Json;

struct Wanted {
  std::string id;
  std::string name;
};

// Objects with a text id, first occurrence of each id, in the list's order.
std::vector<Wanted> wanted_places(const Json& list) {
  std::vector<Wanted> out;
  if (!list.is_array()) return out;
  for (const Json& entry : list) {
    auto id = base::text_member(entry, "id");
    if (!id) continue;
    if (std::any_of(out.begin(), out.end(), [&](const Wanted& w) { return w.id == *id; })) continue;
    out.push_back({*id, base::text_member(entry, "name").value_or("workspace")});
  }
  return out;
}

Json location_of(const Place& place) {
  Json out = Json::object();
  out["id"] = place.id;
  out["name"] = place.name;
  out["enabled"] = true;
  out["path"] = place.folder.string();
  out["left_out"] = place.left_out.load();
  return out;
}

void place_log(std::string_view name, std::string_view what) {
  base::log_line("place", fmt::format("{}: {}", name, what));
}

}  // namespace

void Place::wake_up() {
  {
    std::lock_guard lock(wake_mutex);
    wake = true;
  }
  wake_cv.notify_all();
}

Places::Places(fs::path data_folder, std::shared_ptr<Computer> computer)
    : data_folder_(std::move(data_folder)), computer_(std::move(computer)) {}

fs::path Places::base_folder() const { return places_base_folder(computer_->home_folder()); }

std::vector<Json> Places::sync_places(const Json& list) {
  std::vector<Wanted> wanted = wanted_places(list);
  fs::path base = base_folder();
  auto folder_of = [&](const Wanted& w) { return base / place_folder_name(w.name); };

  std::lock_guard lock(table_mutex_);
  for (auto it = table_.begin(); it != table_.end();) {
    const Place& place = *it->second;
    auto still = std::find_if(wanted.begin(), wanted.end(), [&](const Wanted& w) { return w.id == place.id; });
    if (still != wanted.end() && folder_of(*still) == place.folder) {
      ++it;
      continue;
    }
    std::error_code ec;
    bool moved = false;
    if (still != wanted.end()) {
      fs::path to = folder_of(*still);
      if (!fs::exists(fs::symlink_status(to, ec))) {
        fs::rename(place.folder, to, ec);
        moved = !ec;
      }
    }
    if (!moved) clean_place_folder(base, place.folder);
    it = table_.erase(it);
  }
  for (const Wanted& w : wanted) {
    if (table_.contains(w.id)) continue;
    auto place = std::make_shared<Place>();
    place->id = w.id;
    place->name = w.name;
    place->folder = folder_of(w);
    std::error_code ec;
    fs::create_directories(place->folder, ec);
    if (ec) {
      place_log(w.name, ec.message());
      continue;
    }
    place->place_file = place_file_path(data_folder_, w.id);
    if (place->place_file) place->file = load_place_file(*place->place_file);
    table_.emplace(w.id, std::move(place));
  }
  return locations_locked();
}

std::vector<Json> Places::locations() const {
  std::lock_guard lock(table_mutex_);
  return locations_locked();
}

std::shared_ptr<Place> Places::find(std::string_view id) const {
  std::lock_guard lock(table_mutex_);
  auto it = table_.find(id);
  return it == table_.end() ? nullptr : it->second;
}

std::vector<Json> Places::locations_locked() const {
  std::vector<Json> out;
  for (const auto& [id, place] : table_) out.push_back(location_of(*place));
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    auto an = base::text_member(a, "name");
    auto bn = base::text_member(b, "name");
    if (!an || !bn) return !an && bn;
    return *an < *bn;
  });
  return out;
}

std::vector<Json> place_locations(Places* places, const std::optional<Json>& wanted) {
  if (places == nullptr) return {};
  return wanted ? places->sync_places(*wanted) : places->locations();
}

std::optional<fs::path> find_place(const std::vector<Json>& locations, std::string_view id) {
  for (const Json& location : locations) {
    auto at = base::text_member(location, "id");
    const Json* enabled = base::member(location, "enabled");
    if (!at || *at != id || enabled == nullptr || !enabled->is_boolean() || !enabled->get<bool>()) continue;
    auto path = base::text_member(location, "path");
    if (path && !path->empty()) return fs::path(*path);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace dovrik::computer::finder
