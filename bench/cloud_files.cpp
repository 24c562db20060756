// Reading through a mounted cloud folder beside reading its backing folder directly: a hydrated 256 MiB
// file (the first read after the kernel let go of its data, the same from the disk, and a read again), and a
// listing with sizes of a folder of 10,000 placeholders, as `ls -l` lists and by `ls -l` itself.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/digest.h"
#include "support/cloud_mount.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kBig = 256u << 20;
constexpr int kMany = 10'000;

struct Fixture {
  std::unique_ptr<dovrik::testing::CloudMountSession> session;
  std::string failure;

  Fixture() {
    if (!dovrik::testing::CloudMountSession::fuse_here()) {
      failure = "no FUSE on this machine";
      return;
    }
    session = std::make_unique<dovrik::testing::CloudMountSession>();
    auto key = session->mount({});
    if (!key) {
      failure = key.error().sentence;
      return;
    }
    auto backing = session->backing();
    {
      std::ofstream out(backing / "big.bin", std::ios::binary);
      std::string block = dovrik::base::random_bytes(1 << 20);
      for (std::size_t i = 0; i < kBig / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (auto r = session->files().convert_to_placeholder(session->folder() / "big.bin", "big", true, false); !r)
      failure = r.error().sentence;
    fs::create_directory(backing / "many");
    for (int i = 0; i < kMany && failure.empty(); ++i) {
      dovrik::platform::NewPlaceholder item;
      item.name = "file-" + std::to_string(i) + ".txt";
      item.metadata.size = 1000 + static_cast<std::uint64_t>(i);
      item.identity = "id-" + std::to_string(i);
      if (auto r = session->files().create_placeholder(session->folder() / "many", item); !r) failure = r.error().sentence;
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Drops what the kernel keeps of the file's data at `path`, written to the disk first.
void forget_data(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// The files in `forget` lose what the kernel keeps of them first, out of the timing.
void read_whole(const fs::path& path, benchmark::State& state, const std::vector<fs::path>& forget = {}) {
  static std::string buffer(1 << 20, '\0');
  if (!forget.empty()) {
    state.PauseTiming();
    for (const auto& p : forget) forget_data(p);
    state.ResumeTiming();
  }
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    state.SkipWithError("cannot open");
    return;
  }
  std::size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(n);
  ::close(fd);
  if (total != kBig) state.SkipWithError("short read");
}

// What `ls -l` does: every name, then every item's facts.
void list_with_sizes(const fs::path& folder, benchmark::State& state) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    state.SkipWithError("cannot list");
    return;
  }
  int seen = 0;
  std::uint64_t bytes = 0;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) bytes += static_cast<std::uint64_t>(st.st_size);
    ++seen;
  }
  ::closedir(dir);
  benchmark::DoNotOptimize(bytes);
  if (seen != kMany) state.SkipWithError(("listed " + std::to_string(seen) + " items").c_str());
}

void BM_ReadHydrated256MiB_Mount(benchmark::State& state) {
  auto& f = fixture();
  if (!f.failure.empty()) return state.SkipWithError(f.failure.c_str());
  for (auto _ : state) read_whole(f.session->folder() / "big.bin", state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
}
BENCHMARK(BM_ReadHydrated256MiB_Mount)->Unit(benchmark::kMillisecond)->MinTime(2);

// Every read is a first one: the kernel holds nothing of the file through the mount.
void BM_ReadHydrated256MiB_MountFirst(benchmark::State& state) {
  auto& f = fixture();
  if (!f.failure.empty()) return state.SkipWithError(f.failure.c_str());
  for (auto _ : state) read_whole(f.session->folder() / "big.bin", state, {f.session->folder() / "big.bin"});
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
}
BENCHMARK(BM_ReadHydrated256MiB_MountFirst)->Unit(benchmark::kMillisecond)->MinTime(2);

// A first read from the disk: neither the mount nor the backing folder holds the file's data.
void BM_ReadHydrated256MiB_MountFromDisk(benchmark::State& state) {
  auto& f = fixture();
  if (!f.failure.empty()) return state.SkipWithError(f.failure.c_str());
  auto path = f.session->folder() / "big.bin";
  for (auto _ : state) read_whole(path, state, {path, f.session->backing() / "big.bin"});
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
}
BENCHMARK(BM_ReadHydrated256MiB_MountFromDisk)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ReadHydrated256MiB_Backing(benchmark::State& state) {
  auto& f = fixture();
  if (!f.failure.empty()) return state.SkipWithError(f.failure.c_str());
  for (auto _ : state) read_whole(f.session->backing() / "big.bin", state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
}
BENCHMARK(BM_ReadHydrated256MiB_Backing)->Unit(benchmark::kMillisecond)->MinTime(2);

// The anchor of the read from the disk.
void BM_ReadHydrated256MiB_BackingFromDisk(benchmark::State& state) {
  auto& f = fixture();
  if (!f.failure.empty()) return state.SkipWithError(f.failure.c_str());
  auto path = f.session->backing() / "big.bin";
  for (auto _ : state) read_whole(path, state, {path});
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
}
BENCHMARK(BM_ReadHydrated256MiB_BackingFromDisk)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_List10000Placeholders_Mount(benchmark::State& state) {
  auto& f = fixture();
  if (!f.failure.empty()) return state.SkipWithError(f.failure.c_str());
  for (auto _ : state) list_with_sizes(f.session->folder() / "many", state);
}
BENCHMARK(BM_List10000Placeholders_Mount)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_List10000Placeholders_Backing(benchmark::State& state) {
  auto& f = fixture();
  if (!f.failure.empty()) return state.SkipWithError(f.failure.c_str());
  for (auto _ : state) list_with_sizes(f.session->backing() / "many", state);
}
BENCHMARK(BM_List10000Placeholders_Backing)->Unit(benchmark::kMillisecond)->MinTime(2);

// The program itself: `ls -l` of the folder, which also asks each item's extended attributes.
void list_with_ls(const fs::path& folder, benchmark::State& state) {
  auto ls = fixture().session->run({"ls", "-l", folder.string()});
  if (ls.code != 0) state.SkipWithError(("ls failed: " + ls.err).c_str());
}

void BM_LsL10000Placeholders_Mount(benchmark::State& state) {
  auto& f = fixture();
  if (!f.failure.empty()) return state.SkipWithError(f.failure.c_str());
  for (auto _ : state) list_with_ls(f.session->folder() / "many", state);
}
BENCHMARK(BM_LsL10000Placeholders_Mount)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_LsL10000Placeholders_Backing(benchmark::State& state) {
  auto& f = fixture();
  if (!f.failure.empty()) return state.SkipWithError(f.failure.c_str());
  for (auto _ : state) list_with_ls(f.session->backing() / "many", state);
}
BENCHMARK(BM_LsL10000Placeholders_Backing)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The mount ends here, before the program's static objects go.
  fixture().session.reset();
  return 0;
}
