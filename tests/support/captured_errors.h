#pragma once
// This process's standard error, sent to a file of its own while this lives, so that a test reads the log
// lines written meanwhile.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace dovrik::testing {

class CapturedErrors {
 public:
  CapturedErrors();
  ~CapturedErrors();
  CapturedErrors(const CapturedErrors&) = delete;
  CapturedErrors& operator=(const CapturedErrors&) = delete;

  std::string text() const;
  // Waits in real time, at most `limit`, until the text holds `part`: log lines are written by a thread of
  // their own.
  bool await(std::string_view part, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // How often `part` stands in the text now.
  std::size_t count(std::string_view part) const;

 private:
  int saved_ = -1;
  std::filesystem::path file_;
};

}  // namespace dovrik::testing
