/*
 * Encrypts bytes with a key kept in a file and opens them again, refusing those that were altered.
 * Both directions hold the mutex while they fetch the key, which is read once and then kept in
 * memory, and run OpenSSL's cipher. Only sealing may create the key, since a new one could not
 * open anything sealed before.
 */
#include "platform/host/data_protection.h"
#include "platform/host/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <openssl/evp.h>

#include "base/digest.h"
#include "base/refusal.h"
#include "base/try.h"

namespace dovrik::platform::host {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// Binds sealed bytes to their purpose.
constexpr std::string_view kAad = "dovrik user data v1";

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

std::optional<std::string> read_key_file(const std::filesystem::path& path, bool& exists) {
  // A pipe or a device in its place is never waited on, and does not read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // errno is read before another call can change it. Only ENOENT counts as absent; a link or a
  // file without permission exists, so no new key is tried.
  exists = fd || errno != ENOENT;
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // One byte more than a key is asked for, so that a longer file shows: 33 bytes are refused just
  // as 31 are.
  std::string key(kKeyBytes + 1, '\0');
  ssize_t n = ::read(fd.get(), key.data(), key.size());
  if (n != static_cast<ssize_t>(kKeyBytes)) return std::nullopt;
  key.resize(kKeyBytes);
  return key;
}

}  // namespace

FileKeyProtection::FileKeyProtection(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

// Call with mutex_ held, because key_ is filled here. Once it is set, later changes to the file go
// unnoticed.
std::expected<std::string, base::Refusal> FileKeyProtection::key(bool create) {
  if (key_) return *key_;
  bool exists = false;
  if (auto k = read_key_file(key_file_, exists)) return *(key_ = *k);
  if (exists) return std::unexpected(base::Refusal("the key file does not read"));
  if (!create) return std::unexpected(base::Refusal("there is no key yet"));
  std::error_code ec;
  std::filesystem::create_directories(key_file_.parent_path(), ec);
  std::string fresh = base::random_bytes(kKeyBytes);
  // O_EXCL makes this fail if a file has appeared since the read above, so two processes cannot
  // each write a key.
  UniqueFd fd(::open(key_file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    // Someone made it meanwhile: use theirs.
    if (auto k = read_key_file(key_file_, exists)) return *(key_ = *k);
    return std::unexpected(base::Refusal("the key file cannot be made"));
  }
  bool ok = ::write(fd.get(), fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) && ::fsync(fd.get()) == 0;
  fd.reset();
  // A short file left behind would exist without reading as a key, and later calls would refuse
  // it.
  if (!ok) {
    ::unlink(key_file_.c_str());
    return std::unexpected(base::Refusal("the key file cannot be written"));
  }
  return *(key_ = fresh);
}

std::expected<std::string, base::Refusal> FileKeyProtection::protect(std::string_view clear) {
  std::lock_guard lock(mutex_);
  DOVRIK_TRY(k, key(true));
  // GCM breaks down when a nonce repeats under one key, so each call draws a new one.
  std::string nonce = base::random_bytes(kNonceBytes);
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  std::string out = nonce;
  // Five clear bytes give 12 + 5 + 16 = 33 sealed ones.
  out.resize(kNonceBytes + clear.size() + kTagBytes);
  int len = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The null output feeds kAad in as authenticated but unwritten data; unprotect must pass the
  // same bytes. The tag can be fetched only after the final call.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(k->data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                        static_cast<int>(kAad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o + kNonceBytes, &len, reinterpret_cast<const unsigned char*>(clear.data()),
                        static_cast<int>(clear.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + kNonceBytes + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, o + kNonceBytes + clear.size()) != 1)
    return std::unexpected(base::Refusal("the bytes could not be protected"));
  return out;
}

std::expected<std::string, base::Refusal> FileKeyProtection::unprotect(std::string_view sealed) {
  std::lock_guard lock(mutex_);
  // Below 28 bytes the subtraction that follows would wrap around; exactly 28 is a sealed empty
  // text.
  if (sealed.size() < kNonceBytes + kTagBytes) return std::unexpected(base::Refusal("not protected bytes"));
  DOVRIK_TRY(k, key(false));
  std::size_t body = sealed.size() - kNonceBytes - kTagBytes;
  std::string out(body, '\0');
  std::string tag(sealed.substr(kNonceBytes + body));
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(sealed.data());
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The tag must be set before the final call, which checks it. The decrypted bytes are unverified
  // until then, so out is returned only after it succeeds.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(k->data()), s) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                        static_cast<int>(kAad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), o, &len, s + kNonceBytes, static_cast<int>(body)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), o + len, &len) != 1)
    return std::unexpected(base::Refusal("the protected bytes do not open"));
  return out;
}

}  // namespace dovrik::platform::host
