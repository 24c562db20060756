// Reading poll answers: a 1 MiB answer holding one 1 MiB text (with and without escapes), and an answer of 1,000
// small acts. Bytes per second are the answer's size over the time to read it into the act list.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"
#include "computer/server/requests.h"

namespace {

using namespace dovrik;

std::string one_write(std::size_t bytes, bool escapes) {
  std::string text;
  text.reserve(bytes + bytes / 8);
  while (text.size() < bytes) text += escapes && text.size() % 64 == 0 ? "line\\n\\\"q\\\" \\u00fc" : "abcdefgh";
  return R"({"acts":[{"call_id":"w1","nonce":"n1","name":"ComputerWriteFile","arguments":{"path":"~/Docs/big.txt","text":")" +
         text + R"("}}]})";
}

std::string many_acts(int count) {
  std::string body = R"({"acts":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) body += ",";
    body += R"({"call_id":"c)" + std::to_string(i) + R"(","nonce":"n1","name":"ComputerFiles","arguments":{"path":"~/Docs","limit":100,"hidden":false}})";
  }
  return body + R"(],"live":["n1"]})";
}

void read_body(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto answer = computer::server::read_poll_answer(body);
    benchmark::DoNotOptimize(answer);
    if (answer.acts.empty()) state.SkipWithError("no act was read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_PollAnswerOneMiBText(benchmark::State& state) { read_body(state, one_write(1 << 20, false)); }
void BM_PollAnswerOneMiBEscapedText(benchmark::State& state) { read_body(state, one_write(1 << 20, true)); }
void BM_PollAnswerThousandActs(benchmark::State& state) { read_body(state, many_acts(1000)); }

// The library's own reader over the same text, for scale.
void BM_LibraryReaderOneMiBText(benchmark::State& state) {
  const std::string body = one_write(1 << 20, false);
  for (auto _ : state) benchmark::DoNotOptimize(base::Json::parse(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

BENCHMARK(BM_PollAnswerOneMiBText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollAnswerOneMiBEscapedText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollAnswerThousandActs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryReaderOneMiBText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
