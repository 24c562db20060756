#include "shell/host/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/json.h"
#include "base/log.h"
#include "shell/command_channel.h"
#include "shell/window.h"

namespace dovrik::shell::host {
namespace {

constexpr std::size_t kLineCap = 1 << 20;
constexpr std::size_t kConnectionCap = 32;
constexpr auto kHandOverLimit = std::chrono::seconds(5);

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof a.sun_path) return std::nullopt;
  std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
  return a;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void set_timeout(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

base::Json answer_line(const base::Json& id, const Answer& a) {
  base::Json line = base::Json::object();
  line["id"] = id;
  line["ok"] = a.ok;
  if (a.ok) line["value"] = a.value;
  else line["error"] = a.value;
  return line;
}

}  // namespace

struct LocalSocket::Connection {
  int fd = -1;
  std::mutex write_mutex;
  bool closed = false;  // guarded by write_mutex
  std::string in;
  ListenerId page = 0;

  // A client that does not read within a second loses its connection rather than holding up the program.
  bool send(const base::Json& value) {
    std::string line = base::to_compact(value) + "\n";
    std::lock_guard lock(write_mutex);
    if (closed) return false;
    if (send_all(fd, line)) return true;
    ::shutdown(fd, SHUT_RDWR);
    return false;
  }
};

LocalSocket::LocalSocket(std::filesystem::path folder) : folder_(std::move(folder)) {}

LocalSocket::~LocalSocket() { stop(); }

std::expected<bool, std::string> LocalSocket::claim(const std::vector<std::string>& args,
                                                    const std::filesystem::path& working_folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  auto address = address_of(socket_path());
  if (!address) return std::unexpected("the runtime folder's path is too long for the program's socket");
  std::filesystem::path lock_path = folder_ / "com.dovrik.desktop.lock";
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return std::unexpected(system_error("the single-instance lock"));
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    bool held = errno == EWOULDBLOCK;
    std::string why = system_error("the single-instance lock");
    ::close(lock_fd_);
    lock_fd_ = -1;
    if (!held) return std::unexpected(why);
    return hand_over(args, working_folder);
  }
  // Whatever socket is there was left by a copy that ended without cleaning up: the lock was free.
  ::unlink(socket_path().c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return std::unexpected(system_error("the program's socket"));
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(socket_path().c_str(), 0600) != 0 || ::listen(listen_fd_, 16) != 0) {
    std::string why = system_error("the program's socket");
    ::close(listen_fd_);
    listen_fd_ = -1;
    return std::unexpected(why);
  }
  return true;
}

std::expected<bool, std::string> LocalSocket::hand_over(const std::vector<std::string>& args,
                                                        const std::filesystem::path& working_folder) {
  auto address = *address_of(socket_path());
  auto deadline = std::chrono::steady_clock::now() + kHandOverLimit;
  int fd = -1;
  // The running copy may hold the lock a moment before it listens.
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(system_error("the program's socket"));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    std::string why = system_error("the running dovrik");
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(why);
    ::poll(nullptr, 0, 50);
  }
  base::Json line = base::Json::object();
  line["second"] = args;
  line["cwd"] = working_folder.string();
  set_timeout(fd, SO_SNDTIMEO, std::chrono::duration_cast<std::chrono::milliseconds>(kHandOverLimit));
  set_timeout(fd, SO_RCVTIMEO, std::chrono::duration_cast<std::chrono::milliseconds>(kHandOverLimit));
  bool handed = false;
  if (send_all(fd, base::to_compact(line) + "\n")) {
    std::string in;
    char buffer[4096];
    while (!handed && in.size() < kLineCap) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      in.append(buffer, static_cast<std::size_t>(n));
      for (auto nl = in.find('\n'); nl != std::string::npos; nl = in.find('\n')) {
        auto reply = base::parse_json_strict(std::string_view(in).substr(0, nl));
        in.erase(0, nl + 1);
        if (reply && base::member(*reply, "handed") != nullptr) handed = true;
      }
    }
  }
  ::close(fd);
  if (!handed) return std::unexpected("the running dovrik did not take this start");
  return false;
}

void LocalSocket::serve(const App& app, SecondStart second) {
  if (listen_fd_ < 0 || io_.joinable()) return;
  app_ = app.core();
  second_ = std::move(second);
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    base::log_line("dovrik", system_error("The local socket does not serve"));
    return;
  }
  io_ = std::jthread([this](std::stop_token stop) { io_loop(stop); });
}

