// A look reads a private copy taken through the granted folder, so what is put in the file's place after the
// path was checked shows nothing from outside the granted folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "base/digest.h"
#include "computer/member_files/file_acts_fixture.h"
#include "computer/road/member_paths.h"
#include "computer/looks/looks.h"

namespace dovrik::computer::looks {
namespace {

namespace fs = std::filesystem;

// Adds the path check that comes before a take, so a test can put its own steps between the check
// and the take.
class LooksTake : public member_files::FileActsTest {
 protected:
  // A failed check is reported here and gives an empty path, so the calling test goes on to fail
  // at its take instead of reading a missing value.
  road::MemberPath checked(const std::string& text) {
    auto item = road::resolve_member_item(computer, folders, text, true);
    EXPECT_TRUE(item.has_value()) << (item ? std::string() : item.error().status());
    return item ? *item : road::MemberPath{};
  }
};

TEST_F(LooksTake, TheCopyHoldsTheFileAsOpenedAndGoesWithTheLook) {
  home.write("Docs/pic.png", "picture bytes");
  auto taken = take_member_file(computer, checked("~/Docs/pic.png"));
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_EQ(taken->path, at("Docs/pic.png"));
  EXPECT_EQ(taken->copy.filename(), "pic.png");
  EXPECT_NE(taken->copy.parent_path(), at("Docs"));
  EXPECT_EQ(testing::read_file(taken->copy), "picture bytes");
  EXPECT_EQ(taken->facts["sha256"], base::sha256_hex("picture bytes"));
  EXPECT_EQ(taken->size, 13u);
  EXPECT_EQ(fs::status(taken->copy.parent_path()).permissions(), fs::perms::owner_all);
  // The path is noted first because the next line destroys the taken file. Putting an error in its
  // place ends the value, and with it goes the private folder, not just the copy.
  const fs::path copy = taken->copy;
  taken = std::unexpected(std::error_code());
  EXPECT_FALSE(fs::exists(copy.parent_path()));
}

TEST_F(LooksTake, WhatIsSwappedInAfterTheCheckIsNotTaken) {
  // This lies in the home but beside Docs, so no grant covers it.
  home.write("secret.png", "outside the grants");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> swap;
  };
  const std::vector<Case> cases = {
      {"a link to a file outside", [&](const fs::path& p) { fs::create_symlink(at("secret.png"), p); }},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const Case& c : cases) {
    // Each round needs a plain file at first, because the path must pass the check before anything
    // is swapped.
    home.write("Docs/race.png", "inside");
    const road::MemberPath item = checked("~/Docs/race.png");
    fs::remove(at("Docs/race.png"));
    c.swap(at("Docs/race.png"));
    auto taken = take_member_file(computer, item);  // must come back at once, not wait on the pipe
    EXPECT_FALSE(taken.has_value()) << c.what;
    // For a link this removes the link and not its target. Left in place, it would make the next
    // round's write go through to secret.png.
    fs::remove(at("Docs/race.png"));
  }
}

}  // namespace
}  // namespace dovrik::computer::looks
