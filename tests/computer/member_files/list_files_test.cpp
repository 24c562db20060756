#include "computer/member_files/list_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "computer/member_files/file_acts_fixture.h"

namespace dovrik::computer::member_files {
namespace {

namespace fs = std::filesystem;

class ListFiles : public FileActsTest {
 protected:
  // name → bytes, for comparing listings whose order is the system's.
  static std::map<std::string, Json> by_name(const Json& items) {
    std::map<std::string, Json> out;
    for (const auto& item : items) out[item["name"].get<std::string>()] = item["bytes"];
    return out;
  }
};

TEST_F(ListFiles, FilesWithSizesFoldersWithASlashAndNothingHidden) {
  home.write("Docs/notes.txt", "hello");
  fs::create_directories(at("Docs/Projects"));
  home.write("Docs/.git/HEAD", "ref");
  home.write("Docs/desktop.ini", "x");
  home.files->mark_hidden(at("Docs/desktop.ini"));
  fs::create_directory_symlink(at("Docs/Projects"), at("Docs/Shortcut"));

  auto listed = list_files(computer, folders, "~/Docs");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(base::to_compact(Json::array({(*listed)["success"], (*listed)["receipt"]})),
            R"([true,"Listed 3 items in ~/Docs."])");
  std::vector<std::string> keys;
  for (const auto& item : listed->items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "items", "receipt"}));
  auto items = by_name((*listed)["items"]);
  EXPECT_EQ(items.size(), 3u);
  EXPECT_EQ(items["notes.txt"], 5);
  EXPECT_TRUE(items["Projects/"].is_null());
  ASSERT_TRUE(items.contains("Shortcut"));  // a link is listed as a file, with the link's own size
  EXPECT_TRUE(items["Shortcut"].is_number());
}

TEST_F(ListFiles, TheHomeFoldersAppDataIsLeftOut) {
  home.write("AppData/Roaming/x.txt", "x");
  home.write("Docs/AppData/kept.txt", "k");
  folders = {home.path().string()};
  auto top = list_files(computer, folders, "~");
  ASSERT_TRUE(top.has_value());
  EXPECT_FALSE(by_name((*top)["items"]).contains("AppData/"));
  EXPECT_TRUE(by_name((*top)["items"]).contains("Docs/"));
  auto docs = list_files(computer, folders, "~/Docs");
  EXPECT_TRUE(by_name((*docs)["items"]).contains("AppData/"));
}

TEST_F(ListFiles, StopsAtFiveHundredItems) {
  for (int i = 0; i < 800; ++i) home.write("Docs/f" + std::to_string(i) + ".txt", "x");
  auto listed = list_files(computer, folders, "~/Docs/");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ((*listed)["items"].size(), 500u);
  EXPECT_EQ((*listed)["receipt"], "Listed 500 items in ~/Docs.");
}

TEST_F(ListFiles, AnEmptyGrantedFolder) {
  auto listed = list_files(computer, folders, "~/Backup");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(base::to_compact(*listed), R"({"success":true,"items":[],"receipt":"Listed 0 items in ~/Backup."})");
}

TEST_F(ListFiles, RefusalsWithTheirSentences) {
  home.write("Docs/notes.txt", "n");
  home.write("Docs/report.zip", "PK");
  home.write("Private/a.txt", "p");
  struct Case {
    std::string path;
    std::string receipt;
    std::optional<std::string> reason;
  } cases[] = {
      {"~/Docs/notes.txt", "Could not list it: Not a directory", {}},
      {"~/Private", "~/Private is outside the folders they granted you (~/Docs, ~/Backup). Ask them to add it in "
                    "dovrik's Settings (This computer).", "not_granted"},
      {"~/Docs/Missing", "~/Docs/Missing does not exist.", {}},
      {"~/Docs/.git", "~/Docs/.git is a hidden file or folder, which the agent never uses.", "never"},
      {"~/Docs/report.zip/charts", "report.zip is not an archive dovrik can read (only a zip is).", {}},
      {"~/Docs/report.zip", "report.zip is not an archive dovrik can read (only a zip is).", {}},
      {"~/Docs/report.zip/.git/config",
       "A hidden file or folder in an archive is never used, nor a path that steps out with `..`.", "never"},
      {"", "No path given \u2014 write it from their home, like ~/Documents/Clients/notes.txt.", {}},
  };
  for (const auto& c : cases) {
    Json answer = refusal_of(list_files(computer, folders, c.path));
    EXPECT_EQ(answer["receipt"], c.receipt) << c.path;
    const Json* reason = base::member(answer["record"], "reason");
    EXPECT_EQ(reason ? std::optional<std::string>(*reason) : std::nullopt, c.reason) << c.path;
  }
}

using ListFolder = FileActsTest;

TEST_F(ListFolder, FoldersFirstThenByLowerCasedNameWithMemberFacingEntries) {
  home.write("Docs/b.txt", "bb");
  home.write("Docs/A.txt", "a");
  fs::create_directories(at("Docs/zeta"));
  fs::create_directories(at("Docs/Alpha"));
  fs::create_directories(at("Docs/Report.pages"));
  home.write("Docs/.hidden", "h");
  home.write("Docs/marked.txt", "m");
  home.files->mark_hidden(at("Docs/marked.txt"));
  home.write("Private/secret.txt", "s");
  fs::create_symlink(at("Private/secret.txt"), at("Docs/outside.txt"));
  fs::create_symlink(at("Docs/A.txt"), at("Docs/inside.txt"));

  auto listed = list_folder(computer, folders, "~/Docs");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::vector<std::string> names;
  for (const auto& e : *listed) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "zeta", "A.txt", "b.txt", "inside.txt", "Report.pages"}));

  const Json& a = (*listed)[2];
  std::vector<std::string> keys;
  for (const auto& item : a.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "dir", "bytes", "modified"}));
  EXPECT_EQ(a["path"], "~/Docs/A.txt");
  EXPECT_EQ(a["dir"], false);
  EXPECT_EQ(a["bytes"], 1);
  EXPECT_TRUE(std::regex_match(a["modified"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ((*listed)[0]["dir"], true);
  EXPECT_TRUE((*listed)[0]["bytes"].is_null());
  const Json& package = (*listed)[5];
  EXPECT_EQ(package["dir"], false);
  EXPECT_TRUE(package["bytes"].is_null());
  EXPECT_TRUE((*listed)[4]["bytes"].is_null());  // a link
}

TEST_F(ListFolder, StopsAtTwoThousandEntries) {
  for (int i = 0; i < 2100; ++i) home.write("Docs/f" + std::to_string(i) + ".txt", "x");
  auto listed = list_folder(computer, folders, "~/Docs");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 2000u);
}

TEST_F(ListFolder, RefusesWhatIsNotAFolder) {
  home.write("Docs/a.txt", "a");
  EXPECT_EQ(list_folder(computer, folders, "~/Docs/a.txt").error(), "That is not a folder.");
  EXPECT_EQ(refusal_of(list_folder(computer, folders, "~/Private"))["record"]["reason"], "not_granted");
}

}  // namespace
}  // namespace dovrik::computer::member_files
