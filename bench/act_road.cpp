// The road of trivial acts: a poll answer with N acts in, N answers posted to the fake server out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/clock.h"
#include "base/runtime.h"
#include "computer/computer.h"
#include "computer/executor/act_performer.h"
#include "computer/executor/poll_loop.h"
#include "computer/server/requests.h"
#include "computer/settings_changes.h"
#include "support/fake_server.h"
#include "support/temp_home.h"
#include "computer/services.h"
#include "startup/services.h"

namespace {

using namespace dovrik;
using Steady = std::chrono::steady_clock;

struct Bench {
  testing::TempHome home;
  base::RealClock clock;
  std::shared_ptr<computer::Computer> computer = computer::open_computer(home.platform, clock);
  base::Runtime runtime{clock};
  testing::FakeServer server{true};

  Bench() {
    computer::switch_on(*computer, home.path().string());
    computer::set_pairing(*computer, "tok", server.base(), "user");
    computer::executor::spawn_poll_acts(runtime, computer, "0.14.41",
                                        std::make_shared<computer::Services>(startup::make_services(*computer)));
    server.await_held_polls(1);
  }
  // Ends the loop first, so its kept connections close before the server waits for them.
  ~Bench() { runtime.shutdown(); }
};

// Threads of this process now.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Acts per second and the median time from the poll answer to each act's answer at the server.
void BM_ActRoad(benchmark::State& state) {
  Bench b;
  const int n = static_cast<int>(state.range(0));
  std::vector<double> latencies;
  std::size_t answered = 0;
  int round = 0;
  for (auto _ : state) {
    std::string prefix = "/api/executor/acts/r" + std::to_string(round++) + "-";
    base::Json acts = base::Json::array();
    for (int i = 0; i < n; ++i)
      acts.push_back({{"call_id", prefix.substr(19) + std::to_string(i)}, {"nonce", "n"}, {"name", "Bogus"}});
    Steady::time_point sent = Steady::now();
    b.server.queue_poll(testing::reply(200, base::to_compact(base::Json{{"acts", acts}})));
    if (!b.server.await_requests("POST", prefix, static_cast<std::size_t>(n), std::chrono::seconds(30))) {
      state.SkipWithError("not every act was answered");
      break;
    }
    state.PauseTiming();
    for (const auto& r : b.server.requests_to("POST", prefix))
      latencies.push_back(std::chrono::duration<double, std::micro>(r.at - sent).count());
    answered += static_cast<std::size_t>(n);
    b.server.await_held_polls(1);
    b.server.forget_requests();  // the waits of the next round scan its own requests alone
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(answered));
  if (!latencies.empty()) {
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    state.counters["median_latency_us"] = latencies[latencies.size() / 2];
  }
  if (n >= 1000) {
    // The pools retire idle threads: after a burst the count goes back to what an idle program has.
    std::this_thread::sleep_for(std::chrono::seconds(11));
    state.counters["threads_after_idle"] = static_cast<double>(thread_count());
  }
}
BENCHMARK(BM_ActRoad)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The anchor of BM_ActRoad/1: the same two legs over kept connections with nothing between them. A task
// holds a poll open; when the poll answers, it posts {nonce, result} at the first act's path at once.
struct KeepAlive {
  base::RealClock clock;
  base::Runtime runtime{clock};
  testing::FakeServer server{true};
  computer::server::Client client{computer::server::kClientTimeout, runtime.stop_token(),
                                  std::make_shared<base::HttpConnections>()};
  computer::server::ServerAccess access{server.base(), "tok"};

