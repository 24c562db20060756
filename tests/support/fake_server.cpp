/*
 * Runs a real HTTP server on a free loopback port and answers from replies a test has prepared.
 * Each request is recorded first, then matched to a one-time reply or a standing rule, and may be
 * held until the test releases it; a GET for acts that matches neither waits as a long poll.
 * Server threads and the test share all this state under one mutex, and one condition variable
 * signals its changes. Replies can also drop the connection, pause within the body or break off
 * early.
 */
#include "support/fake_server.h"

#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/text.h"

namespace dovrik::testing {
namespace {

int port_of(const sockaddr_in& address) { return ntohs(address.sin_port); }

// Shuts the server's end of the connection from `remote_port`: its client reads the end at once, no answer.
void drop_connection(int local_port, int remote_port) {
  std::error_code error;
  // Looks through the process's open descriptors for the connection; those that are not IPv4
  // sockets or have no peer, such as the listening socket, are passed over.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in here{}, peer{};
    socklen_t size = sizeof here;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&here), &size) != 0 || here.sin_family != AF_INET) continue;
    size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
    // Both ports must match in this order. A client in the same process has the two ports swapped,
    // so its end is left alone. The descriptor is shut down but not closed, since the library
    // still owns it.
    if (port_of(here) == local_port && port_of(peer) == remote_port) ::shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  // Names match in any ASCII case; the first match wins, and a missing header gives an empty
  // string.
  for (const auto& [k, v] : headers)
    if (base::equal_ignoring_ascii_case(k, name)) return v;
  return {};
}

FakeServer::FakeServer(bool keep_alive) : server_(std::make_unique<httplib::Server>()) {
  // With a count of 1 the server closes each connection after one answer.
  if (!keep_alive) server_->set_keep_alive_max_count(1);
  server_->set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(&req, &res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);
  // A held request blocks its worker thread, so the pool needs room for the held ones and for
  // those that must still be answered.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  int listening = -1;
  server_->set_socket_options([&listening](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Binding runs this callback, which is how the descriptor gets out for the second listen
    // below.
    listening = sock;
  });
  int port = server_->bind_to_any_port("127.0.0.1");
  // The library listens with a backlog of 5; a burst of act replies would wait for SYN retries.
  if (listening >= 0) ::listen(listening, 1024);
  base_ = "http://127.0.0.1:" + std::to_string(port);
  // The constructor then waits for the loop to run, so a client can connect as soon as it returns.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  {
    std::lock_guard lock(mutex_);
    // Must be set and signalled before the join: handlers blocked in a wait would otherwise keep
    // the server thread from ending.
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeServer::queue_poll(Reply reply) {
  {
    std::lock_guard lock(mutex_);
    polls_.push_back(std::move(reply));
  }
  cv_.notify_all();
}

void FakeServer::release_polls() {
  {
    std::lock_guard lock(mutex_);
    // A counter rather than a flag: each waiter compares it with the value it saw earlier, so one
    // release frees those waiting now and later requests are held again without a reset.
    ++release_epoch_;
  }
  cv_.notify_all();
}

std::size_t FakeServer::held_polls() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void FakeServer::on(const std::string& method, const std::string& path_prefix, Reply reply) {
  std::lock_guard lock(mutex_);
  // Standing rules are searched from the newest back, so a later rule overrides an earlier one
  // with the same prefix.
  rules_.push_back(Rule{method, path_prefix, std::move(reply)});
}

void FakeServer::queue(const std::string& method, const std::string& path_prefix, Reply reply) {
  std::lock_guard lock(mutex_);
  // Each of these serves one request, oldest match first, and goes before the standing rules.
  queued_.push_back(Rule{method, path_prefix, std::move(reply)});
}

void FakeServer::hold(const std::string& method, const std::string& path_prefix) {
  std::lock_guard lock(mutex_);
  holds_.emplace_back(method, path_prefix);
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeServer::forget_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::vector<RecordedRequest> FakeServer::requests_to(const std::string& method, const std::string& prefix) const {
  std::vector<RecordedRequest> out;
  // requests() takes the lock and returns a copy; locking here as well would deadlock.
  for (auto& r : requests())
    if (r.method == method && r.path.starts_with(prefix)) out.push_back(r);
  return out;
}

bool FakeServer::await_requests(const std::string& method, const std::string& prefix, std::size_t count,
                                std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Returns false if the limit passes first. Requests already recorded count too, unless
  // forget_requests cleared them.
  return cv_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) {
             return r.method == method && r.path.starts_with(prefix);
           })) >= count;
  });
}

bool FakeServer::await_held_polls(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return held_ >= count; });
}

