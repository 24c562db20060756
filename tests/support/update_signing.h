#pragma once
// An updater's key pair made at test time, so that no private key is kept anywhere: the public half in the form
// the updater's key setting holds, and signatures of packages in the form a release manifest carries.
#include <memory>
#include <string>
#include <string_view>

namespace dovrik::testing {

class TestSigningKey {
 public:
  TestSigningKey();
  ~TestSigningKey();
  TestSigningKey(const TestSigningKey&) = delete;
  TestSigningKey& operator=(const TestSigningKey&) = delete;

  // Base64 of the two-line public key text.
  std::string public_setting() const;
  // Base64 of the signature text of `package` with the trusted comment `trusted`; `prehashed` signs its
  // BLAKE2b-512 digest instead.
  std::string sign(std::string_view package, bool prehashed = false,
                   std::string_view trusted = "timestamp:0\tfile:dovrik-setup") const;
  // The signature a release of `version` carries: its trusted comment names the version.
  std::string sign_release(std::string_view package, std::string_view version) const;

 private:
  std::string raw_sign(std::string_view message) const;
  void* key_ = nullptr;  // EVP_PKEY
  std::string key_id_;
};

}  // namespace dovrik::testing
