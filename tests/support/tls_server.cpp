/*
 * Serves replies set by a test over TLS on a loopback port, one request per connection. The
 * constructor makes the certificate, listens and starts the accepting thread; each connection then
 * gets a thread of its own that reads the request head, looks up the path and writes the reply.
 * One mutex guards the replies, the counts, the list of connections and the release flag. When a
 * step of the setup fails the constructor returns early, so `ready()` has to be asked before
 * `base()` is used.
 */
#include "support/tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/pe_fixture.h"

namespace dovrik::testing {

TlsServer::TlsServer(const std::filesystem::path& folder)
    : certificate_(folder / "tls-cert.pem"), key_(folder / "tls-key.pem") {
  // The key is left without a passphrase so that loading it asks nothing, and the address stands
  // in the subjectAltName because clients match an IP address there.
  auto made = run_tool("/usr/bin/openssl",
                       {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key_.string(), "-out",
                        certificate_.string(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1"});
  if (made.exit_code != 0) return;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate_file(ctx, certificate_.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key_.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (ctx) SSL_CTX_free(ctx);
    return;
  }
  context_ = ctx;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in `address` is still 0, so the kernel picks a free one, which getsockname then reads
  // back.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  port_ = ntohs(address.sin_port);
  listener_ = fd;
  acceptor_ = std::thread([this] { serve(); });
}

TlsServer::~TlsServer() {
  // Set before `release`, so that a stalled answer wakes, sees it and leaves its loop instead of
  // sending the rest.
  stopping_ = true;
  release();
  // Only the acceptor adds connections, so once it has ended the list can be walked without the
  // mutex, which the answering threads may still need to finish.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& t : connections_)
    if (t.joinable()) t.join();
  if (listener_ >= 0) ::close(listener_);
  if (context_) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

void TlsServer::on(const std::string& path, TlsReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

void TlsServer::release() {
  {
    std::lock_guard lock(mutex_);
    // Stays set, so a reply that reaches its stall later does not wait either.
    released_ = true;
  }
  released_cv_.notify_all();
}

std::size_t TlsServer::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

void TlsServer::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // Waits at most 50 ms at a time, so that the loop soon notices `stopping_` when no client
    // comes.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { answer(fd); });
  }
}

void TlsServer::answer(int fd) {
  // A client that goes away mid-handshake (it refused the certificate) must not end the test with SIGPIPE.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  SSL_set_fd(ssl, fd);
  std::string request;
  if (SSL_accept(ssl) == 1) {
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, got);
    }
  }
  // In "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the path "/a". After a failed
  // handshake the request is empty, so nothing is counted or sent.
  std::size_t start = request.find(' ');
  std::size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
  if (end != std::string::npos) {
    std::string path = request.substr(start + 1, end - start - 1);
    TlsReply reply;
    {
      std::lock_guard lock(mutex_);
      // Counted before the reply goes out, so a test sees the request while its body is stalled.
      ++counts_[path];
      auto it = replies_.find(path);
      reply = it != replies_.end() ? it->second : TlsReply{404, "not here"};
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                       reply.declared_length.value_or(std::to_string(reply.body.size())) +
                       "\r\nConnection: close\r\n";
    if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
    head += "\r\n";
    bool ok = SSL_write(ssl, head.data(), static_cast<int>(head.size())) > 0;
    std::size_t sent = 0;
    while (ok && sent < reply.body.size()) {
      if (reply.stall_after && sent == *reply.stall_after) {
        std::unique_lock lock(mutex_);
        // Waiting gives up the mutex, so other connections are answered meanwhile.
        released_cv_.wait(lock, [&] { return released_ || stopping_.load(); });
        if (stopping_) break;
      }
      // Chunks end exactly at the stall. With a body of 100000 bytes and a stall after 70000, the
      // writes are 65536, 4464 and, once released, 30000.
      std::size_t limit = reply.stall_after && sent < *reply.stall_after ? *reply.stall_after : reply.body.size();
      std::size_t n = std::min<std::size_t>(65536, limit - sent);
      ok = SSL_write(ssl, reply.body.data() + sent, static_cast<int>(n)) > 0;
      sent += n;
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::close(fd);
}

}  // namespace dovrik::testing
