/*
 * Checks how the answer of a signature check becomes the facts shown for an installer or a
 * refusal, with canned answers in place of signed files. The developer's name is first cut out of
 * subject lines on its own. Then check_installer_signature is given a valid seal, seals with other
 * statuses and two failures to read one.
 */
#include <gtest/gtest.h>

#include "computer/programs/signature_test.h"

namespace dovrik::computer::programs {
namespace {

class CannedSeal final : public platform::SignatureCheck {
 public:
  explicit CannedSeal(std::expected<platform::InstallerSeal, platform::SealFailure> answer) : answer_(std::move(answer)) {}
  std::expected<platform::InstallerSeal, platform::SealFailure> read_seal(const std::filesystem::path&) override {
    return answer_;
  }

 private:
  std::expected<platform::InstallerSeal, platform::SealFailure> answer_;
};

// A quoted name keeps its comma, and an unclosed quote runs to the end; an unquoted name stops at
// the comma and is trimmed.
TEST(SealFacts, DeveloperIsTheCommonName) {
  EXPECT_EQ(developer_of(R"(CN="Maker, Inc.", O=Maker, C=US)"), "Maker, Inc.");
  EXPECT_EQ(developer_of(R"(CN="Unclosed, Inc)"), "Unclosed, Inc");
  EXPECT_EQ(developer_of("CN= Notepad++ , O=Notepad++, C=FR"), "Notepad++");
  EXPECT_EQ(developer_of("O=No Name, C=FR"), "");
}

TEST(SealFacts, StatusesAndUnreadableAnswers) {
  // The padding shows that values are trimmed: with its spaces the status still counts as Valid.
  platform::InstallerSeal valid{" Valid ", "O=Only", std::string(40, 'A') + " ", " Product ", " 1.2 "};
  CannedSeal good(valid);
  auto facts = check_installer_signature(&good, "x.exe");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->developer, "");
  // Twelve of the forty characters are kept.
  EXPECT_EQ(facts->team, std::string(12, 'A'));
  EXPECT_EQ(facts->product, "Product");
  EXPECT_EQ(facts->version, "1.2");

  // Case counts, so valid is refused; an empty status leaves empty brackets in the sentence.
  for (std::string status : {"valid", "NotSigned", ""}) {
    platform::InstallerSeal seal = valid;
    seal.status = status;
    CannedSeal bad(seal);
    EXPECT_EQ(check_installer_signature(&bad, "x.exe").error(),
              road::Refusal("never", "Nothing was installed: it is not signed by its maker, or its signature does "
                                         "not hold (" + status + "), so dovrik does not run it. Say so in a line."));
  }
  CannedSeal unreadable(std::unexpected(platform::SealFailure{}));
  EXPECT_EQ(check_installer_signature(&unreadable, "x.exe").error(), "Nothing was installed: its signature could not be read.");
  CannedSeal not_run(std::unexpected(platform::SealFailure{"No such file or directory"}));
  EXPECT_EQ(check_installer_signature(&not_run, "x.exe").error(),
            "Nothing was installed: its signature could not be read (No such file or directory).");
}

}  // namespace
}  // namespace dovrik::computer::programs
