#pragma once
// The command channel: a page invokes a command by name with one argument payload and awaits one answer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "shell/app.h"

namespace dovrik::shell {

class Window;

// Raw bytes a page may send in place of a JSON object.
struct Bytes {
  std::vector<std::uint8_t> data;
};
using Payload = std::variant<base::Json, Bytes>;

// A success carries any JSON value; a failure carries a JSON string, the error text.
struct Answer {
  bool ok = true;
  base::Json value;
  static Answer success(base::Json value) { return {true, std::move(value)}; }
  static Answer failure(std::string text) { return {false, base::Json(std::move(text))}; }
  bool operator==(const Answer&) const = default;
};

// Answers a page's pending call once; later answers are dropped. Copies share the one answer.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::function<void(Answer)> deliver);
  void operator()(Answer answer) const;
  bool answered() const;

 private:
  struct Shared {
    std::atomic<bool> answered{false};
    std::function<void(Answer)> deliver;
  };
  std::shared_ptr<Shared> shared_;
};

struct Invocation {
  App app;
  std::shared_ptr<Window> window;  // the calling window
  std::string command;
  Payload payload;
  Responder respond;
};

// Answers false when the name is not one of the program's commands; the invocation is then unanswered.
using CommandHandler = std::function<bool(const Invocation&)>;
// Whether the page at `page_url` inside window `window` may invoke `command`.
using AccessCheck = std::function<bool(std::string_view window, std::string_view page_url, std::string_view command)>;
// Whether any command table knows the name; an unknown name is not found, whoever calls it.
using KnownCheck = std::function<bool(std::string_view command)>;

class CommandChannel {
 public:
  explicit CommandChannel(std::weak_ptr<AppCore> app) : app_(std::move(app)) {}

  void set_access_check(AccessCheck check, KnownCheck known = {});
  void set_handler(CommandHandler handler);

  // One call of a page. `respond` runs exactly once: at once for a refused or inline command, later and on
  // another thread for a command that runs as a task.
  void invoke(const std::string& window, const std::string& page_url, const std::string& command, Payload args,
              std::function<void(Answer)> respond) const;
  // The same call; the future holds the answer.
  std::future<Answer> invoke(const std::string& window, const std::string& page_url, const std::string& command,
                             Payload args) const;

 private:
  std::weak_ptr<AppCore> app_;
  mutable std::mutex mutex_;
  AccessCheck check_;
  KnownCheck known_;
  CommandHandler handler_;
};

}  // namespace dovrik::shell
