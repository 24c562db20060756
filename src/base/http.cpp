/*
 * Sends one HTTP request through libcurl and turns the outcome into either a response or a classed
 * error. http_send borrows a transfer from the request's shared pool, or makes one for itself,
 * sets the options and blocks while libcurl calls back for headers, body and progress. The
 * callbacks share one Transfer on the sender's stack, whose flags later tell a deliberate stop
 * from a real failure. A pooled transfer goes back once the status has been read, and its slot is
 * then free for the next waiting request.
 */
#include "base/http.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <utility>

#include <curl/curl.h>

#include "base/text.h"

namespace dovrik::base {
namespace {

struct Transfer {
  // Borrowed from the caller of http_send, who waits there until the transfer has ended.
  const HttpRequest* request;
  HttpResponse response;
  bool stopped_by_reader = false;
  bool clock_expired = false;
  bool body_sized = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // With a reader set, nothing gathers in `response.body`, and `body_cap` plays no part. Returning
  // fewer bytes than were given makes libcurl end the transfer with a write error, which http_send
  // turns back into success.
  if (t->request->on_piece) {
    if (t->request->on_piece(std::string_view(data, n), t->response)) return n;
    t->stopped_by_reader = true;
    return 0;
  }
  // A body of a stated length is given its room at once: growing by doubling would hold up to twice as much.
  if (!std::exchange(t->body_sized, true))
    if (auto length = t->response.header("content-length")) {
      std::uint64_t bytes = 0;
      auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), bytes);
      // The stated length is only a hint from the server, so the reservation is held to
      // `body_cap`; a value that is not wholly a number reserves nothing.
      if (error == std::errc() && end == length->data() + length->size())
        t->response.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, t->request->body_cap)));
    }
  // The inner min keeps the unsigned subtraction from wrapping. With a cap of 10 and 8 bytes held,
  // a piece of 5 leaves room for 2: those are kept and the body is marked cut. A body of exactly
  // the cap is not cut.
  size_t room = t->request->body_cap - std::min(t->request->body_cap, t->response.body.size());
  if (n > room) {
    t->response.body.append(data, room);
    t->response.body_cut = true;
    return 0;  // ends the transfer
  }
  t->response.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  auto colon = line.find(':');
  // A status line starts each answer, so after a redirect or an interim answer only the last one's
  // headers remain.
  if (line.starts_with("HTTP/")) {
    // A reader of the body by pieces judges the status before the transfer ends.
    t->response.headers.clear();
    auto space = line.find(' ');
    long status = 0;
    // In "HTTP/1.1 404 Not Found" the space is at 8 and the three characters from 9 give 404. A
    // line too short for three digits leaves the status 0.
    if (space != std::string_view::npos && line.size() >= space + 4)
      std::from_chars(line.data() + space + 1, line.data() + space + 4, status);
    t->response.status = status;
  } else if (colon != std::string_view::npos) {
    // Lowered here because HttpResponse::header compares against a lowered key. Repeated names are
    // all kept, in the order they came.
    std::string name = ascii_lower(line.substr(0, colon));
    std::string value(trim_white_space(line.substr(colon + 1)));
    t->response.headers.emplace_back(std::move(name), std::move(value));
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Both this and a requested stop abort with the same libcurl code; `clock_expired` is what lets
  // http_send report a time-out instead of a cancellation.
  if (t->request->clock && t->request->clock->now() >= t->request->deadline) {
    t->clock_expired = true;
    return 1;
  }
  return t->request->stop.stop_requested() ? 1 : 0;
}

CURL* curl_of(const HttpTransfer& transfer) { return transfer.get(); }

HttpTransfer new_transfer() {
  static std::once_flag init;
  // The global set-up must be done before any handle is made, and once only, whichever thread
  // sends first.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return HttpTransfer(static_cast<HttpTransferHandle*>(curl_easy_init()));
}

}  // namespace

void HttpTransferCleanup::operator()(HttpTransferHandle* handle) const { curl_easy_cleanup(handle); }

// At least one transfer is allowed, since with zero every take would wait until stopped.
HttpConnections::HttpConnections(std::size_t keep_idle, std::size_t most_at_once)
    : keep_idle_(keep_idle), most_at_once_(std::max<std::size_t>(most_at_once, 1)) {}

HttpConnections::~HttpConnections() = default;

HttpTransfer HttpConnections::take(std::stop_token stop) {
  {
    std::unique_lock lock(mutex_);
    // The wait gives the last result of the condition, so a free slot is taken even if a stop was
    // already requested; null comes back only when the stop finds all slots in use.
    if (!returned_.wait(lock, stop, [&] { return in_use_ < most_at_once_; })) return nullptr;
    // The slot is claimed under the lock, while a new handle is made after it is released, so
    // other threads are not held up and the limit still holds.
    ++in_use_;
    if (!idle_.empty()) {
      HttpTransfer t = std::move(idle_.back());
      idle_.pop_back();
      return t;
    }
  }
  HttpTransfer made = new_transfer();
  // Gives the claimed slot back; otherwise each failure would lower the limit for good.
  if (!made) give_back(nullptr, false);
  return made;
}

