#pragma once
// The real poll loop against the fake server, on a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/runtime.h"
#include "computer/computer.h"
#include "computer/executor/poll_loop.h"
#include "computer/settings_changes.h"
#include "support/act_through_server.h"
#include "support/fake_server.h"
#include "support/temp_home.h"
#include "startup/services.h"

namespace dovrik::computer::executor {

inline constexpr const char* kPollPath = "/api/executor/acts";

class LoopTest : public ::testing::Test {
 protected:
  // Members end in reverse order: the server first (its held polls answer), then the runtime.
  testing::TempHome home;
  base::FakeClock clock;
  std::shared_ptr<Computer> computer = open_computer(home.platform, clock);
  // What the loop is given at start; a test fills in the neighbours it needs first.
  Services services = startup::make_services(*computer);
  base::Runtime runtime{clock};
  testing::FakeServer server;
  testing::ActSender sender{server};

  // Starts from a quiet signal, so the first wait between polls lasts as long as it should.
  void start() {
    computer->settings_changed().try_take();
    spawn_poll_acts(runtime, computer, "0.14.41", std::make_shared<const Services>(services));
  }
  void pair(const std::string& token = "tok-1") { set_pairing(*computer, token, server.base(), "user-1"); }

  std::vector<testing::RecordedRequest> polls() const { return server.requests_to("GET", kPollPath); }
  bool await_polls(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return server.await_requests("GET", kPollPath, n, limit);
  }
  // Waits until the loop rests in a wait of `length` begun at the clock's present time, then moves
  // the clock on by `by` (the whole wait when not given).
  void step(base::Clock::Duration length, std::optional<base::Clock::Duration> by = std::nullopt) {
    // The same bound as `eventually`: on a loaded machine an act can take seconds to reach its wait.
    ASSERT_TRUE(clock.await_deadline(clock.now() + length, std::chrono::seconds(30))) << "no wait of that length";
    clock.advance(by.value_or(length));
  }
  // A moment of real time for work that is not expected to happen.
  static void moment() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }
  // Waits only as long as the work takes; the bound is for a loaded machine (a 50 MiB answer under full load).
  template <class Pred>
  static bool eventually(Pred pred) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }

  // Hands out one act in a poll answer and gives the result posted back for it.
  base::Json perform(const std::string& name, const base::Json& arguments,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return sender.perform(name, arguments, limit);
  }
  // As `perform`, for an act whose own waits go through the clock: the clock moves on a step before each short
  // look for the answer, at most 1500 steps.
  base::Json perform_stepping(const std::string& name, const base::Json& arguments,
                              base::Clock::Duration step = std::chrono::milliseconds(100)) {
    return sender.perform_stepping(testing::act_of(name, arguments), 1500, [&] { clock.advance(step); });
  }
  // The call id the next act handed out will carry.
  std::string next_call() const { return sender.next_call(); }

  std::string machine() const { return computer->config_snapshot().machine; }
  std::string first_query(const std::string& rest) const {
    return "enabled=false&machine=" + machine() + "&name=Test+PC&platform=windows" + rest;
  }
  static testing::Reply answer(const std::string& body) { return testing::reply(200, body); }
};

}  // namespace dovrik::computer::executor
