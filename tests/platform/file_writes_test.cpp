/*
 * Runs the host's file operations on real files in a temporary home: creating files, opening and
 * listing folders, and renaming. Creating and renaming must not replace what is there, and neither
 * creating a file nor opening a folder may follow a link. The operations hand back error codes,
 * which are false on success, so EXPECT_FALSE around a write or a rename means that it worked. The
 * rename tests run once for each of two ways, which must keep the same rules.
 */
#include "platform/host/file_writes.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <tuple>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "platform/listing_types.h"
#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

using testing::read_file;
namespace fs = std::filesystem;

class HostFileWritesTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  HostFileWrites writes;
  fs::path at(const std::string& name) const { return home.path() / name; }
};

TEST_F(HostFileWritesTest, CreateNewMakesAFileThatWasNotThere) {
  auto file = writes.create_new(at("new.txt"), {});
  ASSERT_TRUE(file.has_value());
  EXPECT_FALSE((*file)->write("hello"));
  EXPECT_FALSE((*file)->flush());
  // Letting go of the handle ends the writing before the file is read back.
  file->reset();
  EXPECT_EQ(read_file(at("new.txt")), "hello");
}

TEST_F(HostFileWritesTest, CreateNewNeverOpensWhatIsThereNorFollowsALink) {
  home.write("outside/target.txt", "keep");
  home.write("plain.txt", "keep");
  fs::create_symlink(at("outside/target.txt"), at("link.txt"));
  // A check that follows links would take this name as free, and opening it would create the file
  // in the other folder. The link itself has to count as being there.
  fs::create_symlink(at("outside/missing.txt"), at("dangling.txt"));
  for (const char* name : {"plain.txt", "link.txt", "dangling.txt"}) {
    auto file = writes.create_new(at(name), {});
    ASSERT_FALSE(file.has_value()) << name;
    EXPECT_EQ(file.error(), std::errc::file_exists) << name;
  }
  EXPECT_EQ(read_file(at("outside/target.txt")), "keep");
  EXPECT_EQ(read_file(at("plain.txt")), "keep");
  EXPECT_FALSE(fs::exists(at("outside/missing.txt")));
}

TEST_F(HostFileWritesTest, AFolderOpenedWhereALinkStandsIsRefusedAsALink) {
  home.write("real/inner/a.txt", "a");
  home.write("file.txt", "f");
  fs::create_directory_symlink(at("real"), at("via"));
  auto home_folder = writes.open_folder(home.path());
  ASSERT_TRUE(home_folder);
  struct Case {
    std::string relative;
    std::errc error;
  };
  // A link is refused in the middle of a path as well as at its end, and with another error than a
  // plain file gives. Each path is opened from the open home folder and as a whole path, and both
  // must fail alike.
  for (const Case& c : std::vector<Case>{{"via", std::errc::too_many_symbolic_link_levels},
                                         {"via/inner", std::errc::too_many_symbolic_link_levels},
                                         {"file.txt", std::errc::not_a_directory},
                                         {"missing", std::errc::no_such_file_or_directory}}) {
    auto beneath = (*home_folder)->open_folder(c.relative);
    ASSERT_FALSE(beneath) << c.relative;
    EXPECT_EQ(beneath.error(), c.error) << c.relative;
    auto whole = writes.open_folder(at(c.relative));
    ASSERT_FALSE(whole) << c.relative;
    EXPECT_EQ(whole.error(), c.error) << c.relative;
  }
}

TEST_F(HostFileWritesTest, ListingByTypesTellsWhatTheFullListingTells) {
  home.write("box/plain.txt", "p");
  home.write("box/.dotted", "d");
  fs::create_directories(at("box/folder"));
  fs::create_symlink(at("box/plain.txt"), at("box/to-file"));
  fs::create_directory_symlink(at("box/folder"), at("box/to-folder"));
  fs::create_symlink(at("box/missing"), at("box/dangling"));
  ASSERT_EQ(::mkfifo(at("box/pipe").c_str(), 0600), 0);
  auto box = writes.open_folder(at("box"));
  ASSERT_TRUE(box);
  // Listing by types is a separate interface that an open folder may offer; the cast gives null
  // when it does not.
  auto* typed = dynamic_cast<const TypedListing*>(box->get());
  ASSERT_NE(typed, nullptr);
  using Told = std::map<std::string, std::tuple<ItemType, bool, bool>>;
  // Both listings feed the same callback, so the two maps differ only if the listings do.
  auto told_by = [&](bool types_only) {
    Told told;
    auto take = [&](std::string_view name, const FileInfo& info) {
      told[std::string(name)] = {info.type, info.link, info.hidden};
      return true;
    };
    EXPECT_FALSE(types_only ? typed->list_types(take) : (*box)->list(take));
    return told;
  };
  // A link is told as "other" with the link flag, whatever it points to, so a caller does not take
  // to-folder for a folder and the dangling link needs no target. The pipe is "other" without that
  // flag, and a leading dot alone makes an item hidden.
  Told want{{"plain.txt", {ItemType::file, false, false}},   {".dotted", {ItemType::file, false, true}},
            {"folder", {ItemType::folder, false, false}},    {"to-file", {ItemType::other, true, false}},
            {"to-folder", {ItemType::other, true, false}},   {"dangling", {ItemType::other, true, false}},
            {"pipe", {ItemType::other, false, false}}};
  EXPECT_EQ(told_by(false), want);
  EXPECT_EQ(told_by(true), want);
}

