/*
 * Keeps the program to one running copy and serves clients over a Unix socket, one JSON object per
 * line. Claiming takes a file lock: the copy that gets it binds the socket, and a later one sends
 * its arguments there and is told to end. Serving, which needs a successful claim first, starts an
 * I/O thread that owns the list of connections and a watch thread that times idle ones. Requests
 * are posted to the application's event loop, and answers are written from the thread that
 * produces them. A ticket counts each request against its connection and wakes the I/O thread when
 * it is finished.
 */
#include "shell/host/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/json.h"
#include "base/log.h"
#include "base/refusal.h"
#include "platform/host/socket_writes.h"
#include "shell/command_channel.h"
#include "shell/window.h"

namespace dovrik::shell::host {
namespace {

using platform::host::send_all;
using platform::host::UniqueFd;

// 1,048,576 bytes: the most an unfinished line may grow to before its connection is closed.
constexpr std::size_t kLineCap = 1 << 20;
constexpr auto kHandOverLimit = std::chrono::seconds(5);

// Reads errno, so it must run before any call that may change it, such as closing a descriptor.
std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // The path needs room for its terminating null too: with Linux's 108-byte sun_path, 107 bytes
  // fit and 108 are refused.
  if (p.size() >= sizeof a.sun_path) return std::nullopt;
  std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
  return a;
}

// Splits the limit into seconds and microseconds: 1500 ms gives 1 s and 500000 us. A limit of zero
// would mean no timeout at all.
void set_timeout(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Gives {"id":7,"ok":true,"value":...} on success, and "error" in place of "value" on failure.
base::Json answer_line(const base::Json& id, const Answer& a) {
  base::Json line = base::Json::object();
  line["id"] = id;
  line["ok"] = a.ok;
  if (a.ok) line["value"] = a.value;
  else line["error"] = a.value;
  return line;
}

}  // namespace

// Wakes the I/O thread from any thread; it outlives the socket's threads for answers that come late.
struct LocalSocket::Waker {
  std::mutex mutex;
  UniqueFd read_end, write_end;  // guarded by mutex

  bool open() {
    int fds[2];
    // Non-blocking at both ends: a poke on a full pipe returns at once, and drain stops when the
    // pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
  }
  void poke() {
    // Keeps close from taking the descriptor away between the test and the write. After close a
    // late poke does nothing.
    std::lock_guard lock(mutex);
    char c = 0;
    if (write_end) {
      [[maybe_unused]] auto n = ::write(write_end.get(), &c, 1);
    }
  }
  void drain() {
    // Takes all waiting bytes, so many pokes cost one wake; a byte left behind would make the next
    // poll return at once.
    char bytes[64];
    while (::read(read_end.get(), bytes, sizeof bytes) > 0) {
    }
  }
  void close() {
    std::lock_guard lock(mutex);
    read_end.reset();
    write_end.reset();
  }
};

struct LocalSocket::Connection {
  UniqueFd fd;
  std::mutex write_mutex;
  bool closed = false;  // guarded by write_mutex
  std::string in;       // the I/O thread's own, like `ended` and `spare`
  bool ended = false;   // the client sends no more; the connection stays for the answers still due
  bool spare = false;   // taken in the slot kept for a later start: it may only hand over
  // Zero when the connection is not registered as a page.
  ListenerId page = 0;
  // Requests taken but not yet finished. The I/O thread raises it; a ticket may lower it from
  // another thread.
  std::atomic<std::size_t> queued{0};
  // When bytes or the client's end last arrived, or a request last finished; idle time is counted
  // from here.
  std::atomic<base::Clock::TimePoint> active{};

  // A client that does not read within a second loses its connection rather than holding up the program.
  bool send(const base::Json& value) {
    std::string line = base::to_compact(value) + "\n";
    // Held for the whole line, so that lines from different threads do not mix and the descriptor
    // is not closed during the write.
    std::lock_guard lock(write_mutex);
    if (closed) return false;
    // A failed write may have sent part of a line, so the stream is of no more use. Shutting it
    // down lets the I/O thread see the end and close the connection itself.
    if (send_all(fd.get(), line)) return true;
    ::shutdown(fd.get(), SHUT_RDWR);
    return false;
  }
  bool line_waiting() const { return in.find('\n') != std::string::npos; }
};

// One queued request of a connection; it is given back when answered, or when the request is dropped unanswered.
struct LocalSocket::Ticket {
  // Weak, so that a request still queued does not keep a closed connection alive.
  std::weak_ptr<Connection> connection;
  std::shared_ptr<Waker> waker;
  base::Clock* clock;
  std::atomic<bool> done{false};