// Must be called exactly once for each transfer that take handed out, as it lowers the count
// unconditionally. A transfer that is not kept is closed when the parameter dies, after the lock
// is released.
void HttpConnections::give_back(HttpTransfer transfer, bool keep) {
  if (transfer && keep) {
    // Forgets the options, keeps the live connection.
    curl_easy_reset(curl_of(transfer));
  }
  {
    std::lock_guard lock(mutex_);
    --in_use_;
    if (transfer && keep && idle_.size() < keep_idle_) idle_.push_back(std::move(transfer));
  }
  returned_.notify_one();
}

std::size_t HttpConnections::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

// Letter case of `name` does not matter; where a header is repeated, the first one is answered.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::string key = ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (k == key) return v;
  return std::nullopt;
}

// Any HTTP status, 404 or 500 included, counts as success here; an error means the transfer itself
// failed or never began.
std::expected<HttpResponse, HttpError> http_send(const HttpRequest& request) {
  // A line break inside a header would let a value smuggle in headers of its own.
  auto breaks_line = [](std::string_view text) {
    // The explicit length 3 brings the NUL into the searched set, where a plain literal would end
    // before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
  };
  bool unsafe = request.bearer && breaks_line(*request.bearer);
  for (const auto& [name, value] : request.headers) unsafe = unsafe || breaks_line(name) || breaks_line(value);
  if (unsafe || breaks_line(request.content_type))
    return std::unexpected(HttpError{HttpError::Kind::other, "a header holds a line break"});

  HttpTransfer owned = request.connections ? request.connections->take(request.stop) : new_transfer();
  CURL* curl = curl_of(owned);
  // take answers null both for a stop and for a failed handle, so the stop is tested first to tell
  // them apart.
  if (curl == nullptr && request.stop.stop_requested())
    return std::unexpected(HttpError{HttpError::Kind::cancelled, curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)});
  if (curl == nullptr) return std::unexpected(HttpError{HttpError::Kind::setup, "no HTTP client"});
  Transfer transfer{&request, {}};
  curl_slist* headers = nullptr;
  std::string auth;
  if (request.bearer) {
    auth = "Authorization: Bearer " + *request.bearer;
    headers = curl_slist_append(headers, auth.c_str());
  }
  for (const auto& [k, v] : request.headers) {
    // libcurl reads "Name:" as an order to drop that header; "Name;" is its form for sending one
    // with an empty value.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    headers = curl_slist_append(headers, line.c_str());
  }
  if (!request.content_type.empty())
    headers = curl_slist_append(headers, ("Content-Type: " + request.content_type).c_str());
  // A body without a stated type goes without one, not as a made-up form.
  bool typed = !request.content_type.empty();
  for (const auto& [k, v] : request.headers) typed = typed || ascii_lower(k) == "content-type";
  if (request.body && !typed) headers = curl_slist_append(headers, "Content-Type:");
  // Drops the Expect header, so a large body is sent without first waiting for a "100 Continue".
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // CUSTOMREQUEST changes only the method's word; without NOBODY libcurl would wait for a body
  // that a HEAD answer never has.
  if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (request.body) {
    // libcurl does not copy these bytes, so the request must stay unchanged until the transfer
    // ends. The explicit size lets the body hold NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Keeps libcurl from using signals for time-outs, which would be unsound with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  // The progress callback is off by default; without this neither `stop` nor `deadline` would be
  // noticed.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  if (request.compressed) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  if (request.redirects > 0) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.redirects);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  }
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.idle_timeout.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl counts this in whole seconds: 2500 ms becomes 2, and 400 ms is raised to 1, because
    // 0 would switch the check off.
    const long idle_seconds = static_cast<long>(std::max<long long>(1, request.idle_timeout.count() / 1000));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idle_seconds);
  }
  char detail[CURL_ERROR_SIZE] = {};
  // The handle keeps a pointer to this local array; give_back resets or closes the handle before
  // the array goes.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  if (!request.use_proxy) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (!request.trusted.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.trusted.c_str());
  curl_slist* resolve = nullptr;
  for (const std::string& entry : request.resolve) resolve = curl_slist_append(resolve, entry.c_str());
  if (resolve != nullptr) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);

  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // Read before give_back, after which the handle may already serve another thread.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  // A transfer that failed may hold a broken connection; it is not kept.
  if (request.connections) request.connections->give_back(std::move(owned), code == CURLE_OK);
  owned.reset();

  // Comes after give_back on purpose: the pool saw the write error and closed the half-read
  // connection, while the caller gets what arrived as a success.
  if (code == CURLE_WRITE_ERROR && (transfer.response.body_cut || transfer.stopped_by_reader)) code = CURLE_OK;
  if (code != CURLE_OK) {
    HttpError::Kind kind = HttpError::Kind::other;
    if (code == CURLE_OPERATION_TIMEDOUT || (code == CURLE_ABORTED_BY_CALLBACK && transfer.clock_expired))
      kind = HttpError::Kind::timeout;
    else if (code == CURLE_ABORTED_BY_CALLBACK) kind = HttpError::Kind::cancelled;
    else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST) kind = HttpError::Kind::connect;
    else if (code == CURLE_FAILED_INIT || code == CURLE_OUT_OF_MEMORY || code == CURLE_SSL_CACERT_BADFILE)
      kind = HttpError::Kind::setup;
    return std::unexpected(HttpError{kind, curl_easy_strerror(code), status != 0, status, detail});
  }
  transfer.response.status = status;
  return std::move(transfer.response);
}

}  // namespace dovrik::base
