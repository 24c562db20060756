// The signature test on real signed programs: a certificate and a signature made at test time.
#include "platform/host/signature_check.h"

#include <gtest/gtest.h>

#include "computer/programs/signature_test.h"
#include "platform/host/programs.h"
#include "support/pe_fixture.h"
#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

class SignatureCheckHost : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = home.path() / "signing";
    fs::create_directories(folder);
    // A fatal failure here in SetUp keeps the test body from running, so no test goes on without a
    // certificate or a signed program.
    ASSERT_TRUE(testing::make_signing_certificate(folder, "/C=NO/O=Test/CN=Test Maker, Inc."));
    home.write("unsigned.exe", testing::make_pe_program());
    ASSERT_TRUE(testing::sign_program(folder, home.path() / "unsigned.exe", home.path() / "signed.exe", "Notepad Test"));
  }

  // The caller chooses the file of trusted certificates, so the same signed program can be judged
  // once as trusted and once as not.
  OsslSignatureCheck check(fs::path trusted) {
    OsslSignatureCheck::Options options;
    options.trusted = std::move(trusted);
    options.work = home.platform.work_folders;
    return OsslSignatureCheck(std::make_shared<SpawnPrograms>(), options);
  }
  std::string thumbprint() {
    auto run = testing::run_tool("/usr/bin/openssl",
                                 {"x509", "-in", (folder / "cert.pem").string(), "-noout", "-fingerprint", "-sha1"});
    // openssl prints a label, an equals sign and the hash as pairs of digits parted by colons.
    // Cutting after the sign and dropping colons and the line end leaves the 40 hex digits of a
    // SHA-1 hash.
    std::string text = run.output.substr(run.output.find('=') + 1);
    std::erase_if(text, [](char c) { return c == ':' || c == '\n'; });
    return text;
  }

  testing::TempHome home;
  fs::path folder;
};

TEST_F(SignatureCheckHost, AProgramSignedByATrustedMakerHolds) {
  auto checker = check(folder / "cert.pem");
  auto seal = checker.read_seal(home.path() / "signed.exe");
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->status, "Valid");
  // The certificate was made with C, O, CN in that order; the subject is told in reverse, and the
  // name is quoted because it holds a comma.
  EXPECT_EQ(seal->subject, "CN=\"Test Maker, Inc.\", O=Test, C=NO");
  EXPECT_EQ(seal->thumb, thumbprint());
  EXPECT_EQ(seal->product, "Notepad Test");

  auto facts = computer::programs::check_installer_signature(&checker, home.path() / "signed.exe");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->developer, "Test Maker, Inc.");
  // The team is the first 12 hex digits of the thumbprint, which is 6 of its 20 bytes.
  EXPECT_EQ(facts->team, thumbprint().substr(0, 12));
}

TEST_F(SignatureCheckHost, UnsignedTamperedOrUntrustedProgramsAreRefused) {
  std::string bytes = testing::read_file(home.path() / "signed.exe");
  bytes[0x200] = '\x90';  // one byte of the code changed after signing
  home.write("tampered.exe", bytes);
  auto checker = check(folder / "cert.pem");
  struct Case {
    std::string file;
    std::string status;
  };
  // The unsigned file has no signature at all, while the tampered one still carries its signature
  // over bytes that have since changed. The two statuses keep these apart within the same refusal.
  for (const Case& c : {Case{"unsigned.exe", "NotSigned"}, Case{"tampered.exe", "HashMismatch"}}) {
    auto refused = computer::programs::check_installer_signature(&checker, home.path() / c.file);
    ASSERT_FALSE(refused) << c.file;
    EXPECT_EQ(refused.error(),
              computer::road::Refusal("never", "Nothing was installed: it is not signed by its maker, or its "
                                                   "signature does not hold (" + c.status +
                                                       "), so dovrik does not run it. Say so in a line."));
  }
  // The same signature, but its maker leads to no certificate this computer trusts.
  auto strange = check(home.path() / "unsigned.exe");
  // An untrusted maker is not a failure to read: a seal still comes back, and its status carries
  // the verdict.
  EXPECT_EQ(strange.read_seal(home.path() / "signed.exe")->status, "NotTrusted");
}

TEST_F(SignatureCheckHost, ATestPastItsLimitCannotBeRead) {
  // With exec the shell becomes the sleep itself, so ending the started process leaves no sleeping
  // child behind.
  home.write("bin/slow", "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(home.path() / "bin" / "slow", fs::perms::owner_all);
  OsslSignatureCheck::Options options;
  options.program = home.path() / "bin" / "slow";
  options.limit = std::chrono::milliseconds(200);
  OsslSignatureCheck slow(std::make_shared<SpawnPrograms>(), options);
  auto refused = computer::programs::check_installer_signature(&slow, home.path() / "signed.exe");
  ASSERT_FALSE(refused);
  // The limit of 200 milliseconds is told as 1 s in the sentence.
  EXPECT_EQ(refused.error(), "Nothing was installed: its signature could not be read (it took longer than 1 s).");
}

}  // namespace
}  // namespace dovrik::platform::host
