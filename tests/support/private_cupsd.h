#pragma once
// A CUPS scheduler of the test's own: its configuration, socket, spool and logs in a temporary folder, ended by
// its process id. Its queues print to PDF files in that folder; nothing of the machine's CUPS is touched.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace dovrik::testing {

class PrivateCupsd {
 public:
  PrivateCupsd();
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  // Empty when it runs; else what is missing.
  const std::string& why_not() const { return why_not_; }
  // The scheduler's socket, as libcups and the CUPS programs take it for a server.
  std::string socket() const { return (folder_ / "cups.sock").string(); }

  // A queue whose pages are written as one PDF file per job, at output(queue).
  bool add_queue(const std::string& queue, const std::string& description, bool is_default = false);
  bool pause(const std::string& queue);
  std::filesystem::path output(const std::string& queue) const { return folder_ / "out" / (queue + ".pdf"); }
  // Waits in real time until every job of the queue is completed (or cancelled).
  bool await_done(const std::string& queue, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // Runs a CUPS program with "-h socket" put after its name; its exit code, -1 when it did not run.
  int run(std::vector<std::string> args, std::string* output = nullptr) const;

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::string why_not_;
};

}  // namespace dovrik::testing
