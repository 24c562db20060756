// One access decision per page call: the page address is parsed, one map lookup, at most four grants.
#include <benchmark/benchmark.h>

#include "context/app_context.h"
#include "context/site.h"
#include "support/fake_program_icon.h"

namespace {

dovrik::testing::FakeProgramIcon icon() {
  dovrik::testing::FakeProgramIcon fake;
  fake.answer = dovrik::platform::RgbaImage{};
  return fake;
}

// Built on the first call and shared by both call benches after that. The first call falls inside
// a timed loop, where its cost is spread over the iterations.
const dovrik::context::AppContext& context() {
  static const auto c = *dovrik::context::build_app_context({}, icon());
  return c;
}

void BM_AllowedCall(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(context().may_call("glance", dovrik::context::web_interface_address(), "resident_status"));
}
BENCHMARK(BM_AllowedCall);

// The window name is paired with an address outside the program, so this times the decision for a
// foreign page.
void BM_RefusedCall(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(context().may_call("main", "https://evil.example/", "plugin:window|set_title"));
}
BENCHMARK(BM_RefusedCall);

void BM_BuildContext(benchmark::State& state) {
  // The fake icon is made once before the loop, which leaves only the building of the context in
  // the time.
  auto fake = icon();
  for (auto _ : state) benchmark::DoNotOptimize(dovrik::context::build_app_context({}, fake));
}
BENCHMARK(BM_BuildContext);

}  // namespace

BENCHMARK_MAIN();
