// Relaying small JSON-RPC requests to a tool server on 127.0.0.1, beside the same request sent directly
// with libcurl (a new connection each time, as the relay makes one client per act).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <thread>

#include "base/clock.h"
#include "base/http.h"
#include "computer/relay/relay.h"

#include "paired_ratio.h"

namespace {

using namespace dovrik;

// The constructor returns only once the server is running, so no timed request meets a closed
// port. The listening thread holds this, so the object must stay where it was built until the
// destructor has joined it.
struct ToolServer {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  ToolServer() {
    server.Post("/mcp", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})", "application/json");
    });
    // Binding happens before the thread starts, so port is set before url() can be called.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ToolServer() {
    // The order matters: listen_after_bind returns only after stop, so joining first would wait
    // forever.
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/mcp"; }
};

constexpr const char* kRequest = R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})";

void Relay1000(benchmark::State& state) {
  ToolServer tools;
  base::RealClock clock;
  // The request is read once, outside the timed loop, so the figure covers the exchanges alone.
  auto request = computer::relay::relay_request(base::Json{
      {"url", tools.url()}, {"method", "POST"}, {"headers", {{"content-type", "application/json"}}}, {"body", kRequest}});
  bench::PairSide side(state, "relay", bench::PairSide::Is::ours);
  for (auto _ : state)
    for (int i = 0; i < 1000; ++i) {
      // One iteration is 1,000 exchanges in a row, so its milliseconds read as microseconds per
      // request: 250 ms means 250 µs each.
      base::Json answer = computer::relay::relay_exchange(*request, clock);
      if (answer["status"] != 200) state.SkipWithError("not relayed");
    }
}
BENCHMARK(Relay1000)->Unit(benchmark::kMillisecond)->Iterations(3);

void DirectCurl1000(benchmark::State& state) {
  ToolServer tools;
  bench::PairSide side(state, "relay", bench::PairSide::Is::anchor);
  for (auto _ : state)
    for (int i = 0; i < 1000; ++i) {
      // The request is filled in anew for each send, so this small cost is part of the direct
      // figure.
      base::HttpRequest http;
      http.method = "POST";
      http.url = tools.url();
      http.content_type = "application/json";
      http.body = kRequest;
      auto response = base::http_send(http);
      if (!response || response->status != 200) state.SkipWithError("not sent");
    }
}
BENCHMARK(DirectCurl1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
