#include "base/log.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <string>

namespace dovrik::base {
namespace {

using namespace std::chrono_literals;

// Reads what comes through `fd` until nothing has come for a moment.
std::string read_until_quiet(int fd) {
  std::string text;
  char buffer[65536];
  pollfd ready{fd, POLLIN, 0};
  while (::poll(&ready, 1, 300) == 1) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Lines for a standard error that nobody reads never hold up the one who logs: what the stream cannot take in
// time is left out, and how many were is told once it reads again.
TEST(Log, AFullPipeHoldsUpNoLineAndTheLeftOutAreCounted) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int saved = ::dup(2);
  ASSERT_EQ(::dup2(ends[1], 2), 2);
  constexpr int kLines = 20000;  // 4 MB: far more than the pipe and the log's queue hold
  auto logging = std::async(std::launch::async, [] {
    const std::string text(200, 'x');
    for (int i = 0; i < kLines; ++i) log_line("test", text);
  });
  const bool returned = logging.wait_for(10s) == std::future_status::ready;
  const std::string written = read_until_quiet(ends[0]);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(ends[1]);
  ::close(ends[0]);

  EXPECT_TRUE(returned);
  // The reader may take in lines between two fills of the pipe: each gap is counted when it is told.
  const std::regex told(R"(\[dovrik\] (\d+) lines of the log were left out: nothing read them\.)");
  std::size_t left_out = 0, gaps = 0;
  for (std::sregex_iterator it(written.begin(), written.end(), told), end; it != end; ++it, ++gaps)
    left_out += std::stoul((*it)[1]);
  ASSERT_GT(gaps, 0u) << written.substr(written.size() - std::min<std::size_t>(written.size(), 500));
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = written.find("[test] ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_GT(lines, 0u);
  EXPECT_EQ(lines + left_out, static_cast<std::size_t>(kLines));
}

}  // namespace
}  // namespace dovrik::base
