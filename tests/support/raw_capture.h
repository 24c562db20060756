#pragma once
// Takes one HTTP request on 127.0.0.1 byte for byte (headers with empty values included) and answers 200.
#include <future>
#include <string>
#include <thread>

namespace dovrik::testing {

class RawCapture {
 public:
  RawCapture();
  ~RawCapture();
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request head as received, each line ending in CRLF; waits at most a few seconds.
  std::string head();

 private:
  int listener_ = -1;
  int port_ = 0;
  std::promise<std::string> received_;
  std::thread thread_;
};

}  // namespace dovrik::testing
