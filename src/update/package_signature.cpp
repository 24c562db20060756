/*
 * Reads the updater's key and tests a package against it with OpenSSL. Both steps undo an outer
 * base64, split the text into lines and decode the lines that carry binary data, whose sizes are
 * tested before they are cut up. The check verifies two signatures under one key: the first over
 * the package or its digest, the second over the first signature and the trusted comment. The
 * comment it hands back is what signed_version searches for the release.
 */
#include "update/package_signature.h"

#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "base/encoding.h"
#include "base/refusal.h"

namespace dovrik::update {
namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSignatureSize = 64;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The lines are views into `text`, so the decoded string must outlive them. A closing newline adds
// no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verifies(std::string_view public_key, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  // Ed25519 does its own hashing, so the digest argument stays null. A key of the wrong length has
  // already come back null and ends here too.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // 1 is the one success value; 0 and negative results both count as no match.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // `size` comes back as 64, the digest length of BLAKE2b-512.
  if (EVP_Digest(bytes.data(), bytes.size(), out, &size, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace

std::expected<UpdaterKey, base::Refusal> read_updater_key(std::string_view setting) {
  auto text = base::base64_decode(setting);
  auto lines = text ? lines_of(*text) : std::vector<std::string_view>();
  std::optional<std::string> raw = lines.size() >= 2 ? base::base64_decode(lines[1]) : std::nullopt;
  // 2 + 8 + 32 = 42 bytes. The size is tested first, so the substr calls below stay in range.
  if (!raw || raw->size() != 2 + kKeyIdSize + kKeySize || raw->compare(0, 2, "Ed") != 0)
    return std::unexpected(base::Refusal("the updater's public key does not read"));
  return UpdaterKey{raw->substr(2, kKeyIdSize), raw->substr(2 + kKeyIdSize)};
}

std::expected<std::string, base::Refusal> check_package_signature(std::string_view package, std::string_view signature,
                                                                  const UpdaterKey& key) {
  auto text = base::base64_decode(signature);
  auto lines = text ? lines_of(*text) : std::vector<std::string_view>();
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix))
    return std::unexpected(base::Refusal("the package's signature does not read"));
  auto raw = base::base64_decode(lines[1]);
  auto global = base::base64_decode(lines[3]);
  // The signature line holds 2 + 8 + 64 = 74 bytes; the global one is a bare signature of 64, with
  // no algorithm or key id.
  if (!raw || raw->size() != 2 + kKeyIdSize + kSignatureSize || !global || global->size() != kSignatureSize)
    return std::unexpected(base::Refusal("the package's signature does not read"));
  std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return std::unexpected(base::Refusal("the package's signature does not read"));
  // Comparing ids first gives a clearer reason than a failed match. The id is not proof of the
  // key; the two verifications below are.
  if (raw->compare(2, kKeyIdSize, key.key_id) != 0)
    return std::unexpected(base::Refusal("the package is signed with another key than the updater's"));
  std::string sig = raw->substr(2 + kKeyIdSize);
  // "ED" signs the package's BLAKE2b-512 digest, "Ed" the package itself.
  std::optional<std::string> digest;
  if (algorithm == "ED" && !(digest = blake2b512(package)))
    return std::unexpected(base::Refusal("the package's digest could not be made"));
  std::string_view message = digest ? std::string_view(*digest) : package;
  std::string comment(lines[2].substr(kTrustedPrefix.size()));
  // The second signature covers the 64 raw bytes of the first, followed directly by the comment
  // without its prefix. That ties the comment to this package: one taken from another release's
  // signature fails.
  if (!ed25519_verifies(key.public_key, message, sig) || !ed25519_verifies(key.public_key, sig + comment, *global))
    return std::unexpected(base::Refusal("the package's signature does not match"));
  return comment;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  while (true) {
    const std::size_t tab = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, tab);
    // The first matching field wins, and the name must open the field. An empty "version:" gives
    // an empty string, which is not the same as none.
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

}  // namespace dovrik::update
