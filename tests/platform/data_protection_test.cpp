/*
 * Checks that a text sealed under a key file opens again with that key, and that a changed text, a
 * damaged key file or an absent one gives no result.
 */
#include "platform/host/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

TEST(FileKeyProtection, SealsForThisUserAndRefusesWhatDoesNotOpen) {
  testing::TempHome home;
  auto key_file = home.path() / "keys" / "user.key";
  FileKeyProtection protection(key_file);
  auto sealed = protection.protect("secret-token");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->find("secret-token"), std::string::npos);
  EXPECT_EQ(protection.unprotect(*sealed), "secret-token");

  struct stat st {};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  // The key is for its owner alone to read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  std::string tampered = *sealed;
  // One flipped bit must be enough for a refusal, not for a wrong text.
  tampered[14] ^= 1;
  EXPECT_FALSE(protection.unprotect(tampered).has_value());
  EXPECT_FALSE(protection.unprotect("short").has_value());

  // Another instance reads the same key; the key file is never replaced.
  FileKeyProtection again(key_file);
  EXPECT_EQ(again.unprotect(*sealed), "secret-token");
  ASSERT_TRUE(again.protect("x").has_value());
  EXPECT_EQ(testing::read_file(key_file).size(), 32u);
}

TEST(FileKeyProtection, ADamagedKeyFileIsAnErrorNotAReplacement) {
  testing::TempHome home;
  auto key_file = home.write("user.key", "too short");
  FileKeyProtection protection(key_file);
  EXPECT_FALSE(protection.protect("x").has_value());
  // A new key in its place would leave everything sealed under the old one closed for good.
  EXPECT_EQ(testing::read_file(key_file), "too short");
}

TEST(FileKeyProtection, NothingOpensBeforeAKeyExists) {
  testing::TempHome home;
  FileKeyProtection protection(home.path() / "none.key");
  // Only sealing may create a key; a failed opening leaves no file behind.
  EXPECT_FALSE(protection.unprotect(std::string(40, 'a')).has_value());
  EXPECT_FALSE(std::filesystem::exists(home.path() / "none.key"));
}

}  // namespace
}  // namespace dovrik::platform::host
