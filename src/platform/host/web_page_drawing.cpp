#include "platform/host/web_page_drawing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "base/encoding.h"
#include "base/json.h"
#include "base/refusal.h"
#include "base/try.h"
#include "platform/host/file_writes.h"
#include "platform/host/sandbox.h"
#include "platform/host/socket_writes.h"
#include "platform/host/unique_fd.h"
#include "platform/host/watched_child.h"

namespace dovrik::platform::host {
namespace {

using base::Json;

// A picture of 1400 by 1000 pixels comes in far less; a page goes out in pieces, never whole.
constexpr std::size_t kMostMessage = std::size_t{64} << 20;
constexpr std::size_t kPagePiece = 3 * 16384;  // whole groups of base64

std::optional<std::filesystem::path> chromium() {
  if (auto found = find_on_path("chromium")) return found;
  return find_on_path("chromium-browser");
}

SandboxView browser_view(const PageToDraw& page) { return {page.profile, {}, {"fonts", "chromium", "chromium.d"}}; }

// The browser's DevTools protocol on the pipe it was handed: JSON messages, each ended by a NUL byte.
class DevTools {
 public:
  using Outcome = std::expected<Json, base::Refusal>;
  // Hands an event on; the failure it ends the drawing with, if any.
  using Events = std::function<std::optional<std::string>(DevTools&, const Json&)>;

  DevTools(int fd, Events events) : fd_(fd), events_(std::move(events)) {}

  bool write(std::string_view bytes) { return send_all(fd_, bytes); }

