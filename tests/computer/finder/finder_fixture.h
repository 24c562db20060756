/*
 * Builds a finder setup that tests can step through by hand, with temporary folders, a fake clock
 * and a pairing that points at the fake server.
 */
#pragma once
// A paired Computer on a private home, the fake server behind its pairing, and the workspace folders' state.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/runtime.h"
#include "computer/computer.h"
#include "computer/finder/finder.h"
#include "computer/finder/places.h"
#include "computer/frame/frame_registry.h"
#include "support/fake_server.h"
#include "support/temp_home.h"

namespace dovrik::computer::finder {

class FinderTest : public ::testing::Test {
 protected:
  FinderTest() {
    // The order matters, since Places takes the computer and FinderState takes the places.
    computer = std::make_shared<Computer>(home.settings_file(), paired_config(), home.platform, clock);
    places = std::make_shared<Places>(home.data_folder(), computer);
    state = std::make_shared<FinderState>(clock, places);
  }
  // This body runs before any member is destroyed, so the runtime shuts down while the clock it
  // was given still exists.
  ~FinderTest() override { runtime.shutdown(); }

  Config paired_config() const {
    Config config;
    config.pairing = Pairing{"dk_test", server.base(), "ana"};
    return config;
  }
  void unpair() {
    computer->change_settings([](Config& c) { c.pairing.reset(); });
  }
  std::filesystem::path at(const std::string& relative) const { return home.path() / relative; }

  testing::FakeServer server;
  testing::TempHome home;
  base::FakeClock clock;
  base::Runtime runtime{clock};
  frame::FrameRegistry frames{clock};
  std::shared_ptr<Computer> computer;
  std::shared_ptr<Places> places;
  std::shared_ptr<FinderState> state;
};

}  // namespace dovrik::computer::finder
