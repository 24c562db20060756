/*
 * Turns path texts such as ~/Documents/a.txt into real paths, or into refusals whose sentence and
 * reason are compared word for word. The fixture builds a temporary home holding granted,
 * ungranted, hidden, linked and unreachable folders, and the tests pass that home's computer and a
 * list of granted folders to resolve_member_path. A refusal from there can go on to
 * refusal_answer, which shapes it for the protocol. The later tests cover the smaller checks
 * beside it: equality with a granted folder, the AppData test, the file kind, the guard before
 * opening and the rules for a file name.
 */
#include "computer/road/member_paths.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "computer/computer.h"
#include "support/temp_home.h"

namespace dovrik::computer::road {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh instance, so a test may add to folders or read the call counter without
// affecting another.
class MemberPaths : public ::testing::Test {
 protected:
  // The constructor of computer takes home and clock, so both must stay declared above it: members
  // are initialised in declaration order, whatever the initialiser list says.
  MemberPaths() : computer(home.settings_file(), Config{}, home.platform, clock) {
    home.write("Documents/Clients/notes.txt", "n");
    home.write("Documents/.git/HEAD", "h");
    home.write("Documents/Secret/a.txt", "s");
    home.write("Documents/Gone/a.txt", "g");
    home.write("Downloads/report.zip", "PK");
    home.write("Docs/a.txt", "d");
    // Docs2 begins with the granted name Docs, so a plain text prefix comparison would wrongly let
    // it through.
    home.write("Docs2/a.txt", "d2");
    home.write("Music/a.txt", "m");
    home.write("Private/secret.txt", "p");
    home.write("AppData/Roaming/x.txt", "x");
    home.write(".ssh/config", "c");
    // The link lies in a granted folder but its target does not, so the grant has to be judged on
    // the resolved path.
    fs::create_directory_symlink(home.path() / "Private", home.path() / "Documents" / "out");
    // Secret has no leading dot. It counts as hidden only through this mark, which tests a second
    // way of being hidden beside names like .git.
    home.files->mark_hidden(home.path() / "Documents" / "Secret");
    // Gone was written to disk and then made unreachable, which keeps "is not reachable" apart
    // from "does not exist".
    home.files->make_unreachable(home.path() / "Documents" / "Gone");
    // Music, Private and Docs2 exist but are left out, so their refusals come from the missing
    // grant and not from a missing file.
    folders = {dir("Documents"), dir("Downloads"), dir("Docs")};
  }

  std::string dir(const std::string& name) const { return (home.path() / name).string(); }