void LocalSocket::stop() {
  std::call_once(stopped_, [&] {
    if (io_.joinable()) {
      io_.request_stop();
      char c = 0;
      [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
      io_.join();
    }
    for (auto& c : std::vector(connections_)) close_connection(c);
    for (int& fd : wake_)
      if (fd >= 0) ::close(std::exchange(fd, -1));
    if (listen_fd_ >= 0) {
      ::close(std::exchange(listen_fd_, -1));
      ::unlink(socket_path().c_str());
    }
    // Released last, so that a new copy never finds this copy's socket in its way.
    if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
  });
}

void LocalSocket::io_loop(std::stop_token stop) {
  std::vector<pollfd> fds;
  while (!stop.stop_requested()) {
    fds.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const auto& c : connections_) fds.push_back({c->fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      base::log_line("dovrik", system_error("The local socket stopped"));
      return;
    }
    if (fds[0].revents != 0) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      continue;
    }
    // Connections first: accepting changes the list the poll entries stand for.
    std::vector<std::shared_ptr<Connection>> gone;
    for (std::size_t i = 2; i < fds.size(); ++i)
      if (fds[i].revents != 0 && !read_from(connections_[i - 2])) gone.push_back(connections_[i - 2]);
    for (auto& c : gone) close_connection(c);
    if (fds[1].revents & POLLIN) accept_one();
  }
}

void LocalSocket::accept_one() {
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  ucred peer{};
  socklen_t size = sizeof peer;
  // The folder and the socket are the user's own; a peer of another user (root aside) is still turned away.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid() ||
      connections_.size() >= kConnectionCap) {
    ::close(fd);
    return;
  }
  set_timeout(fd, SO_SNDTIMEO, std::chrono::seconds(1));
  auto c = std::make_shared<Connection>();
  c->fd = fd;
  if (auto core = app_.lock()) {
    std::weak_ptr<Connection> weak = c;
    c->page = App(core).add_page("main", [weak](std::string_view event, const base::Json& payload) {
      auto conn = weak.lock();
      if (!conn) return;
      base::Json line = base::Json::object();
      line["event"] = event;
      line["payload"] = payload;
      conn->send(line);
    });
  }
  connections_.push_back(std::move(c));
}

bool LocalSocket::read_from(const std::shared_ptr<Connection>& c) {
  char buffer[8192];
  ssize_t n = ::recv(c->fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
  if (n == 0) return false;
  c->in.append(buffer, static_cast<std::size_t>(n));
  for (auto nl = c->in.find('\n'); nl != std::string::npos; nl = c->in.find('\n')) {
    std::string line = c->in.substr(0, nl);
    c->in.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) handle_line(c, line);
  }
  return c->in.size() <= kLineCap;
}

void LocalSocket::handle_line(const std::shared_ptr<Connection>& c, std::string_view text) {
  auto parsed = base::parse_json_strict(text);
  base::Json id = nullptr;
  if (parsed && parsed->is_object()) {
    if (const base::Json* v = base::member(*parsed, "id")) id = *v;
  }
  auto refuse = [&](std::string why) { c->send(answer_line(id, Answer::failure(std::move(why)))); };
  if (!parsed || !parsed->is_object()) return refuse("Nothing was done: each line must be one JSON object.");
  const base::Json& message = *parsed;

  if (const base::Json* second = base::member(message, "second")) {
    std::vector<std::string> args;
    if (second->is_array())
      for (const auto& a : *second)
        if (a.is_string()) args.push_back(a.get<std::string>());
    std::filesystem::path folder = base::text_member(message, "cwd").value_or("");
    if (second_) second_(std::move(args), std::move(folder));
    base::Json reply = base::Json::object();
    reply["handed"] = true;
    c->send(reply);
    return;
  }

  auto command = base::text_member(message, "invoke");
  if (!command) return refuse("Nothing was done: name the command to invoke (`invoke`).");
  base::Json args = base::Json::object();
  if (const base::Json* a = base::member(message, "args")) args = *a;
  std::optional<std::string> url = base::text_member(message, "url");
  auto core = app_.lock();
  if (!core) return refuse("The program is quitting.");
  std::weak_ptr<Connection> weak = c;
  // Pages are served on the event loop's thread, as a web view's calls would be.
  App(core).post([core_weak = std::weak_ptr<AppCore>(core), weak, id, command = *command, args = std::move(args),
                  url = std::move(url)]() mutable {
    auto core = core_weak.lock();
    if (!core) return;
    App app(core);
    std::string page = url ? *url : (app.window("main") ? app.window("main")->url() : std::string());
    app.commands().invoke("main", page, command, std::move(args), [weak, id](Answer answer) {
      if (auto conn = weak.lock()) conn->send(answer_line(id, answer));
    });
  });
}

void LocalSocket::close_connection(const std::shared_ptr<Connection>& c) {
  {
    std::lock_guard lock(c->write_mutex);
    if (!c->closed) {
      c->closed = true;
      ::close(c->fd);
    }
  }
  if (c->page != 0)
    if (auto core = app_.lock()) App(core).remove_listener(c->page);
  std::erase(connections_, c);
}

}  // namespace dovrik::shell::host
