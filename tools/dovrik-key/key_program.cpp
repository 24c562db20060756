/*
 * Makes a P-256 key, keeps its private half sealed in a file, and signs messages with it. run()
 * matches the arguments to a command; making and signing each ask `confirm` before they go ahead
 * and write one base64 line to `out`, while the returned code tells how it ended. The file is
 * kMagic followed by the DER private key as sealed by the DataProtection, which must be able to
 * open it again to sign.
 */
#include "key_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <ostream>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include "approval_key/word_act.h"
#include "base/encoding.h"

namespace dovrik::key_program {
namespace {

// What begins every key file this program makes; a file without it is not ours and is left alone.
constexpr std::string_view kMagic = "dovrik-key file 1\n";

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Closes its descriptor once, so copying is ruled out; a negative value from a failed open() is
// kept and not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string public_key_der(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int n = i2d_PUBKEY(key, &der);
  if (n <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

// Empty on failure. OpenSSL's buffer is wiped before it is freed, but the returned copy is the
// caller's to wipe, as make() does.
std::string private_key_der(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int n = i2d_PrivateKey(key, &der);
  if (n <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_cleanse(der, static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

// True when the path holds a regular file (not a link) that this program made.
bool is_our_key_file(const std::string& path) {
  // O_NOFOLLOW fails on a link, and fstat() on the open descriptor judges the very file whose head
  // is read next, even if the path changes meanwhile.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string head(kMagic.size(), '\0');
  return ::read(fd.get(), head.data(), head.size()) == static_cast<ssize_t>(head.size()) && head == kMagic;
}

// O_EXCL refuses a path that exists, so nothing is overwritten, and the owner-only mode holds from
// the moment of creation. A partial write goes on from `done`; if the content or fsync() falls
// short, the file is removed so no half key stays behind.
bool write_new_key_file(const std::string& path, std::string_view content) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return false;
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done != content.size() || ::fsync(fd.get()) != 0) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

enum class Read { ok, missing, bad };

Read read_key_file(const std::string& path, platform::DataProtection& protection, Pkey& key) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return errno == ENOENT ? Read::missing : Read::bad;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536) return Read::bad;
  std::string content(static_cast<std::size_t>(st.st_size), '\0');
  if (::read(fd.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) return Read::bad;
  if (!content.starts_with(kMagic)) return Read::bad;
  auto clear = protection.unprotect(std::string_view(content).substr(kMagic.size()));
  if (!clear) return Read::bad;
  // d2i_PrivateKey() moves the pointer it is given, so it gets this copy. The clear key is wiped
  // whether or not it parsed.
  const auto* p = reinterpret_cast<const unsigned char*>(clear->data());
  key.reset(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(clear->size())));
  OPENSSL_cleanse(clear->data(), clear->size());
  return key ? Read::ok : Read::bad;
}

int make(const std::string& path, const Confirm& confirm, platform::DataProtection& protection, std::ostream& out) {
  switch (confirm(kMakePrompt)) {
    case Confirmed::yes: break;
    default: return kStopped;
  }
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) return kFailed;
  std::string secret = private_key_der(key.get());
  auto sealed = protection.protect(secret);
  // Wiped before the result is looked at, so a failed protect() doesn't leave `secret` in memory
  // either.
  OPENSSL_cleanse(secret.data(), secret.size());
  if (!sealed) return kFailed;
  // A new key replaces only a key file of ours; anything else at the path stays.
  struct stat st {};
  // lstat() also sees a dangling link, which is_our_key_file() then refuses. The old key is
  // removed after the new one has been made and sealed, so a failure up to there leaves it in
  // place.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!is_our_key_file(path) || ::unlink(path.c_str()) != 0) return kFailed;
  }
  if (!write_new_key_file(path, std::string(kMagic) + *sealed)) return kFailed;
  out << base::base64_encode(public_key_der(key.get())) << "\n";
  return kDone;
}

int sign(const std::string& path, std::string_view prompt, std::string_view message_base64, const Confirm& confirm,
         platform::DataProtection& protection, std::ostream& out) {
  // The message and the key are checked before the question, so the member isn't asked about a
  // request that lacks either.
  auto message = base::base64_decode(message_base64);
  if (!message) return kFailed;
  Pkey key;
  switch (read_key_file(path, protection, key)) {
    case Read::ok: break;
    case Read::missing: return kNoKey;
    case Read::bad: return kFailed;
  }
  // The member reads one clean line, the same that is signed for.
  std::string line = approval_key::clean_prompt(prompt, 1000);
  if (confirm(line) != Confirmed::yes) return kStopped;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::size_t size = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(message->data()),
                     message->size()) != 1)
    return kFailed;
  // The call without a buffer gave the largest size. A DER-encoded ECDSA signature varies in
  // length, up to 72 bytes for P-256, so the second call sets the real size and resize() cuts the
  // rest.
  std::string signature(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message->data()), message->size()) != 1)
    return kFailed;
  signature.resize(size);
  out << base::base64_encode(signature) << "\n";
  return kDone;
}

}  // namespace

int run(const std::vector<std::string>& args, const Confirm& confirm, platform::DataProtection& protection,
        std::ostream& out) {
  if (args.size() == 1 && args[0] == "status") {
    out << R"({"enclave":false,"biometry":false})" << "\n";
    return kDone;
  }
  if (args.size() == 2 && args[0] == "make") return make(args[1], confirm, protection, out);
  if (args.size() == 4 && args[0] == "sign") return sign(args[1], args[2], args[3], confirm, protection, out);
  return kFailed;
}

}  // namespace dovrik::key_program
