/*
 * Judges an installer's signature by running an outside program up to twice, each run under its
 * own time limit, and reading what it leaves behind. The first run's report gives the status and
 * the product; unless that status is "NotSigned", a second run extracts the signature as PEM, from
 * which OpenSSL reads the signer's subject and thumbprint. The status rests on the first run
 * alone, so when the work folder or the extracted file cannot be had, the seal goes back without a
 * signer. A run that fails or overruns its limit fails the whole check.
 */
#include "platform/host/signature_check.h"

#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/refusal.h"
#include "base/text.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

// Runs the program with its output captured; past the limit its whole group is ended.
std::expected<BoundedRun, base::Refusal> run_limited(const Programs& programs, const ProgramRun& run,
                                                     std::chrono::milliseconds limit) {
  base::RealClock clock;
  auto done = run_bounded(programs, clock, run, {}, limit, std::string::npos);
  // The limit is told in whole seconds, rounded up: 1500 ms gives (1500 + 999) / 1000 = 2.
  if (done && done->timed_out)
    return std::unexpected(base::Refusal("it took longer than " + std::to_string((limit.count() + 999) / 1000) + " s"));
  return done;
}

// The text between the first `label` and the end of its line, trimmed; empty when the label is
// absent. A last line without a line feed is taken to its end, since substr accepts npos.
std::string value_after(std::string_view report, std::string_view label) {
  std::size_t at = report.find(label);
  if (at == std::string_view::npos) return {};
  std::string_view rest = report.substr(at + label.size());
  return std::string(base::trim_white_space(rest.substr(0, rest.find('\n'))));
}

std::string utf8_of(const ASN1_STRING* value) {
  unsigned char* out = nullptr;
  int length = ASN1_STRING_to_UTF8(&out, value);
  if (length < 0) return {};
  std::string text(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
  OPENSSL_free(out);
  return text;
}

}  // namespace

InstallerSeal read_verify_report(std::string_view report, bool succeeded) {
  InstallerSeal seal;
  seal.product = value_after(report, "Text description:");
  // The order decides. A mismatch outranks everything, even an exit code of zero, and "Valid"
  // needs both that exit code and the report's own line. A failed run that still names a signer's
  // certificate is "NotTrusted"; one that names none is "NotSigned".
  if (report.find("MISMATCH") != std::string_view::npos) seal.status = "HashMismatch";
  else if (succeeded && report.find("Signature verification: ok") != std::string_view::npos) seal.status = "Valid";
  else if (report.find("Signer's certificate:") == std::string_view::npos) seal.status = "NotSigned";
  else seal.status = "NotTrusted";
  return seal;
}

bool read_signer(std::string_view pem, InstallerSeal& seal) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  PKCS7* p7 = PEM_read_bio_PKCS7(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (p7 == nullptr) return false;
  bool found = false;
  // The stack is this function's to free, but the certificates in it stay with `p7`, so `cert` and
  // its name may be used only until PKCS7_free.
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7, nullptr, 0);
  if (signers != nullptr && sk_X509_num(signers) > 0) {
    X509* cert = sk_X509_value(signers, 0);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha1(), digest, &length) == 1) {
      // A SHA-1 digest is 20 bytes, so the thumbprint is 40 hexadecimal digits, raised to upper
      // case below.
      seal.thumb = base::hex_lower(std::string_view(reinterpret_cast<char*>(digest), length));
      for (char& c : seal.thumb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The most specific name first, as the system writes a subject; a value with a separator in quotes.
    const X509_NAME* name = X509_get_subject_name(cert);
    std::string subject;
    // Walked from the last entry to the first: C=US, O="A, B", CN=App in the certificate becomes
    // CN=App, O="A, B", C=US.
    for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
      const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
      const char* key = OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)));
      std::string value = utf8_of(X509_NAME_ENTRY_get_data(entry));
      if (value.find_first_of(",+=\"<>#;") != std::string::npos) value = "\"" + value + "\"";
      if (!subject.empty()) subject += ", ";
      subject += std::string(key != nullptr ? key : "?") + "=" + value;
    }
    seal.subject = std::move(subject);
    found = true;
  }
  sk_X509_free(signers);
  PKCS7_free(p7);
  return found;
}

std::expected<InstallerSeal, SealFailure> OsslSignatureCheck::read_seal(const fs::path& installer) {
  if (!programs_) return std::unexpected(SealFailure{"no program runs on this computer"});
  ProgramRun verify;
  verify.program = options_.program;
  verify.arguments = {"verify", "-CAfile", options_.trusted.string(), "-in", installer.string()};
  verify.output = Stream::pipe;
  auto verified = run_limited(*programs_, verify, options_.limit);
  if (!verified) return std::unexpected(SealFailure{verified.error().sentence});
  // An empty report must stop here, or it would name no signer's certificate and read as
  // "NotSigned".
  if (verified->output.empty()) return std::unexpected(SealFailure{});
  InstallerSeal seal = read_verify_report(verified->output, verified->exit_code == 0);
  if (seal.status == "NotSigned") return seal;

  // The extracted signature goes in a work folder of this user alone and is read back through it.
  if (!options_.work) return seal;
  auto folder = options_.work->make("dovrik-seal-");
  if (!folder) return seal;
  fs::path pem = (*folder)->path() / "signature.pem";
  ProgramRun extract;
  extract.program = options_.program;
  extract.arguments = {"extract-signature", "-pem", "-in", installer.string(), "-out", pem.string()};
  auto extracted = run_limited(*programs_, extract, options_.limit);
  if (!extracted) return std::unexpected(SealFailure{extracted.error().sentence});
  auto file = (*folder)->folder().open_file("signature.pem");
  if (!file) return seal;
  auto text = read_whole(**file, 16u << 20);
  if (!text) return seal;
  (void)read_signer(*text, seal);
  return seal;
}

}  // namespace dovrik::platform::host