  // The compact text of a command, which takes the next id.
  std::string text_of(std::string_view method, const Json& params, const std::string& session) {
    Json message = {{"id", ++last_id_}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    return base::to_compact(message);
  }

  bool send(std::string_view method, const Json& params, const std::string& session = {}) {
    return write(text_of(method, params, session) + std::string(1, '\0'));
  }

  // The answer of a command, with every event before it handed on.
  Outcome call(std::string_view method, const Json& params, const std::string& session = {}) {
    if (!send(method, params, session)) return std::unexpected(base::Refusal(kGone));
    const int id = last_id_;
    for (;;) {
      auto message = next();
      if (!message) return message;
      const Json* answered = base::member(*message, "id");
      if (answered == nullptr) {
        if (auto failed = events_(*this, *message)) return std::unexpected(base::Refusal(*failed));
        continue;
      }
      if (*answered != id) continue;
      if (const Json* error = base::member(*message, "error"))
        return std::unexpected(
            base::Refusal(base::text_member(*error, "message").value_or(std::string(method) + " failed")));
      const Json* result = base::member(*message, "result");
      return result != nullptr ? *result : Json::object();
    }
  }

  // Hands on events until one ends the wait (`done` answers true) or fails.
  std::optional<std::string> wait_for(const std::function<bool(const Json&)>& done) {
    for (;;) {
      auto message = next();
      if (!message) return message.error().sentence;
      if (base::member(*message, "id") != nullptr) continue;
      if (auto failed = events_(*this, *message)) return failed;
      if (done(*message)) return std::nullopt;
    }
  }

  // Reads until the browser lets go of its end.
  void drain() {
    std::array<char, 4096> buffer;
    while (read_some(buffer.data(), buffer.size()) > 0) {
    }
  }

  static constexpr std::string_view kGone = "Chromium ended before it drew the page";

 private:
  std::ptrdiff_t read_some(char* into, std::size_t size) {
    for (;;) {
      ssize_t n = ::recv(fd_, into, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  Outcome next() {
    for (;;) {
      if (auto end = buffer_.find('\0', looked_); end != std::string::npos) {
        auto message = base::parse_json_strict(std::string_view(buffer_).substr(0, end), 1000);
        buffer_.erase(0, end + 1);
        looked_ = 0;
        if (!message || !message->is_object())
          return std::unexpected(base::Refusal("Chromium said what does not read"));
        return std::move(*message);
      }
      looked_ = buffer_.size();
      if (buffer_.size() > kMostMessage) return std::unexpected(base::Refusal("Chromium said more than it may"));
      std::array<char, 65536> piece;
      const std::ptrdiff_t n = read_some(piece.data(), piece.size());
      if (n <= 0) return std::unexpected(base::Refusal(kGone));
      buffer_.append(piece.data(), static_cast<std::size_t>(n));
    }
  }

  int fd_;
  Events events_;
  int last_id_ = 0;
  std::string buffer_;
  std::size_t looked_ = 0;  // how much of buffer_ holds no NUL
};

// Answers one request the page makes: its own address with the file's bytes, anything else with a failure.
std::optional<std::string> answer_request(DevTools& talk, const PageToDraw& page, const Json& event,
                                          const std::string& session) {
  const Json* params = base::member(event, "params");
  if (params == nullptr) return std::string("Chromium said what does not read");
  const std::string id = base::text_member(*params, "requestId").value_or("");
  const Json* request = base::member(*params, "request");
  const std::string url = request != nullptr ? base::text_member(*request, "url").value_or("") : "";
  if (url != page.address) {
    if (!talk.send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "BlockedByClient"}}, session))
      return std::string(DevTools::kGone);
    return std::nullopt;
  }
  std::ifstream in(page.file, std::ios::binary);
  if (!in) return std::string("the page's file could not be read");
  Json answer = {{"requestId", id},
                 {"responseCode", 200},
                 {"responseHeaders", Json::array({{{"name", "Content-Type"}, {"value", page.type}}})},
                 {"body", ""}};
  const std::string text = talk.text_of("Fetch.fulfillRequest", answer, session);
  // The body goes out piece by piece between the quotes of its empty text, the last member of the parameters.
  const auto at = text.find(R"("body":"")") + 8;
  if (!talk.write(std::string_view(text).substr(0, at))) return std::string(DevTools::kGone);
  std::string piece(kPagePiece, '\0');
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    if (!talk.write(base::base64_encode(std::string_view(piece.data(), n)))) return std::string(DevTools::kGone);
  }
  if (in.bad()) return std::string("the page's file could not be read");
  if (!talk.write(text.substr(at) + std::string(1, '\0'))) return std::string(DevTools::kGone);
  return std::nullopt;
}

// The whole drawing: a tab as large as the window, every request of the page answered here, and the picture
// taken once the page has loaded. The failure's text, or none once the picture is written.
std::optional<std::string> draw(int fd, const PageToDraw& page) {
  std::string session;
  DevTools talk(fd, [&](DevTools& talk, const Json& event) -> std::optional<std::string> {
    const std::string method = base::text_member(event, "method").value_or("");
    if (method == "Fetch.requestPaused") return answer_request(talk, page, event, session);
    if (method == "Inspector.targetCrashed" || method == "Target.targetCrashed")
      return std::string("Chromium's drawing of the page broke off");
    return std::nullopt;
  });

  auto target = talk.call("Target.createTarget", {{"url", "about:blank"}});
  if (!target) return target.error().sentence;
  const std::string target_id = base::text_member(*target, "targetId").value_or("");
  auto attached = talk.call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}});
  if (!attached) return attached.error().sentence;
  session = base::text_member(*attached, "sessionId").value_or("");
  auto window = talk.call("Browser.getWindowForTarget", {{"targetId", target_id}});
  if (!window) return window.error().sentence;
  const Json bounds = window->value("bounds", Json::object());
  Json metrics = {{"width", bounds.value("width", 0)},
                  {"height", bounds.value("height", 0)},
                  {"deviceScaleFactor", 1},
                  {"mobile", false}};
  for (auto [method, params] : {std::pair<const char*, Json>{"Emulation.setDeviceMetricsOverride", metrics},
                                {"Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}}})}}},
                                {"Page.enable", Json::object()}})
    if (auto done = talk.call(method, params, session); !done) return done.error().sentence;
  auto navigated = talk.call("Page.navigate", {{"url", page.address}}, session);
  if (!navigated) return navigated.error().sentence;
  if (auto error = base::text_member(*navigated, "errorText"); error && !error->empty()) return *error;
  if (auto failed = talk.wait_for([&](const Json& event) {
        return base::text_member(event, "method") == "Page.loadEventFired" &&
               base::text_member(event, "sessionId") == session;
      }))
    return failed;

  auto shot = talk.call("Page.captureScreenshot", {{"format", "png"}}, session);
  if (!shot) return shot.error().sentence;
  auto png = base::base64_decode(base::text_member(*shot, "data").value_or(""));
  if (!png || png->empty()) return std::string("Chromium drew no picture");
  auto file = HostFileWrites().create_new(page.picture, {});
  if (!file) return file.error().message();
  if (auto error = (*file)->write(*png)) return error.message();
  talk.send("Browser.close", Json::object());
  talk.drain();
  return std::nullopt;
}