  testing::TempHome home;
  base::FakeClock clock;
  Computer computer;
  std::vector<std::string> folders;
};

// Several rows hold more than one fault and so pin the order of the checks.
// ~/Documents/New/../../Private/secret.txt is missing and ungranted, yet the answer is about the
// `..`, because New does not exist and the step back cannot be followed. In
// ~/Documents/../AppData/x the folder before `..` exists, so the step is taken and the AppData
// rule answers, even with must_exist false.
TEST_F(MemberPaths, EachRefusalWithItsSentenceAndReason) {
  // The refusal lists the grants in the order of folders, with the home shortened to ~.
  const std::string granted = "~/Documents, ~/Downloads, ~/Docs";
  struct Case {
    // A text with a NUL is built with its length: 29 characters of path, the NUL and "/x" make 32.
    // Without the length the string would end at the NUL and name a real file.
    std::string text;
    bool must_exist;
    // Empty means the refusal carries no reason, which differs from an empty reason text.
    std::optional<std::string> reason;
    std::string sentence;
  } cases[] = {
      {"", true, {}, "No path given \u2014 write it from their home, like ~/Documents/Clients/notes.txt."},
      {" \t\u00A0", true, {}, "No path given \u2014 write it from their home, like ~/Documents/Clients/notes.txt."},
      {"Documents/a.txt", true, {}, "Documents/a.txt is not a full path \u2014 write it from their home, like ~/Documents/\u2026"},
      {"~\\Documents\\a.txt", true, {}, "~\\Documents\\a.txt is not a full path \u2014 write it from their home, like ~/Documents/\u2026"},
      {"~Documents/a.txt", true, {}, "~Documents/a.txt is not a full path \u2014 write it from their home, like ~/Documents/\u2026"},
      {"~/Documents/Gone/a.txt", true, {}, "~/Documents/Gone/a.txt is not reachable."},
      {std::string("~/Documents/Clients/notes.txt\0/x", 32), true, {},
       std::string("~/Documents/Clients/notes.txt\0/x", 32) + " is not reachable."},
      {"~/AppData/Roaming/x.txt", true, "never", "~/AppData/Roaming/x.txt is in ~/AppData, which the agent never uses."},
      {"~/Documents/../AppData/x", false, "never", "~/Documents/../AppData/x is in ~/AppData, which the agent never uses."},
      {"~/.ssh/config", true, "never", "~/.ssh/config is a hidden file or folder, which the agent never uses."},
      {"~/Documents/.git/HEAD", true, "never", "~/Documents/.git/HEAD is a hidden file or folder, which the agent never uses."},
      {"~/Documents/Secret/a.txt", true, "never", "~/Documents/Secret/a.txt is a hidden file or folder, which the agent never uses."},
      {"~/Music/a.txt", true, "not_granted", "~/Music/a.txt is outside the folders they granted you (" + granted +
                                                 "). Ask them to add it in dovrik's Settings (This computer)."},
      {"~/Docs2/a.txt", true, "not_granted", "~/Docs2/a.txt is outside the folders they granted you (" + granted +
                                                 "). Ask them to add it in dovrik's Settings (This computer)."},
      {"~/Documents/out/secret.txt", true, "not_granted",
       "~/Documents/out/secret.txt is outside the folders they granted you (" + granted +
           "). Ask them to add it in dovrik's Settings (This computer)."},
      {"~/Downloads/report.zip/page.txt", true, {},
       "~/Downloads/report.zip/page.txt is inside the archive ~/Downloads/report.zip: List it, Read an entry, or Copy "
       "the archive or an entry to a folder to unpack it. Nothing inside an archive is changed."},
      {"~/Downloads/report.zip/page.txt", false, {},
       "~/Downloads/report.zip/page.txt is inside the archive ~/Downloads/report.zip: List it, Read an entry, or Copy "
       "the archive or an entry to a folder to unpack it. Nothing inside an archive is changed."},
      {"~/Documents/New/Sub/a.txt", true, {}, "~/Documents/New/Sub/a.txt does not exist."},
      {"~/Documents/New/../a.txt", false, {}, "A path may not step out with `..`."},
      {"~/Documents/New/../../Private/secret.txt", true, {}, "A path may not step out with `..`."},
  };
  for (const auto& c : cases) {
    auto r = resolve_member_path(computer, folders, c.text, c.must_exist);
    // The streamed r->string() is evaluated only when the assertion fails, which is when a value
    // is there to read.
    ASSERT_FALSE(r.has_value()) << c.text << " resolved to " << r->string();
    auto split = r.error();
    EXPECT_EQ(split.reason, c.reason) << c.text;
    EXPECT_EQ(split.sentence, c.sentence) << c.text;
  }
}

TEST_F(MemberPaths, ATextWithANulTouchesNothing) {
  // Taken after the fixture has done its own file work, so the comparison below covers just this
  // one call.
  std::size_t before = home.files->calls();
  // The length 13 is the 12 characters of ~/Docs/a.txt plus the NUL. The part before the NUL is a
  // granted, existing file, so only the NUL can cause the refusal.
  EXPECT_FALSE(resolve_member_path(computer, folders, std::string("~/Docs/a.txt\0", 13), true).has_value());
  EXPECT_EQ(home.files->calls(), before);
}

// Spaces around the text, doubled slashes, `.` steps and a trailing slash are dropped. `..` passes
// in ~/Music/../Documents because Music exists, and the ungranted Music does no harm since only
// the end point counts. With must_exist false, a tail of missing folders is accepted under a
// granted one.
TEST_F(MemberPaths, PathsThatPass) {
  fs::path docs = home.path() / "Documents";
  struct Case {
    std::string text;
    bool must_exist;
    fs::path want;
  } cases[] = {
      {"  ~/Documents/Clients/notes.txt \n", true, docs / "Clients" / "notes.txt"},
      {home.path().string() + "/Documents//Clients/./notes.txt", true, docs / "Clients" / "notes.txt"},
      {"~/Documents/Clients/", true, docs / "Clients"},
      {"~/Music/../Documents/Clients/notes.txt", true, docs / "Clients" / "notes.txt"},
      {"~/Documents/New/Sub/a.txt", false, docs / "New" / "Sub" / "a.txt"},
      {"~/Documents/New/./a.txt", false, docs / "New" / "a.txt"},
      {"~/Downloads/report.zip", true, home.path() / "Downloads" / "report.zip"},
      {"~//Docs/a.txt", true, home.path() / "Docs" / "a.txt"},
      {"~/Docs", true, home.path() / "Docs"},
  };
  for (const auto& c : cases) {
    auto r = resolve_member_path(computer, folders, c.text, c.must_exist);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
    // Path equality compares the components, so a result that kept the trailing slash of
    // ~/Documents/Clients/ would differ from the wanted path by an empty last name.
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST_F(MemberPaths, LinkInsideTheGrantsResolvesToItsTarget) {
  // Granting the link's target is the single change from the refused row for the same text above.
  folders.push_back(dir("Private"));
  auto r = resolve_member_path(computer, folders, "~/Documents/out/secret.txt", true);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The caller receives the target's path, not the spelling through the link.
  EXPECT_EQ(*r, home.path() / "Private" / "secret.txt");
}

// Granting folders inside the home does not grant the home itself.
TEST_F(MemberPaths, HomeAloneNeedsTheHomeGranted) {
  auto refused = resolve_member_path(computer, folders, "~", true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason, "not_granted");
  auto r = resolve_member_path(computer, {home.path().string()}, "~", true);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, home.path());
  // The home granted does not open its AppData.
  EXPECT_FALSE(resolve_member_path(computer, {home.path().string()}, "~/AppData/Roaming/x.txt", true).has_value());
}

TEST_F(MemberPaths, NoGrantedFolderLeavesTheParenthesesEmptyAndAnEmptyEntryGrantsNothing) {
  // An empty entry must not be read as the home or the root, which would grant everything below
  // it. It is also left out of the sentence, so both lists give the same empty parentheses.
  for (const auto& none : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
    auto r = resolve_member_path(computer, none, "~/Documents/Clients/notes.txt", true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().sentence,
              "~/Documents/Clients/notes.txt is outside the folders they granted you (). Ask them to add it in "
              "dovrik's Settings (This computer).");
  }
}

TEST_F(MemberPaths, RefusedAnswerComesOutInProtocolOrder) {
  auto r = resolve_member_path(computer, folders, "~/.ssh/config", true);
  ASSERT_FALSE(r.has_value());
  // Compared as text because the order of the keys is part of what is checked.
  EXPECT_EQ(base::to_compact(refusal_answer(r.error())),
            R"({"success":false,"receipt":"~/.ssh/config is a hidden file or folder, which the agent never uses.",)"
            R"("record":{"act":"refused","subject":"","changed":false,"reason":"never"}})");
  auto plain = resolve_member_path(computer, folders, "~/Documents/x.txt", true);
  ASSERT_FALSE(plain.has_value());
  // A refusal without a reason leaves the key out instead of writing null.
  EXPECT_EQ(base::to_compact(refusal_answer(plain.error())),
            R"({"success":false,"receipt":"~/Documents/x.txt does not exist.",)"
            R"("record":{"act":"refused","subject":"","changed":false}})");
}

// The function answers whether a path is itself a granted folder or the home. A folder below a
// grant gives false, so it cannot stand in for a containment check.
TEST_F(MemberPaths, GrantedFolderAndHomeAreNotInsideButEqual) {
  EXPECT_TRUE(is_in_granted_folders(computer, folders, home.path() / "Documents"));
  // Appending an empty name adds a trailing slash, which must not break the equality.
  EXPECT_TRUE(is_in_granted_folders(computer, folders, home.path() / "Docs" / ""));
  EXPECT_TRUE(is_in_granted_folders(computer, folders, home.path()));
  EXPECT_FALSE(is_in_granted_folders(computer, folders, home.path() / "Documents" / "Clients"));
  EXPECT_FALSE(is_in_granted_folders(computer, folders, home.path() / "Docs2"));
}

// AppData counts only as a whole name directly below the home: AppDataX and Documents/AppData both
// fail.
TEST(IsUnderAppData, ComponentWise) {
  EXPECT_TRUE(is_under_appdata("/home/ana", "/home/ana/AppData/Local/x"));
  EXPECT_TRUE(is_under_appdata("/home/ana", "/home/ana/AppData"));
  EXPECT_FALSE(is_under_appdata("/home/ana", "/home/ana/AppDataX/x"));
  EXPECT_FALSE(is_under_appdata("/home/ana", "/home/ana/Documents/AppData"));
  // On this machine "\\" is a character of a name: a Windows path is one name here.
  EXPECT_FALSE(is_under_appdata("C:\\Users\\ana", "c:\\Users\\ana\\AppData\\Roaming"));
}

// Only the last name in the path is looked at, so the dot in /x.d/file gives no kind. A leading
// dot starts a name and not an extension: .profile has none, while .tar.gz still ends in gz. Lower
// casing goes beyond ASCII, as the Kelvin sign U+212A becomes k.
TEST(FileKind, LastExtensionLowerCased) {
  struct Case {
    std::string_view path, kind;
  } cases[] = {
      {"Report.PDF", "pdf"},        {"/x/archive.tar.gz", "gz"}, {".profile", ""},
      {"/home/ana/README", ""},     {"name.", ""},              {"C:\\Docs\\a.Docx", "docx"},
      {"/x/y.zip/", "zip"},         {"/x/.tar.gz", "gz"},       {"/x.d/file", ""},
      {"NOTES.AH\u212A", "ahk"},    {"..", ""},                 {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(file_kind(c.path), c.kind) << c.path;
}

TEST_F(MemberPaths, OpenGuardTestsTheKindBeforeTheFile) {
  // setup.EXE was not created, so "guarded" instead of "failed" shows that the kind is tested
  // first, and without regard to case.
  EXPECT_EQ(open_guard(computer, home.path() / "setup.EXE"),
            Refusal("guarded",
                    "Opening this kind of file runs, installs or unpacks something on this computer, so dovrik does "
                    "not open it."));
  EXPECT_EQ(open_guard(computer, home.path() / "notes.txt"), Refusal("failed", "It is not reachable."));
  // An empty result means there is no objection to opening the file.
  EXPECT_EQ(open_guard(computer, home.path() / "Docs" / "a.txt"), std::nullopt);
}

TEST(CheckFileName, RefusesWhatCannotNameAFile) {
  const Refusal bad(
      "failed", "That name cannot be used \u2014 a name has no slash or colon in it, and does not begin with a dot.");
  // The NUL case needs its length of 3, or the view would end after "a". The literal after \x7F is
  // split because a hex escape would take the following b as another digit.
  for (std::string_view name : std::initializer_list<std::string_view>{"a/b", "a:b", "a\\b", "a?b", "a*b", "a<b", "a>b", "a|b", "a\"b", "notes.", ".env",
                                "", "   ", "a\tb", "a\x7F" "b", "a\u0085b", std::string_view("a\0b", 3), ".."})
    EXPECT_EQ(check_file_name(name), std::unexpected(bad)) << name;
  // Outer spaces are trimmed from the returned name and inner ones stay, so callers should use the
  // result and not their input.
  EXPECT_EQ(check_file_name("  Notes 2024 "), "Notes 2024");
  EXPECT_EQ(check_file_name("Caf\u00E9 \u2014 plan.txt"), "Caf\u00E9 \u2014 plan.txt");
}

}  // namespace
}  // namespace dovrik::computer::road
