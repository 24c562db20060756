// The facts of a 256 MiB file (one SHA-256 pass) beside `openssl dgst -sha256` of the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "base/digest.h"
#include "computer/road/answers.h"
#include "support/temp_home.h"

#include "paired_ratio.h"

namespace {

using namespace dovrik;

// Writes one large file of random bytes into a temporary home on first use and shares it between
// both benchmarks. One hashes it through file_facts, the other through a shell command that runs
// openssl, and both report throughput from the same byte count, kMaxHashedBytes.
struct BigFile {
  BigFile() {
    path = home.path() / "big.bin";
    std::ofstream out(path, std::ios::binary);
    std::string block = base::random_bytes(1 << 20);
    // One random block is repeated: a 256 MiB limit over a 1 MiB block gives 256 writes. The
    // division drops a remainder, so the limit has to be a multiple of the block for the file to
    // match the bytes reported.
    for (std::uint64_t i = 0; i < computer::road::kMaxHashedBytes / block.size(); ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  testing::TempHome home;
  std::filesystem::path path;
};

BigFile& big_file() {
  static BigFile file;
  return file;
}

void BM_FileFacts256MiB(benchmark::State& state) {
  const auto& path = big_file().path;
  bench::PairSide side(state, "facts", bench::PairSide::Is::ours);
  for (auto _ : state) {
    auto facts = computer::road::file_facts(*big_file().home.platform.writes, path);
    if (!facts["sha256"].is_string()) state.SkipWithError("no digest");
    benchmark::DoNotOptimize(facts);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(computer::road::kMaxHashedBytes));
}
BENCHMARK(BM_FileFacts256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_OpensslDgst256MiB(benchmark::State& state) {
  // The quotes keep a path with spaces as one argument.
  std::string command = "openssl dgst -sha256 '" + big_file().path.string() + "' >/dev/null";
  bench::PairSide side(state, "facts", bench::PairSide::Is::anchor);
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("openssl failed");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(computer::road::kMaxHashedBytes));
}
// Wall time is needed because openssl works in a child process, whose CPU time is not this
// thread's.
BENCHMARK(BM_OpensslDgst256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
