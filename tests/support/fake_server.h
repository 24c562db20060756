#pragma once
// A stand-in for the dovrik server on 127.0.0.1: hands out queued replies and records every request.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace dovrik::testing {

struct RecordedRequest {
  std::string method;
  std::string path;   // as sent, percent-encoding kept
  std::string query;  // as sent, without "?"
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;
  std::chrono::steady_clock::time_point at;  // when it arrived
  int remote_port = 0;                       // the client's end of the connection
  std::string header(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  // Announces the whole body but closes the connection after this many bytes.
  std::optional<std::size_t> cut_after;
  // Sends this many bytes of the body, then holds the rest as `hold` holds a request (counted among the
  // held ones) until `release_polls` or the server stops.
  std::optional<std::size_t> hold_after;
  // Closes the connection without any answer, as a server that went away.
  bool drop = false;
};

// The connection closed without an answer.
inline Reply dropped() {
  Reply r;
  r.drop = true;
  return r;
}

// A reply without brace-initializing every member.
inline Reply reply(int status, std::string body, std::string content_type = "application/json") {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

class FakeServer {
 public:
  // With `keep_alive`, connections stay open between requests as a real server keeps them; the
  // server then ends only once its clients have closed them (or after 5 s).
  explicit FakeServer(bool keep_alive = false);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // http://127.0.0.1:PORT
  std::string base() const { return base_; }

  // Replies to GET /api/executor/acts in order. A poll that finds the queue empty is held until a
  // reply is queued, `release_polls` is called or the server stops; then it answers {"acts":[]}.
  // Held polls take queued replies oldest first.
  void queue_poll(Reply reply);
  void release_polls();
  // Requests held now: polls waiting for a reply and requests that `hold` holds.
  std::size_t held_polls() const;
  // Holds every later request of `method` whose path begins with `path_prefix`, like a poll that finds no
  // reply queued, until `release_polls` or the server stops; then it is answered as usual.
  void hold(const std::string& method, const std::string& path_prefix);

  // The reply to every request of `method` whose path begins with `path_prefix` (latest rule wins).
  void on(const std::string& method, const std::string& path_prefix, Reply reply);
  // Replies to the next requests of `method` whose path begins with `path_prefix`, one each in order, before
  // the rules of `on` answer.
  void queue(const std::string& method, const std::string& path_prefix, Reply reply);

  std::vector<RecordedRequest> requests() const;
  // Forgets the requests recorded so far, so that a long run's waits look only at its latest ones.
  void forget_requests();
  std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& path_prefix) const;
  // Waits in real time, at most `limit`, until `count` requests match.
  bool await_requests(const std::string& method, const std::string& path_prefix, std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool await_held_polls(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Rule {
    std::string method, prefix;
    Reply reply;
  };

  void handle(const void* request, void* response);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string base_;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;
  std::deque<Reply> polls_;
  std::vector<Rule> rules_;
  std::deque<Rule> queued_;
  std::vector<std::pair<std::string, std::string>> holds_;
  std::size_t held_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::set<std::uint64_t> held_tickets_;
  std::uint64_t release_epoch_ = 0;
  bool stopping_ = false;
};

}  // namespace dovrik::testing