TEST_F(HostFileWritesTest, CreateNewLikeAFileTakesItsPermissionsAndAttributes) {
  fs::path model = home.write("model.txt", "x");
  ::chmod(model.c_str(), 0640);
  // Not every file system takes user attributes; where this fails, only the permissions are
  // compared. The length 6 is "origin" without its ending zero.
  bool has_attributes = ::setxattr(model.c_str(), "user.dovrik.test", "origin", 6, 0) == 0;
  auto file = writes.create_new(at("copy.txt"), model);
  ASSERT_TRUE(file.has_value());
  file->reset();
  struct stat st {};
  ASSERT_EQ(::stat(at("copy.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (has_attributes) {
    // The attribute comes back without an ending zero, so the buffer is zeroed and longer than the
    // text for the string comparison to work.
    char value[16] = {};
    EXPECT_EQ(::getxattr(at("copy.txt").c_str(), "user.dovrik.test", value, sizeof value), 6);
    EXPECT_STREQ(value, "origin");
  }
}

// One way of renaming, under a name that becomes part of the test's name. The writes object is
// passed in so that a way can use the fixture's own.
struct RenameWay {
  const char* name;
  std::function<std::error_code(HostFileWrites&, const fs::path&, const fs::path&)> rename;
};

// GoogleTest finds this by the argument's type and prints the name; without it a failure would
// show the bytes of the structure.
void PrintTo(const RenameWay& way, std::ostream* out) { *out << way.name; }

class NoReplaceRename : public HostFileWritesTest, public ::testing::WithParamInterface<RenameWay> {};

TEST_P(NoReplaceRename, MovesFilesAndFoldersOntoFreeNames) {
  home.write("a.txt", "a");
  home.write("dir/inner.txt", "i");
  EXPECT_FALSE(GetParam().rename(writes, at("a.txt"), at("b.txt")));
  EXPECT_FALSE(GetParam().rename(writes, at("dir"), at("moved")));
  EXPECT_FALSE(fs::exists(at("a.txt")));
  EXPECT_EQ(read_file(at("b.txt")), "a");
  EXPECT_FALSE(fs::exists(at("dir")));
  EXPECT_EQ(read_file(at("moved/inner.txt")), "i");
}

TEST_P(NoReplaceRename, ReplacesNothing) {
  home.write("a.txt", "a");
  home.write("b.txt", "b");
  home.write("dir/inner.txt", "i");
  // A plain POSIX rename puts a folder in the place of an empty one without an error, so an empty
  // target is the case that shows whether the rule is kept.
  fs::create_directories(at("empty"));
  EXPECT_EQ(GetParam().rename(writes, at("a.txt"), at("b.txt")), std::errc::file_exists);
  EXPECT_EQ(GetParam().rename(writes, at("dir"), at("empty")), std::errc::file_exists);
  EXPECT_EQ(read_file(at("a.txt")), "a");
  EXPECT_EQ(read_file(at("b.txt")), "b");
  EXPECT_EQ(read_file(at("dir/inner.txt")), "i");
  EXPECT_TRUE(fs::is_empty(at("empty")));
}

// GoogleTest takes only letters, digits and underscores in these names, hence "by_link". That way
// calls a free function and leaves the writes object alone.
INSTANTIATE_TEST_SUITE_P(
    Ways, NoReplaceRename,
    ::testing::Values(RenameWay{"native", [](HostFileWrites& w, const fs::path& a,
                                             const fs::path& b) { return w.rename_no_replace(a, b); }},
                      RenameWay{"by_link", [](HostFileWrites&, const fs::path& a,
                                              const fs::path& b) { return rename_by_link(a, b); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dovrik::platform::host
