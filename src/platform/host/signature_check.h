#pragma once
#include <chrono>
#include <memory>

#include "platform/programs.h"
#include "platform/host/work_folders.h"
#include "platform/signature_check.h"

namespace dovrik::platform::host {

// Authenticode signatures tested with osslsigncode: `verify` for whether the signature holds against the
// trusted certificates, `extract-signature` for the signer's certificate, read with OpenSSL.
class OsslSignatureCheck final : public SignatureCheck {
 public:
  struct Options {
    std::filesystem::path program = "/usr/bin/osslsigncode";
    std::filesystem::path trusted = "/etc/ssl/certs/ca-certificates.crt";  // the certificates a signer must lead to
    std::chrono::milliseconds limit{120'000};                             // per run of the program
    std::shared_ptr<const WorkFolders> work = std::make_shared<HostWorkFolders>();  // where the signature goes
  };
  OsslSignatureCheck(std::shared_ptr<const Programs> programs, Options options)
      : programs_(std::move(programs)), options_(std::move(options)) {}
  explicit OsslSignatureCheck(std::shared_ptr<const Programs> programs) : OsslSignatureCheck(std::move(programs), Options{}) {}

  std::expected<InstallerSeal, SealFailure> read_seal(const std::filesystem::path& installer) override;

 private:
  std::shared_ptr<const Programs> programs_;
  Options options_;
};

// The facts of `verify`'s report: "Valid", "NotSigned", "HashMismatch" or "NotTrusted"; the signed
// program's description as its product.
InstallerSeal read_verify_report(std::string_view report, bool succeeded);
// The signer's subject and thumbprint from a PEM signature; false when it holds no readable signer.
bool read_signer(std::string_view pem, InstallerSeal& seal);

}  // namespace dovrik::platform::host
