/*
 * Makes an Ed25519 key pair and writes its public key and signatures in minisign's text form,
 * encoded in Base64 as a whole once more. The random key id drawn in the constructor goes into
 * both, so that a signature can be matched to its key. `sign` uses `raw_sign` twice: for the
 * package or its digest, then for the trusted comment.
 */
#include "support/update_signing.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "base/encoding.h"

namespace dovrik::testing {
namespace {

EVP_PKEY* as_key(void* k) { return static_cast<EVP_PKEY*>(k); }

}  // namespace

TestSigningKey::TestSigningKey() {
  key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  key_id_.resize(8);
  if (key_ == nullptr || RAND_bytes(reinterpret_cast<unsigned char*>(key_id_.data()), 8) != 1)
    throw std::runtime_error("no test key");
}

TestSigningKey::~TestSigningKey() { EVP_PKEY_free(as_key(key_)); }

std::string TestSigningKey::public_setting() const {
  unsigned char raw[32];
  size_t size = sizeof raw;
  EVP_PKEY_get_raw_public_key(as_key(key_), raw, &size);
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42 bytes, or 56 characters of Base64.
  std::string line = base::base64_encode("Ed" + key_id_ + std::string(reinterpret_cast<char*>(raw), size));
  return base::base64_encode("untrusted comment: test public key\n" + line + "\n");
}

std::string TestSigningKey::raw_sign(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t size = sizeof sig;
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  // No digest is named, since Ed25519 hashes the message itself and takes it in one call.
  bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, as_key(key_)) == 1 &&
            EVP_DigestSign(ctx, sig, &size, bytes, message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("not signed");
  return std::string(reinterpret_cast<char*>(sig), size);
}

std::string TestSigningKey::sign(std::string_view package, bool prehashed, std::string_view trusted_comment) const {
  std::string message(package);
  if (prehashed) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(package.data(), package.size(), digest, &size, EVP_blake2b512(), nullptr);
    message.assign(reinterpret_cast<char*>(digest), size);
  }
  std::string sig = raw_sign(message);
  std::string trusted(trusted_comment);
  std::string text = "untrusted comment: signature from test key\n";
  // The two letters tell the verifier whether the package itself or its digest was signed.
  text += base::base64_encode((prehashed ? "ED" : "Ed") + key_id_ + sig) + "\n";
  text += "trusted comment: " + trusted + "\n";
  // Covers the first signature and the comment's text without its label, binding the comment to
  // this package.
  text += base::base64_encode(raw_sign(sig + trusted)) + "\n";
  return base::base64_encode(text);
}

}  // namespace dovrik::testing

namespace dovrik::testing {

std::string TestSigningKey::sign_release(std::string_view package, std::string_view version) const {
  return sign(package, false, "timestamp:0\tfile:dovrik-setup\tversion:" + std::string(version));
}

}  // namespace dovrik::testing
