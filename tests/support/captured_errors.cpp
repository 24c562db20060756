/*
 * Points descriptor 2 at a new temporary file and reads that file back by name. The constructor
 * keeps a duplicate of the old descriptor; the destructor puts it back before it deletes the file.
 * text() rereads the whole file on each call, and await() and count() work on what it returns.
 */
#include "support/captured_errors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace dovrik::testing {

CapturedErrors::CapturedErrors() {
  std::string name = (std::filesystem::temp_directory_path() / "dovrik-errors-XXXXXX").string();
  int fd = ::mkstemp(name.data());
  if (fd < 0) return;
  file_ = name;
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

CapturedErrors::~CapturedErrors() {
  if (saved_ >= 0) {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::error_code ignored;
  if (!file_.empty()) std::filesystem::remove(file_, ignored);
}

std::string CapturedErrors::text() const {
  std::ifstream in(file_, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool CapturedErrors::await(std::string_view part, std::chrono::milliseconds limit) const {
  auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The text is looked at before the clock, so even a limit of zero gets one look.
    if (text().find(part) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::size_t CapturedErrors::count(std::string_view part) const {
  const std::string all = text();
  std::size_t n = 0;
  for (std::size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace dovrik::testing
