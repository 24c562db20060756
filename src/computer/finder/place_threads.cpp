#include "computer/finder/place_threads.h"

#include "computer/finder/place_pull.h"
#include "computer/finder/place_push.h"

namespace dovrik::computer::finder {

bool run_cycle(Places& places, Place& place) {
  bool again = false;
  if (auto pushed = push_place(places, place)) again = *pushed;
  else places.log(place.name, pushed.error().sentence);
  if (auto pulled = pull_place(places, place); !pulled) places.log(place.name, pulled.error().sentence);
  {
    std::lock_guard lock(place.state_mutex);
    // A file that cannot be written stays as it was; the one in memory is written again next cycle.
    if (place.place_file && places.computer().platform().writes)
      save_place_file(*places.computer().platform().writes, *place.place_file, place.file);
  }
  return again;
}

void run_place(Places& places, std::shared_ptr<Place> place) {
  base::Clock& clock = places.clock();
  auto stop = place->stop.get_token();
  while (!place->stopping()) {
    clock.wait_for(kPlaceWait, [&] { return place->woken(); }, stop);
    place->take_wake();
    if (place->stopping()) return;
    // Wakes that come while it settles are kept and lead to one more cycle.
    clock.wait_for(kSettleTime, [] { return false; }, stop);
    if (place->stopping()) return;
    bool again = run_cycle(places, *place);
    ++place->cycles;
    if (again) place->wake_up();
    clock.notify();
  }
}

void watch_place(Places& places, std::shared_ptr<Place> place) {
  auto* service = places.cloud();
  if (service == nullptr) return;
  auto watch = service->watch(place->folder);
  if (!watch) return;
  auto stop = place->stop.get_token();
  while ((*watch)->wait(stop)) place->wake_up();
}

}  // namespace dovrik::computer::finder
