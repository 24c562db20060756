/*
 * Computes SHA-256 through OpenSSL's EVP interface for a whole text, for pieces given over time
 * and for a file, and draws random bytes. The three hashing paths share one closing step, which
 * ends the context and writes the digest in hexadecimal. A context takes no more data after that
 * step, so feeding must be complete before the digest is asked for.
 */
#include "base/digest.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/encoding.h"
#include "base/refusal.h"

namespace dovrik::base {
namespace {

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// OpenSSL sets len to the real digest size, 32 bytes for SHA-256, so the result has 64 digits.
std::string finish(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(md), len));
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
  return finish(ctx.get());
}

struct Sha256::Context {
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  EVP_DigestInit_ex(context_->ctx.get(), EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(context_->ctx.get(), bytes.data(), bytes.size()); }

// Ends the context: call it once, after the last update.
std::string Sha256::hex() { return finish(context_->ctx.get()); }

std::expected<FileDigest, Refusal> sha256_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::unexpected(Refusal("the file could not be opened"));
  // The loop already reads 64 KiB at a time, so stdio's own buffer would just add a copy. This
  // must precede the first read.
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 16);
  FileDigest out;
  for (;;) {
    std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    if (n > 0) {
      EVP_DigestUpdate(ctx.get(), buffer.data(), n);
      // Counted from the same reads that feed the hash, so size and digest describe the same
      // bytes.
      out.bytes += n;
    }
    // A short read means end of file or an error. A file of exactly 65536 bytes takes a second
    // read, which returns 0 and ends the loop.
    if (n < buffer.size()) {
      // The error flag belongs to the stream, so it is read before fclose.
      bool failed = std::ferror(file) != 0;
      std::fclose(file);
      if (failed) return std::unexpected(Refusal("the file could not be read"));
      break;
    }
  }
  out.sha256 = finish(ctx.get());
  return out;
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  // Throws when the generator fails, so the zero-filled buffer is never returned as random. A
  // count of 0 gives an empty string without asking it.
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("no random bytes");
  return out;
}

}  // namespace dovrik::base
