// Throughput of the streaming SHA-256 helper on a 256 MiB file. Its ratio to `openssl dgst -sha256` of the same
// size is printed by bench_file_facts, which runs both.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "base/digest.h"

namespace {

// Made once for every run of the bench in this process, and removed when the process ends.
struct BenchFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("dovrik-bench-256m-" + std::to_string(::getpid()) + ".bin");
  BenchFile() {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block = dovrik::base::random_bytes(1 << 20);
    for (int i = 0; i < 256; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  ~BenchFile() {
    std::error_code error;
    std::filesystem::remove(path, error);
  }
};

void BM_Sha256File256MiB(benchmark::State& state) {
  static const BenchFile file;
  const std::filesystem::path& path = file.path;
  for (auto _ : state) {
    auto digest = dovrik::base::sha256_file(path);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (256 << 20));
}
BENCHMARK(BM_Sha256File256MiB)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
