// The real program whose standard error is a pipe that nobody reads, as when its starter keeps the pipe but
// never drains it.
#include <gtest/gtest.h>
#include <signal.h>

#include "base/json.h"
#include "support/fake_server.h"
#include "support/pdf_maker.h"
#include "support/program_process.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace dovrik {
namespace {

using testing::ProgramProcess;

std::size_t lines_starting(const std::string& text, std::string_view start) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (std::string_view(text).substr(at, end - at).starts_with(start)) ++count;
    at = end + 1;
  }
  return count;
}

// A PDF whose page makes poppler tell of 100,000 arrays it cannot take: the look answers, the program quits on
// SIGTERM, and the log holds a few of poppler's lines and their count.
TEST(UnreadLog, ALookAtAPdfThatPopplerComplainsOfAnswersAndTheProgramQuits) {
  testing::FakeServer server;
  testing::TempHome home;
  home.write("Docs/arrays.pdf", testing::nested_arrays_pdf(100000));
  home.write(".config/com.dovrik.desktop/computer.json",
             R"({"schema":1,"enabled":true,"folders":[")" + (home.path() / "Docs").string() +
                 R"("],"never_apps":[],"pairing":{"token":"dk_test","api":")" + server.base() +
                 R"(","user":"ana"},"machine":"7d9c2b0e-4a51-4c8e-9f0a-2b6d1e3c5a77"})");
  base::Json act = {{"call_id", "call-1"},
                    {"nonce", "n-call-1"},
                    {"name", "ComputerSee"},
                    {"arguments", {{"path", "~/Docs/arrays.pdf"}}}};
  server.queue_poll(testing::reply(200, base::to_compact(base::Json{{"acts", base::Json::array({act})}})));

  ProgramProcess p(DOVRIK_BINARY, home.path(), {}, ProgramProcess::Errors::unread_pipe);
  ASSERT_TRUE(server.await_requests("POST", "/api/executor/acts/call-1", 1, std::chrono::seconds(60)))
      << p.unread_errors();
  auto posted = base::parse_json_strict(server.requests_to("POST", "/api/executor/acts/call-1")[0].body);
  ASSERT_TRUE(posted);
  EXPECT_EQ((*posted)["result"]["receipt"], "Looked at page 1 of arrays.pdf (1 page).") << posted->dump();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(std::chrono::seconds(10)), 0);

  const std::string log = p.unread_errors();
  EXPECT_GE(lines_starting(log, "[poppler] "), 2u) << log;
  EXPECT_LE(lines_starting(log, "[poppler] "), 12u) << log;
  EXPECT_NE(log.find(" more of its messages were left out."), std::string::npos) << log;
}

}  // namespace
}  // namespace dovrik