  Ticket(const std::shared_ptr<Connection>& c, std::shared_ptr<Waker> w, base::Clock* k)
      : connection(c), waker(std::move(w)), clock(k) {
    c->queued.fetch_add(1);
  }
  ~Ticket() { finish(); }
  void finish() {
    // An explicit finish is followed by the destructor's; only the first may count.
    if (done.exchange(true)) return;
    if (auto c = connection.lock()) {
      // The time is set before the count drops. The other way round, the I/O thread could see an
      // empty queue with an old time and close the connection as idle just as its answer went out.
      c->active.store(clock->now());
      c->queued.fetch_sub(1);
    }
    // The I/O loop may now have room for held lines, or a finished connection to close.
    waker->poke();
  }
};

LocalSocket::LocalSocket(std::filesystem::path folder, bool serves_pages)
    : folder_(std::move(folder)), serves_pages_(serves_pages) {}

LocalSocket::~LocalSocket() { stop(); }

// True means this copy is the running one and owns the socket; false means another copy took over
// the start and this one is to end. A refusal means neither happened.
std::expected<bool, base::Refusal> LocalSocket::claim(const std::vector<std::string>& args,
                                                      const std::filesystem::path& working_folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  auto address = address_of(socket_path());
  if (!address) return std::unexpected(base::Refusal("the runtime folder's path is too long for the program's socket"));
  std::filesystem::path lock_path = folder_ / "com.dovrik.desktop.lock";
  lock_fd_.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock_fd_) return std::unexpected(base::Refusal(system_error("the single-instance lock")));
  // The kernel drops the lock when its holder ends, even by a crash, so a leftover lock file
  // blocks nobody. Only EWOULDBLOCK means that another copy runs; other errors are refusals.
  if (::flock(lock_fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    bool held = errno == EWOULDBLOCK;
    std::string why = system_error("the single-instance lock");
    lock_fd_.reset();
    if (!held) return std::unexpected(base::Refusal(why));
    return hand_over(args, working_folder);
  }
  // Whatever socket is there was left by a copy that ended without cleaning up: the lock was free.
  ::unlink(socket_path().c_str());
  listen_fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listen_fd_) return std::unexpected(base::Refusal(system_error("the program's socket")));
  // The mode is set between bind and listen: no client can connect before listen, so none gets in
  // under the wider mode.
  if (::bind(listen_fd_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(socket_path().c_str(), 0600) != 0 || ::listen(listen_fd_.get(), 16) != 0) {
    std::string why = system_error("the program's socket");
    listen_fd_.reset();
    return std::unexpected(base::Refusal(why));
  }
  return true;
}

std::expected<bool, base::Refusal> LocalSocket::hand_over(const std::vector<std::string>& args,
                                                          const std::filesystem::path& working_folder) {
  // Not checked again, because claim has already built an address from the same path.
  auto address = *address_of(socket_path());
  auto deadline = std::chrono::steady_clock::now() + kHandOverLimit;
  UniqueFd fd;
  // The running copy may hold the lock a moment before it listens.
  for (;;) {
    // Each try uses a new socket, about 50 ms apart, until the five seconds are over.
    fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(base::Refusal(system_error("the program's socket")));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    std::string why = system_error("the running dovrik");
    fd.reset();
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(base::Refusal(why));
    ::poll(nullptr, 0, 50);
  }
  base::Json line = base::Json::object();
  line["second"] = args;
  line["cwd"] = working_folder.string();
  set_timeout(fd.get(), SO_SNDTIMEO, std::chrono::duration_cast<std::chrono::milliseconds>(kHandOverLimit));
  set_timeout(fd.get(), SO_RCVTIMEO, std::chrono::duration_cast<std::chrono::milliseconds>(kHandOverLimit));
  bool handed = false;
  if (send_all(fd.get(), base::to_compact(line) + "\n")) {
    std::string in;
    char buffer[4096];
    // The running copy may have registered this connection as a page, so event lines can come
    // before the reply; lines without "handed" are skipped.
    while (!handed && in.size() < kLineCap) {
      ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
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
  fd.reset();
  if (!handed) return std::unexpected(base::Refusal("the running dovrik did not take this start"));
  return false;
}

void LocalSocket::serve(const App& app, SecondStart second) {
  // Does nothing unless claim left a listening socket, or when already serving.
  if (!listen_fd_ || io_.joinable()) return;
  app_ = app.core();
  // A plain pointer that the threads and the tickets use, so the clock must outlive them.
  clock_ = &app.clock();
  second_ = std::move(second);
  waker_ = std::make_shared<Waker>();
  if (!waker_->open()) {
    base::log_line("dovrik", system_error("The local socket does not serve"));
    return;
  }
  io_ = std::jthread([this](std::stop_token stop) { io_loop(stop); });
  watch_ = std::jthread([this](std::stop_token stop) { watch_loop(stop); });
}

void LocalSocket::stop() {
  std::call_once(stopped_, [&] {
    // The watch thread goes first, while the waker it pokes is still open.
    if (watch_.joinable()) {
      watch_.request_stop();
      watch_.join();
    }
    if (io_.joinable()) {
      io_.request_stop();
      // The I/O thread waits in poll without a timeout, so the stop request alone would not be
      // noticed.
      waker_->poke();
      io_.join();
    }
    // Goes through a copy, since close_connection erases from the list.
    for (auto& c : std::vector(connections_)) close_connection(c);
    // Only after the join, because the I/O thread reads the pipe's other end; late tickets then
    // find it closed.
    if (waker_) waker_->close();
    if (listen_fd_) {
      listen_fd_.reset();
      ::unlink(socket_path().c_str());
    }
    // Released last, so that a new copy never finds this copy's socket in its way.
    lock_fd_.reset();
  });
}

void LocalSocket::io_loop(std::stop_token stop) {
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Connection>> polled;
  while (!stop.stop_requested()) {
    close_idle();
    // Lines held back while their connection was full go first once answers have made room.
    std::vector<std::shared_ptr<Connection>> gone;
    for (const auto& c : connections_) {
      // When lines are taken without error, the second test still runs, on the count as it then
      // stands. Connections to close are gathered first because closing changes the list being
      // walked.
      if (c->queued.load() < kQueuedCap && c->line_waiting() && !take_lines(c)) gone.push_back(c);
      else if (c->ended && c->queued.load() == 0 && !c->line_waiting()) gone.push_back(c);
    }
    for (auto& c : gone) close_connection(c);
    gone.clear();
    publish_deadline();

    fds.clear();
    polled.clear();
    fds.push_back({waker_->read_end.get(), POLLIN, 0});
    fds.push_back({listen_fd_.get(), POLLIN, 0});
    // A connection whose requests fill its queue is not read: the client waits, not the program's memory.
    for (const auto& c : connections_) {
      // With no events asked for, poll still reports a hang-up or an error.
      bool reading = !c->ended && c->queued.load() < kQueuedCap;
      fds.push_back({c->fd.get(), static_cast<short>(reading ? POLLIN : 0), 0});
      polled.push_back(c);
    }
    // No timeout: stopping, finished requests and idle deadlines all arrive through the waker's
    // pipe.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      base::log_line("dovrik", system_error("The local socket stopped"));
      return;
    }
    if (fds[0].revents != 0) waker_->drain();
    // Entries 0 and 1 are the pipe and the listener, so entry 2 belongs to polled[0].
    for (std::size_t i = 2; i < fds.size(); ++i) {
      const auto& c = polled[i - 2];
      if (fds[i].revents & POLLIN) {
        if (!read_from(c)) gone.push_back(c);
      } else if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        gone.push_back(c);
      }
    }
    for (auto& c : gone) close_connection(c);
    // Accepting comes after the closing, so that slots freed in this round count.
    if (fds[1].revents & POLLIN) accept_one();
  }
}

// Waits on the program's clock for the earliest idle moment, then wakes the I/O thread.
void LocalSocket::watch_loop(std::stop_token stop) {
  auto changed = [this] { return deadline_changed_.load(); };
  while (!stop.stop_requested()) {
    // Cleared before the deadline is read: a change published in between sets the flag again and
    // ends the wait, where clearing it afterwards could lose the change.
    deadline_changed_.store(false);
    auto deadline = deadline_.load();
    bool none = deadline == base::Clock::TimePoint::max();
    if (clock_->wait_until(none ? clock_->now() + std::chrono::hours(1) : deadline, changed, stop) || none) continue;
    if (stop.stop_requested()) return;
    deadline_passed_.store(true);
    waker_->poke();
    // Waits for a newly published deadline, so as not to poke again and again for the one that has
    // passed.
    clock_->wait_until(clock_->now() + std::chrono::hours(1), changed, stop);
  }
}

void LocalSocket::publish_deadline() {
  auto earliest = base::Clock::TimePoint::max();
  for (const auto& c : connections_) {
    // A connection with open requests has no deadline; the ticket's poke brings the loop back here
    // to give it one.
    if (c->queued.load() != 0) continue;
    earliest = std::min(earliest, c->active.load() + (c->spare ? kHandOverLimit : kIdleLimit));
  }
  // An unchanged deadline is published again only if it has already passed, since the watch thread
  // then waits for a change.
  if (earliest == deadline_.load() && !deadline_passed_.load()) return;
  deadline_passed_.store(false);
  deadline_.store(earliest);
  deadline_changed_.store(true);
  clock_->notify();
}

// Uses the same rule as publish_deadline. The two must agree, or the loop would be woken for a
// deadline that closes nothing.
void LocalSocket::close_idle() {
  auto now = clock_->now();
  std::vector<std::shared_ptr<Connection>> idle;
  for (const auto& c : connections_)
    if (c->queued.load() == 0 && now >= c->active.load() + (c->spare ? kHandOverLimit : kIdleLimit))
      idle.push_back(c);
  for (auto& c : idle) close_connection(c);
}

void LocalSocket::accept_one() {
  UniqueFd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd) return;
  ucred peer{};
  socklen_t size = sizeof peer;
  // The folder and the socket are the user's own; a peer of another user (root aside) is still turned away.
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) return;
  // Pages that fill every slot must not lock out a later start: one more connection is taken for it alone.
  bool spare = connections_.size() >= kConnectionCap;
  // One spare connection at a time; a further client is dropped at once.
  if (spare && std::ranges::any_of(connections_, [](const auto& c) { return c->spare; })) return;
  // Connection::send relies on this limit not to hang on a client that does not read.
  set_timeout(fd.get(), SO_SNDTIMEO, std::chrono::seconds(1));
  auto c = std::make_shared<Connection>();
  c->fd = std::move(fd);
  c->spare = spare;
  c->active.store(clock_->now());
  if (auto core = app_.lock(); core && !spare && serves_pages_) {
    // The listener stays with the application until close_connection removes it, so it must not
    // own the connection.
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
  // One read of at most 8192 bytes per round, so that a busy client does not hold up the others.
  ssize_t n = ::recv(c->fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  // Interrupted or nothing there yet: the connection stays. Other errors close it.
  if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
  c->active.store(clock_->now());
  if (n == 0) {
    // The client has said all it will; what it asked is still answered.
    c->ended = true;
    // Kept only while answers are due or whole lines wait for room in the queue.
    return take_lines(c) && (c->queued.load() != 0 || c->line_waiting());
  }
  c->in.append(buffer, static_cast<std::size_t>(n));
  return take_lines(c);
}

// Hands over the connection's complete lines while its queue has room; false: the connection is to close.
bool LocalSocket::take_lines(const std::shared_ptr<Connection>& c) {
  // Marks how far the buffer is used; it is cut once at the end, as each line is a view into it.
  // "a\nb\nc" hands over a and b and keeps c.
  std::size_t from = 0;
  bool open = true;
  while (open && c->queued.load() < kQueuedCap) {
    auto nl = c->in.find('\n', from);
    if (nl == std::string::npos) break;
    std::string_view line(c->in.data() + from, nl - from);
    from = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) open = handle_line(c, line);
  }
  c->in.erase(0, from);
  // More than the cap may stay buffered while a complete line waits for room; only an unfinished
  // line that is too long closes the connection.
  return open && (c->in.size() <= kLineCap || c->line_waiting());
}