void FakeServer::handle(const void* request, void* response) {
  const auto& req = *static_cast<const httplib::Request*>(request);
  auto& res = *static_cast<httplib::Response*>(response);
  RecordedRequest record;
  record.method = req.method;
  auto q = req.target.find('?');
  // "/a?x=1" splits into "/a" and "x=1"; without a question mark the whole target is the path and
  // the query is empty.
  record.path = req.target.substr(0, q);
  record.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  for (const auto& [k, v] : req.headers) record.headers.emplace(k, v);
  record.body = req.body;
  record.at = std::chrono::steady_clock::now();
  record.remote_port = req.remote_port;

  Reply reply;
  std::uint64_t asked_in = 0;
  {
    std::unique_lock lock(mutex_);
    // Read under the same lock that records the request, so a release made after a test sees the
    // request is noticed later by a body that pauses.
    asked_in = release_epoch_;
    requests_.push_back(record);
    cv_.notify_all();
    bool found = false;
    auto next = std::find_if(queued_.begin(), queued_.end(), [&](const Rule& q) {
      return q.method == record.method && record.path.starts_with(q.prefix);
    });
    if (next != queued_.end()) {
      reply = std::move(next->reply);
      queued_.erase(next);
      found = true;
    }
    for (auto it = rules_.rbegin(); !found && it != rules_.rend(); ++it) {
      if (it->method == record.method && record.path.starts_with(it->prefix)) {
        reply = it->reply;
        found = true;
        break;
      }
    }
    bool held = std::any_of(holds_.begin(), holds_.end(), [&](const auto& h) {
      return h.first == record.method && record.path.starts_with(h.second);
    });
    // The reply was looked up before this wait, so rules added while the request is held do not
    // affect it.
    if (held) {
      ++held_;
      cv_.notify_all();
      std::uint64_t epoch = release_epoch_;
      cv_.wait(lock, [&] { return stopping_ || release_epoch_ != epoch; });
      --held_;
      cv_.notify_all();
    }
    if (!found && record.method == "GET" && record.path.ends_with("/api/executor/acts")) {
      ++held_;
      // Tickets grow with arrival, so the lowest in the set belongs to the poll that has waited
      // longest.
      std::uint64_t ticket = next_ticket_++;
      held_tickets_.insert(ticket);
      cv_.notify_all();
      std::uint64_t epoch = release_epoch_;
      // With tickets 4 and 5 waiting and one reply queued, 4 takes it and 5 goes on waiting.
      auto turn = [&] { return !polls_.empty() && *held_tickets_.begin() == ticket; };
      cv_.wait(lock, [&] { return stopping_ || turn() || release_epoch_ != epoch; });
      --held_;
      held_tickets_.erase(ticket);
      // Wakes the others because another ticket may now be the lowest. They cannot check until
      // this thread gives up the lock, by which time it has taken its reply.
      cv_.notify_all();
      // A released poll also takes a queued reply if there is one; otherwise it gets an empty list
      // of acts.
      if (!polls_.empty()) {
        reply = std::move(polls_.front());
        polls_.pop_front();
      } else {
        reply.body = R"({"acts":[]})";
      }
    }
  }
  if (reply.drop) {
    drop_connection(req.local_port, req.remote_port);
    return;
  }
  res.status = reply.status;
  if (reply.hold_after) {
    // Shared because the library calls the provider after this handler has returned and reply is
    // gone.
    auto body = std::make_shared<std::string>(reply.body);
    std::size_t hold = *reply.hold_after;
    res.set_content_provider(
        body->size(), reply.content_type,
        [this, body, hold, asked_in, held = false](size_t offset, size_t length, httplib::DataSink& sink) mutable {
          // The library calls again with a growing offset. For a body of 10 and a hold of 4, the
          // first call sends 4 bytes, and the call at offset 4 waits and then sends the other 6.
          if (offset >= hold && !held) {
            held = true;
            std::unique_lock lock(mutex_);
            ++held_;
            cv_.notify_all();
            // Compared with the count from when the request arrived, so a release made since then
            // lets the body through without a wait.
            cv_.wait(lock, [&] { return stopping_ || release_epoch_ != asked_in; });
            --held_;
            cv_.notify_all();
          }
          std::size_t end = offset < hold ? hold : body->size();
          return sink.write(body->data() + offset, std::min(length, end - offset));
        });
  } else if (reply.cut_after) {
    auto body = std::make_shared<std::string>(reply.body);
    std::size_t cut = *reply.cut_after;
    // The full size is announced but the body stops at the cut: for 10 bytes cut at 4 the client
    // gets 4, and returning false makes the library give up the response.
    res.set_content_provider(body->size(), reply.content_type,
                             [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < cut) sink.write(body->data() + offset, cut - offset);
                               return false;
                             });
  } else {
    res.set_content(reply.body, reply.content_type);
  }
}

}  // namespace dovrik::testing
