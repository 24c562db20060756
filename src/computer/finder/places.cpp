/*
 * Keeps a table of running places in step with the list of wanted workspaces. sync_places first
 * takes down registered roots and running places that no longer fit the list, then starts those
 * not yet in the table; a start registers and connects the folder and gives it a sync and a watch
 * thread. table_mutex_ guards the table and the thread list, while each place has its own mutexes
 * for its wake flag and connection. Stopping a place only asks its threads to end; the destructor
 * joins them.
 */
#include "computer/finder/places.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"
#include "computer/code/run_captured.h"
#include "computer/finder/place_callbacks.h"
#include "computer/finder/place_names.h"
#include "computer/finder/place_threads.h"
#include "computer/finder/sync_roots.h"

namespace dovrik::computer::finder {
namespace fs = std::filesystem;
namespace {

using base::Json;

constexpr std::string_view kNoAccount = "this member's account could not be read";
constexpr std::string_view kNoService = "workspace folders cannot be shown on this computer";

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

// Only places in the table get here, so "enabled" is a constant true; find_place checks it in the
// lists it is given.
Json location_of(const Place& place) {
  Json out = Json::object();
  out["id"] = place.id;
  out["name"] = place.name;
  out["enabled"] = true;
  out["path"] = place.folder.string();
  out["left_out"] = place.left_out.load();
  return out;
}

// Compares the text of the paths only: "x/./y" equals "x/y", and neither folder has to exist.
bool same_folder(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

}  // namespace

void Place::wake_up() {
  {
    std::lock_guard lock(wake_mutex);
    wake = true;
  }
  // Notified after wake_mutex is released, since the waiting thread calls woken(), which takes the
  // same mutex.
  if (clock != nullptr) clock->notify();
}

bool Place::woken() {
  std::lock_guard lock(wake_mutex);
  return wake;
}

// Reads and clears in one step under the lock, so a wake that comes later, even in the middle of a
// cycle, stays set for the next one.
bool Place::take_wake() {
  std::lock_guard lock(wake_mutex);
  return std::exchange(wake, false);
}

Places::Places(fs::path data_folder, std::shared_ptr<Computer> computer)
    : data_folder_(std::move(data_folder)), computer_(std::move(computer)) {
  signal_ = [this](std::string_view workspace) { run_signal_program(*this, workspace); };
}

Places::~Places() {
  std::vector<base::OwnThread> threads;
  {
    std::lock_guard lock(table_mutex_);
    for (auto& [id, place] : table_) stop_place(place);
    table_.clear();
    // Taken out under the lock but joined after it: a thread waiting for table_mutex_, in find for
    // instance, could not end while this held it. Threads of places stopped earlier are still in
    // the list and are joined here too. They hold references to this object, so it must outlive
    // them.
    threads = std::move(threads_);
  }
  for (auto& thread : threads) thread.join();
}

fs::path Places::base_folder() const { return places_base_folder(computer_->home_folder()); }

void Places::log(std::string_view name, std::string_view what) const {
  if (log_) log_(name, what);
  else base::log_line("place", fmt::format("{}: {}", name, what));
}

void Places::signal_listing(std::string_view workspace) const {
  if (signal_) signal_(workspace);
}

// Out of the table already: ends its threads, its connection and its registration.
void Places::stop_place(const std::shared_ptr<Place>& place) {
  // The stop is requested before the wake, so that a sync thread woken by it sees the stop and
  // returns instead of running another cycle.
  place->stop.request_stop();
  place->wake_up();
  std::optional<platform::ConnectionKey> key;
  {
    std::lock_guard lock(place->connection_mutex);
    // Exchanged for nullopt, so a key is disconnected at most once, and the disconnect runs
    // without the lock.
    key = std::exchange(place->connection, std::nullopt);
  }
  // The registration outlives this call: sync_places removes it itself, and the destructor leaves
  // it for a later run to match against its list.
  if (auto* service = cloud(); service != nullptr && key) (void)service->disconnect_sync_root(*key);
}

// Called with table_mutex_ held, as it adds to threads_. The order matters: the folder must exist
// before it is registered, and be registered before it is connected. A failure that stops the
// start is logged and gives nullptr.
std::shared_ptr<Place> Places::start_place(const std::string& id, const std::string& name, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    log(name, ec.message());
    return nullptr;
  }
  auto* service = cloud();
  if (service == nullptr) {
    log(name, kNoService);
    return nullptr;
  }
  auto root_id = sync_root_id(*service, id);
  if (!root_id) {
    log(name, kNoAccount);
    return nullptr;
  }
  platform::SyncRoot root;
  root.id = *root_id;
  root.folder = folder;
  root.display_name = fmt::format("dovrik - {}", name);
  auto program = computer_->platform().programs ? computer_->platform().programs->own_executable() : std::nullopt;
  // The usual "program,index" form for an icon; just ",0" when the program's own path is not
  // known.
  root.icon = fmt::format("{},0", program ? program->string() : std::string());
  root.version = "0.14.41";
  if (auto registered = service->register_sync_root(root); !registered) {
    log(name, registered.error().sentence);
    return nullptr;
  }
  auto place = std::make_shared<Place>();
  place->id = id;
  place->name = name;
  place->folder = folder;
  place->clock = &clock();
  place->place_file = place_file_path(data_folder_, id);
  // Loaded before the connection is made, because callbacks for this place can come in as soon as
  // it stands.
  if (place->place_file) place->file = load_place_file(*place->place_file);
  auto key = service->connect_sync_root(folder, place_callbacks(*this, place));
  if (!key) {
    log(name, key.error().sentence);
    return nullptr;
  }
  {
    std::lock_guard lock(place->connection_mutex);
    place->connection = *key;
  }
  try {
    // The thread holds its own shared_ptr, so the place lives on after leaving the table until its
    // threads are done.
    threads_.emplace_back("dovrik-place", [this, place] { run_place(*this, place); });
  } catch (const std::system_error& e) {
    log(name, e.what());
    return nullptr;
  }
  try {
    threads_.emplace_back("dovrik-watch", [this, place] { watch_place(*this, place); });
  } catch (const std::system_error&) {
    // The place runs on its waits and the other wakes.
  }
  return place;
}

std::vector<Json> Places::sync_places(const Json& list) {
  std::vector<Wanted> wanted = wanted_places(list);
  fs::path base = base_folder();
  auto folder_of = [&](const Wanted& w) { return base / place_folder_name(w.name); };
  auto* service = cloud();
  auto synced = [&](const fs::path& file) { return service != nullptr && synced_placeholder(*service, file); };

  // Roots of earlier runs that are not wanted any more.
  if (service != nullptr) {
    for (const auto& root : list_sync_roots(*service)) {
      // A root is kept only if both its id and its folder fit. One whose workspace was renamed
      // between runs is removed here and started afresh in its new folder.
      bool matches = std::any_of(wanted.begin(), wanted.end(), [&](const Wanted& w) {
        return w.id == root.workspace && same_folder(folder_of(w), root.folder);
      });
      bool running = false;
      {
        std::lock_guard lock(table_mutex_);
        // Running places are left to the loop below, which stops them before their root is
        // removed.
        running = table_.contains(root.workspace);
      }
      if (running || matches) continue;
      unregister_sync_root(*service, root.workspace);
      clean_place(base, root.folder, synced, place_file_path(data_folder_, root.workspace));
    }
  }

  // Held to the end, through the starts as well, so other callers see the table before or after
  // the change and never halfway. That is why locations_locked is used for the result: locations()
  // would take the mutex again.
  std::lock_guard lock(table_mutex_);
  for (auto it = table_.begin(); it != table_.end();) {
    std::shared_ptr<Place> place = it->second;
    auto still = std::find_if(wanted.begin(), wanted.end(), [&](const Wanted& w) { return w.id == place->id; });
    if (still != wanted.end() && same_folder(folder_of(*still), place->folder)) {
      ++it;
      continue;
    }
    // erase gives the next element, and the copy in `place` keeps this one alive for the steps
    // below.
    it = table_.erase(it);
    stop_place(place);
    if (service != nullptr) unregister_sync_root(*service, place->id);
    std::error_code ec;
    bool moved = false;
    if (still != wanted.end()) {
      fs::path to = folder_of(*still);
      // symlink_status does not follow links, so even a link that leads nowhere counts as taken.
      // If "Alpha" is now "Beta" and Beta is free, the folder moves with its contents; if not, the
      // old one is cleaned and a new one started.
      if (!fs::exists(fs::symlink_status(to, ec))) {
        fs::rename(place->folder, to, ec);
        moved = !ec;
      }
    }
    if (!moved) clean_place(base, place->folder, synced, place->place_file);
  }
  for (const Wanted& w : wanted) {
    if (table_.contains(w.id)) continue;
    // A place that fails to start stays out of the table and the result, and is tried again at the
    // next call.
    if (auto place = start_place(w.id, w.name, folder_of(w))) table_.emplace(w.id, std::move(place));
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

// The caller holds table_mutex_. Sorted by name; equal names keep the table's order.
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

std::optional<Json> run_signal_program(const Places& places, std::string_view workspace) {
  const auto& programs = places.computer().platform().programs;
  if (!programs) return std::nullopt;
  return code::run_program(*programs, places.clock(), places.data_folder(), {"signal", std::string(workspace)},
                           std::nullopt);
}

// With a list this changes which places run; without one it only reports them.
std::vector<Json> place_locations(Places* places, const std::optional<Json>& wanted) {
  if (places == nullptr) return {};
  return wanted ? places->sync_places(*wanted) : places->locations();
}

std::optional<fs::path> find_place(const std::vector<Json>& locations, std::string_view id) {
  for (const Json& location : locations) {
    auto at = base::text_member(location, "id");
    const Json* enabled = base::member(location, "enabled");
    // Entries not enabled are passed over and the search goes on. The first enabled match decides,
    // even when its path is missing or empty.
    if (!at || *at != id || enabled == nullptr || !enabled->is_boolean() || !enabled->get<bool>()) continue;
    auto path = base::text_member(location, "path");
    if (path && !path->empty()) return fs::path(*path);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace dovrik::computer::finder