  KeepAlive() {
    runtime.spawn([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        computer::server::ServerCall poll;
        poll.path = "/api/executor/acts";
        poll.version = "0.14.41";
        poll.body_cap = computer::server::kPollBodyCap;
        auto polled = computer::server::send_call(client, access, poll);
        if (!polled) continue;
        auto answer = computer::server::take_poll_body(*polled);
        for (const auto& act : answer.acts) {
          computer::server::ServerCall reply;
          reply.method = "POST";
          reply.path = computer::server::act_path(act.call_id);
          reply.version = "0.14.41";
          reply.json = computer::executor::act_reply(act, base::Json::object());
          reply.body_cap = computer::server::kRefusalBodyCap;
          (void)computer::server::send_call(client, access, reply);
        }
      }
    });
    server.await_held_polls(1);
  }
  // Ends the task first, so its kept connections close before the server waits for them.
  ~KeepAlive() { runtime.shutdown(); }
};

// Microseconds from queueing one act "Bogus" as the poll answer to its answer at `server`; negative when none came.
double one_act(testing::FakeServer& server, const std::string& call_id) {
  base::Json acts = base::Json::array({{{"call_id", call_id}, {"nonce", "n"}, {"name", "Bogus"}}});
  Steady::time_point sent = Steady::now();
  server.queue_poll(testing::reply(200, base::to_compact(base::Json{{"acts", acts}})));
  const std::string path = "/api/executor/acts/" + call_id;
  if (!server.await_requests("POST", path, 1, std::chrono::seconds(30))) return -1;
  double us = std::chrono::duration<double, std::micro>(server.requests_to("POST", path).front().at - sent).count();
  server.await_held_polls(1);
  server.forget_requests();
  return us;
}

double median_of(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void BM_KeepAliveRoundTrip(benchmark::State& state) {
  KeepAlive anchor;
  std::vector<double> latencies;
  int round = 0;
  for (auto _ : state) {
    double us = one_act(anchor.server, "k" + std::to_string(round++));
    if (us < 0) {
      state.SkipWithError("the act was not answered");
      break;
    }
    latencies.push_back(us);
  }
  if (!latencies.empty()) state.counters["median_latency_us"] = median_of(latencies);
}
BENCHMARK(BM_KeepAliveRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);

// A trivial act through the program's road and the anchor's two legs in turn, so both meet the same load of the
// machine: the medians of each and the median of the pairs' ratios.
void BM_ActRoadBesideKeepAlive(benchmark::State& state) {
  Bench road;
  KeepAlive anchor;
  std::vector<double> ours, theirs, ratios;
  int round = 0;
  for (auto _ : state) {
    const std::string id = std::to_string(round++);
    double program = one_act(road.server, "p" + id);
    double plain = one_act(anchor.server, "k" + id);
    if (program < 0 || plain < 0) {
      state.SkipWithError("an act was not answered");
      break;
    }
    ours.push_back(program);
    theirs.push_back(plain);
    ratios.push_back(program / plain);
  }
  if (ratios.empty()) return;
  state.counters["ours_us"] = median_of(ours);
  state.counters["get_post_us"] = median_of(theirs);
  state.counters["ratio"] = median_of(ratios);
}
BENCHMARK(BM_ActRoadBesideKeepAlive)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The executor's own work for one act, without the network: route, run the act runner on a blocking
// worker, finish the answer and write the reply's body.
void BM_ActWork(benchmark::State& state) {
  testing::TempHome home;
  base::RealClock clock;
  auto computer = computer::open_computer(home.platform, clock);
  computer::switch_on(*computer, home.path().string());
  base::Runtime runtime(clock);
  computer::executor::ActInputs inputs{&runtime, computer, {{}, {"http://127.0.0.1:9", "tok"}, "0.14.41"},
                                       std::make_shared<computer::Services>(startup::make_services(*computer))};
  computer::road::Act act =
      base::Json::parse(R"({"call_id":"c-1","nonce":"n","name":"ComputerFiles","arguments":{"path":"~"}})");
  for (auto _ : state) {
    base::Json answer = computer::executor::finish_answer(*computer, computer::executor::perform_act(inputs, act));
    benchmark::DoNotOptimize(base::to_compact(computer::executor::act_reply(act, std::move(answer))));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ActWork)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
