#pragma once
// Two benchmarks of one run that stand side by side, ours and its anchor: each side notes its mean wall time per
// iteration (without what it leaves out of its timing), and the side measured second prints the ratio ours / anchor
// as its counter "ratio". Run both in one invocation (no filter that leaves one out), or no ratio is printed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

namespace bench {

class PairSide {
 public:
  enum class Is { ours, anchor };
  // Starts the side's clock; place it just before the benchmark's loop.
  PairSide(benchmark::State& state, std::string pair, Is is)
      : state_(state), pair_(std::move(pair)), is_(is), started_(std::chrono::steady_clock::now()) {}
  // Beside state.PauseTiming() and state.ResumeTiming(): what lies between is not counted.
  void pause() { paused_ = std::chrono::steady_clock::now(); }
  void resume() { left_out_ += std::chrono::steady_clock::now() - paused_; }

  PairSide(const PairSide&) = delete;
  PairSide& operator=(const PairSide&) = delete;

  ~PairSide() {
    if (state_.iterations() == 0 || state_.error_occurred()) return;
    const double mean = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_ - left_out_).count() /
                        static_cast<double>(state_.iterations());
    Means& m = pairs()[pair_];
    (is_ == Is::ours ? m.ours : m.anchor) = mean;
    if (m.ours > 0 && m.anchor > 0) state_.counters["ratio"] = m.ours / m.anchor;
  }

 private:
  struct Means {
    double ours = 0;
    double anchor = 0;
  };
  static std::map<std::string, Means>& pairs() {
    static std::map<std::string, Means> all;
    return all;
  }

  benchmark::State& state_;
  std::string pair_;
  Is is_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point paused_;
  std::chrono::steady_clock::duration left_out_{};
};

}  // namespace bench
