#pragma once
// The two threads of a place: the sync thread runs a cycle (push, pull, save) whenever it is woken or 30 s
// pass, and the watch thread wakes it when something changes in the folder.
#include <chrono>
#include <memory>

#include "computer/finder/places.h"

namespace dovrik::computer::finder {

inline constexpr std::chrono::seconds kPlaceWait{30};
// Lets a program that is still writing finish before its file is looked at.
inline constexpr std::chrono::milliseconds kSettleTime{1500};

// One cycle: the push, the pull and the place file saved whatever they did. True when another is due at once.
bool run_cycle(Places& places, Place& place);
// Cycles until the place stops.
void run_place(Places& places, std::shared_ptr<Place> place);
// Wakes the place at every change below its folder, until it stops or the watch cannot go on.
void watch_place(Places& places, std::shared_ptr<Place> place);

}  // namespace dovrik::computer::finder
