#pragma once
// A library's own messages about its inputs, which it would print on standard error itself: a few go to the
// program's log and the rest are counted, the count told once the call that made them returns, so that one
// hostile file cannot flood the log.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace dovrik::platform::host {

// The program's log, handed to a module that has none of its own.
using LogLine = void (*)(std::string_view prefix, std::string_view text);

class LibraryMessages {
 public:
  explicit LibraryMessages(std::string library) : library_(std::move(library)) {}
  // Where they go; nowhere until this is set.
  void set_log(LogLine log);
  void add(std::string_view text);
  // Tells how many were left out since the last time, if any, and lets the next few through again.
  void settle();

  // Held over each call into the library: settles when it goes.
  class Call {
   public:
    explicit Call(LibraryMessages& messages) : messages_(messages) {}
    ~Call() { messages_.settle(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    LibraryMessages& messages_;
  };

 private:
  std::mutex mutex_;
  std::string library_;
  LogLine log_ = nullptr;  // guarded by mutex_, as are the counts
  std::size_t shown_ = 0, left_out_ = 0;
};

}  // namespace dovrik::platform::host
