#pragma once
// ComputerSetUp: lays a hand (the Office add-in or the Figma plugin) with the pairing the act brings, registers it
// with its apps, and tells what was laid where.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "computer/road/act_row.h"
#include "platform/platform.h"
#include "computer/set_up/office_add_in.h"

namespace dovrik::computer::set_up {

// What one set-up reaches, made once per act.
struct SetUpPlaces {
  std::filesystem::path home;
  std::filesystem::path figma_folder;
  std::int64_t now = 0;  // whole seconds since 1970 by the wall clock
  plugins::OfficePlaces office;
};

// The set-up's places, then its answer; the application data folder that cannot be found refuses the act.
road::ActAnswer set_up_worker(const platform::Platform& platform, base::Clock& clock, std::mutex& plugin_files,
                              std::string_view hand, const base::Json& pair);

road::ActAnswer set_up_hand(std::string_view hand, const base::Json& pair, const SetUpPlaces& places,
                            const platform::Platform& platform, std::mutex& plugin_files);

}  // namespace dovrik::computer::set_up