class ChromiumRun final : public BrowserRun {
 public:
  ChromiumRun(std::unique_ptr<WatchedChild> child, UniqueFd talk, PageToDraw page, bool sandboxed)
      : child_(std::move(child)), talk_(std::move(talk)) {
    driver_ = std::thread([this, page = std::move(page), sandboxed] {
      auto failed = draw(talk_.get(), page);
      if (failed) {
        // A browser that never started says nothing; the sandbox may be why.
        if (*failed == DevTools::kGone && sandboxed)
          if (auto fault = sandbox_fault(browser_view(page))) failed = fault;
        child_->kill();
      }
      std::lock_guard lock(mutex_);
      failure_ = std::move(failed);
      done_ = true;
    });
  }
  ~ChromiumRun() override { end(); }

  std::optional<bool> ended() override {
    std::lock_guard lock(mutex_);
    return done_ && child_->ended();
  }
  std::optional<std::string> failure() override {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  void end() override {
    child_->end();
    ::shutdown(talk_.get(), SHUT_RDWR);
    if (driver_.joinable()) driver_.join();
  }

 private:
  std::unique_ptr<WatchedChild> child_;
  UniqueFd talk_;
  std::thread driver_;
  std::mutex mutex_;
  bool done_ = false;                   // guarded by mutex_
  std::optional<std::string> failure_;  // guarded by mutex_
};

}  // namespace

std::optional<std::string> ChromiumPageDrawing::browser() const {
  if (!chromium()) return std::nullopt;
  return "Chromium";
}

std::expected<std::unique_ptr<BrowserRun>, base::Refusal> ChromiumPageDrawing::start(
    const std::vector<std::string>& arguments, const PageToDraw& page) {
  auto program = chromium();
  if (!program) return std::unexpected(base::Refusal("Chromium is not on this computer"));
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return std::unexpected(base::Refusal(std::error_code(errno, std::generic_category()).message()));
  UniqueFd ours(ends[0]), theirs(ends[1]);
  ProgramRun run;
  run.program = *program;
  // The browser keeps its own sandbox from the superuser; it runs in ours all the same.
  if (::geteuid() == 0) run.arguments.push_back("--no-sandbox");
  run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
  run.arguments.push_back("--user-data-dir=" + page.profile.string());
  // It reads the protocol's commands on descriptor 3 and writes on 4: both ends of one socket here.
  run.arguments.push_back("--remote-debugging-pipe");
  run.descriptors = {theirs.get(), theirs.get()};
  const bool sandboxed = confinement_ == Confinement::sandbox;
  UniqueFd filter;
  if (sandboxed) {
    DOVRIK_TRY(boxed, in_sandbox(run, browser_view(page)));
    run = std::move(boxed->run);
    filter = std::move(boxed->filter);
  }
  auto child = WatchedChild::start(run);
  filter.reset();
  DOVRIK_TRY_DO(child);
  theirs.reset();
  return std::make_unique<ChromiumRun>(std::move(*child), std::move(ours), page, sandboxed);
}

}  // namespace dovrik::platform::host