// Returns whether the connection stays open. A refused line normally leaves it open; only the
// spare connection is closed by one.
bool LocalSocket::handle_line(const std::shared_ptr<Connection>& c, std::string_view text) {
  auto parsed = base::parse_json_strict(text);
  // Read before the checks, so that a refusal can carry the request's id; null when there is none.
  base::Json id = nullptr;
  if (parsed && parsed->is_object()) {
    if (const base::Json* v = base::member(*parsed, "id")) id = *v;
  }
  auto refuse = [&](std::string why) {
    c->send(answer_line(id, Answer::failure(std::move(why))));
    return true;
  };
  if (!parsed || !parsed->is_object()) return refuse("Nothing was done: each line must be one JSON object.");
  const base::Json& message = *parsed;
  auto core = app_.lock();
  std::weak_ptr<Connection> weak = c;

  // Comes before the spare test, because a hand-over is the one request a spare connection may
  // make.
  if (const base::Json* second = base::member(message, "second")) {
    std::vector<std::string> args;
    if (second->is_array())
      for (const auto& a : *second)
        if (a.is_string()) args.push_back(a.get<std::string>());
    std::filesystem::path folder = base::text_member(message, "cwd").value_or("");
    if (!core) return refuse("The program is quitting.");
    // Made here and not in the posted job, so that requests still waiting for the event loop
    // already count against the cap.
    auto ticket = std::make_shared<Ticket>(c, waker_, clock_);
    // Taken on the event loop, one at a time, so that a flood of hand-overs waits in the client's socket.
    App(core).post([second = second_, weak, ticket, args = std::move(args), folder = std::move(folder)]() mutable {
      if (second) second(std::move(args), std::move(folder));
      if (auto conn = weak.lock()) conn->send(base::Json::object({{"handed", true}}));
      ticket->finish();
    });
    return true;
  }
  if (c->spare) {
    refuse("Nothing was done: every connection of the program is taken; only a later start may hand over now.");
    return false;
  }

  if (!serves_pages_)
    return refuse("Nothing was done: the program's pages are in its windows; this socket takes only a later start.");
  auto command = base::text_member(message, "invoke");
  if (!command) return refuse("Nothing was done: name the command to invoke (`invoke`).");
  base::Json args = base::Json::object();
  if (const base::Json* a = base::member(message, "args")) args = *a;
  std::optional<std::string> url = base::text_member(message, "url");
  if (!core) return refuse("The program is quitting.");
  auto ticket = std::make_shared<Ticket>(c, waker_, clock_);
  // Pages are served on the event loop's thread, as a web view's calls would be.
  App(core).post([core_weak = std::weak_ptr<AppCore>(core), weak, ticket, id, command = *command,
                  args = std::move(args), url = std::move(url)]() mutable {
    auto core = core_weak.lock();
    // The ticket's last copy goes with the job, which gives the slot back without an answer.
    if (!core) return;
    App app(core);
    // A client that names no url is treated as the main window's current page, or as an empty one
    // without that window.
    std::string page = url ? *url : (app.window("main") ? app.window("main")->url() : std::string());
    // The answer may come later. If the callback is dropped uncalled, the ticket's destructor
    // still frees the slot.
    app.commands().invoke("main", page, command, std::move(args), [weak, id, ticket](Answer answer) {
      if (auto conn = weak.lock()) conn->send(answer_line(id, answer));
      ticket->finish();
    });
  });
  return true;
}

// Callers pass a pointer from a list of their own: a reference into connections_ itself would
// change under the erase at the end.
void LocalSocket::close_connection(const std::shared_ptr<Connection>& c) {
  {
    // Under the write lock, so that a thread in send either finishes first or finds `closed` set
    // and does not touch the descriptor.
    std::lock_guard lock(c->write_mutex);
    if (!c->closed) {
      c->closed = true;
      c->fd.reset();
    }
  }
  if (c->page != 0)
    if (auto core = app_.lock()) App(core).remove_listener(c->page);
  std::erase(connections_, c);
}

}  // namespace dovrik::shell::host
