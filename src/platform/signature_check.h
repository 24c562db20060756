#pragma once
// The test of a maker's installer: whether its code signature holds now, and who signed it.
#include <expected>
#include <filesystem>
#include <string>

namespace dovrik::platform {

// What the test reports, each a text that may be empty.
struct InstallerSeal {
  std::string status;   // "Valid" when the signature holds; else the kind of failure, such as "NotSigned"
  std::string subject;  // the signer certificate's subject, most specific name first: CN=..., O=..., C=...
  std::string thumb;    // the signer certificate's SHA-1 thumbprint in upper-case hexadecimal
  std::string product;  // the signed program's name
  std::string version;  // the program's version
};

struct SealFailure {
  // The system's error text when the test could not run; empty when it ran but its answer could not be read.
  std::string error;
};

class SignatureCheck {
 public:
  virtual ~SignatureCheck() = default;
  // Blocking: it waits for the test, at most its time limit.
  virtual std::expected<InstallerSeal, SealFailure> read_seal(const std::filesystem::path& installer) = 0;
};

}  // namespace dovrik::platform
