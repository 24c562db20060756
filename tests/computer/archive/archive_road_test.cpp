// Archives through the file acts, from the server's poll answer to the posted answer: listing, reading an entry,
// unpacking, packing, parts, and the details a whole read carries.
#include <gtest/gtest.h>

#include "computer/computer_files.h"
#include "computer/executor/loop_fixture.h"
#include "computer/files/sibling_records.h"
#include "computer/settings_changes.h"
#include "platform/host/programs.h"
#include "support/folder_snapshot.h"
#include "support/zip_fixture.h"

namespace dovrik::computer::executor {
namespace {

namespace fs = std::filesystem;
using testing::ZipEntrySpec;

class ArchiveRoad : public LoopTest {
 protected:
  void SetUp() override {
    for (const char* name : {"Downloads", "proj"}) {
      fs::create_directories(home.path() / name);
      add_folder(*computer, (home.path() / name).string());
    }
    switch_on(*computer, home.path().string());
    pair();
    start();
  }


  std::unique_ptr<platform::OpenFile> open(const fs::path& path) {
    auto folder = home.platform.writes->open_folder(path.parent_path());
    auto file = (*folder)->open_file(path.filename());
    EXPECT_TRUE(file.has_value()) << path;
    return std::move(*file);
  }
  std::optional<platform::OriginMark> mark_of(const fs::path& path) {
    return home.platform.details->read_zone_identifier(*open(path));
  }

  // The fixture of a downloaded report, marked with where it came from.
  void lay_report() {
    testing::write_zip(home.path() / "Downloads/Report.zip",
                       {{.name = "docs/a.txt", .data = "alpha\n"},
                        {.name = "docs/b.png", .data = "\x89PNG"},
                        {.name = "__MACOSX/x", .data = "fork"},
                        {.name = ".git/config", .data = "[core]"}});
    home.platform.details->write_zone_identifier(*open(home.path() / "Downloads/Report.zip"), kMark);
  }

  const platform::OriginMark kMark{"https://example.com/Report.zip", "https://example.com/reports"};

};

TEST_F(ArchiveRoad, ADownloadedReportIsListedReadAndUnpackedWithItsMark) {
  lay_report();
  Json top = perform("ComputerFiles", {{"path", "~/Downloads/Report.zip"}});
  EXPECT_EQ(top["items"], (Json::array({{{"name", "docs/"}, {"bytes", nullptr}}})));
  EXPECT_EQ(top["receipt"],
            "Listed 1 items in ~/Downloads/Report.zip/ \u2014 inside an archive: Read an entry by its path here; Copy "
            "the archive, or an entry, to a folder to unpack it.");
  Json docs = perform("ComputerFiles", {{"path", "~/Downloads/Report.zip/docs"}});
  EXPECT_EQ(docs["items"], (Json::array({{{"name", "a.txt"}, {"bytes", 6}}, {{"name", "b.png"}, {"bytes", 4}}})));
  Json file = perform("ComputerFiles", {{"path", "~/Downloads/Report.zip/docs/a.txt"}});
  EXPECT_EQ(file["receipt"], "docs/a.txt is a file in Report.zip, not a folder \u2014 Read it.");

  Json read = perform("ComputerReadFile", {{"path", "~/Downloads/Report.zip/docs/a.txt"}});
  EXPECT_EQ(read, (Json{{"success", true}, {"receipt", "Read docs/a.txt in Report.zip."}, {"text", "alpha\n"}}));
  Json folder = perform("ComputerReadFile", {{"path", "~/Downloads/Report.zip/docs"}});
  EXPECT_EQ(folder["receipt"], "docs is a folder in Report.zip \u2014 List it.");
  Json part = perform("ComputerReadFile", {{"path", "~/Downloads/Report.zip/docs/a.txt"}, {"part", "v1"}});
  EXPECT_EQ(part["receipt"], "Nothing was read: an entry inside an archive has no earlier versions; the archive itself may.");
  // A whole read of the archive itself is a plain read, with the mark among its details.
  Json whole = perform("ComputerReadFile", {{"path", "~/Downloads/Report.zip"}});
  EXPECT_EQ(whole["details"], (Json{{"came_from", {kMark.host_url.value(), kMark.referrer_url.value()}}}));
  EXPECT_EQ(std::next(whole.begin(), 2).key(), "details");

  Json unpacked = perform("ComputerCopy", {{"from", "~/Downloads/Report.zip"}, {"to", "~/Downloads/"}});
  EXPECT_EQ(unpacked["receipt"],
            "Unpacked Report.zip to ~/Downloads/Report/ (2 files, 0.0 MB). The archive is as it was. Each file keeps "
            "the archive's mark of where it came from, so Windows asks before anything in it runs.");
  EXPECT_EQ(unpacked["record"], (Json{{"act", "copied"}, {"subject", "Report"}, {"changed", true}}));
  EXPECT_EQ(testing::folder_snapshot(home.path() / "Downloads/Report"),
            (std::map<std::string, std::string>{{"docs", "folder"}, {"docs/a.txt", "alpha\n"}, {"docs/b.png", "\x89PNG"}}));
  for (const char* name : {"docs/a.txt", "docs/b.png"}) EXPECT_EQ(mark_of(home.path() / "Downloads/Report" / name), kMark);

  Json one = perform("ComputerCopy", {{"from", "~/Downloads/Report.zip/docs/a.txt"}, {"to", "~/proj/"}});
  EXPECT_EQ(one["receipt"],
            "Copied docs/a.txt out of Report.zip to ~/proj/a.txt. The archive is as it was. Each file keeps the "
            "archive's mark of where it came from, so Windows asks before anything in it runs.");
  EXPECT_EQ(mark_of(home.path() / "proj/a.txt"), kMark);
  Json kind = perform("ComputerCopy", {{"from", "~/Downloads/Report.zip/docs/b.png"}, {"to", "~/proj/b.jpg"}});
  EXPECT_EQ(kind["receipt"], "Nothing was copied: a copy keeps its kind, so its name ends in .png as the original's does.");
  Json again = perform("ComputerCopy", {{"from", "~/Downloads/Report.zip/docs"}, {"to", "~/Downloads/Report"}});
  EXPECT_EQ(again["receipt"], "~/Downloads/Report/docs already exists \u2014 nothing was unpacked. Give it another name.");
  Json sub = perform("ComputerCopy", {{"from", "~/Downloads/Report.zip/docs"}, {"to", "~/proj/"}});
  EXPECT_EQ(sub["receipt"],
            "Unpacked docs/ of Report.zip to ~/proj/docs/ (2 files, 0.0 MB). The archive is as it was. Each file "
            "keeps the archive's mark of where it came from, so Windows asks before anything in it runs.");
}

TEST_F(ArchiveRoad, HostileArchivesAreRefusedEverywhereAndWriteNothing) {
  testing::write_zip(home.path() / "Downloads/climb.zip", {{.name = "ok.txt", .data = "ok"}, {.name = "../../evil.txt", .data = "evil"}});
  testing::write_zip(home.path() / "Downloads/abs.zip", {{.name = "/abs.txt", .data = "evil"}});
  testing::write_zip(home.path() / "Downloads/link.zip",
                     {{.name = "ok.txt", .data = "ok"}, {.name = "passwd", .data = "/etc/passwd", .link = true}});
  std::vector<ZipEntrySpec> many;
  for (int i = 0; i < 10'001; ++i) many.push_back({.name = "f" + std::to_string(i), .data = ""});
  testing::write_zip(home.path() / "Downloads/many.zip", many);
  testing::write_zip(home.path() / "Downloads/liar.zip",
                     {{.name = "ok.txt", .data = "ok"}, {.name = "big.bin", .data = std::string(100'000, 'x'), .stated_size = 10}});
  fs::create_directories(files::sibling_records(*computer).folder());  // where files are recorded while made
  auto before = testing::folder_snapshot(home.path());

  auto never = [](const Json& answer) { return answer["record"].value("reason", ""); };
  for (const char* archive : {"climb.zip", "abs.zip"}) {
    SCOPED_TRACE(archive);
    const std::string path = std::string("~/Downloads/") + archive;
    EXPECT_EQ(never(perform("ComputerFiles", {{"path", path}})), "never");
    EXPECT_EQ(never(perform("ComputerReadFile", {{"path", path + "/ok.txt"}})), "never");
    EXPECT_EQ(never(perform("ComputerCopy", {{"from", path}, {"to", "~/proj/"}})), "never");
  }
  Json link_read = perform("ComputerReadFile", {{"path", "~/Downloads/link.zip/passwd"}});
  EXPECT_EQ(link_read["receipt"], "Nothing was read: passwd in link.zip is a link, and dovrik follows none.");
  EXPECT_EQ(never(link_read), "never");
  Json link_listed = perform("ComputerFiles", {{"path", "~/Downloads/link.zip"}});
  EXPECT_EQ(link_listed["items"][1], (Json{{"name", "passwd"}, {"bytes", 11}, {"link", true}}));
  Json link_unpacked = perform("ComputerCopy", {{"from", "~/Downloads/link.zip"}, {"to", "~/proj/"}});
  EXPECT_EQ(link_unpacked["receipt"],
            "Nothing was unpacked: link.zip holds a link (passwd), and dovrik makes no link and follows none.");
  EXPECT_EQ(never(link_unpacked), "never");
  Json many_unpacked = perform("ComputerCopy", {{"from", "~/Downloads/many.zip"}, {"to", "~/proj/"}});
  EXPECT_EQ(many_unpacked["receipt"],
            "Nothing was unpacked: many.zip holds more than 10000 entries, more than dovrik unpacks at once.");
  Json liar = perform("ComputerCopy", {{"from", "~/Downloads/liar.zip"}, {"to", "~/proj/"}});
  EXPECT_TRUE(liar["receipt"].get<std::string>().starts_with("Could not unpack big.bin: ")) << liar["receipt"];
  EXPECT_EQ(testing::folder_snapshot(home.path()), before);
}

TEST_F(ArchiveRoad, PackingAFolderAgreesWithUnzip) {
  home.write("proj/src/main.cpp", "int main() {}\n");
  home.write("proj/.env", "SECRET=1");
  home.write("proj/.git/HEAD", "ref: main");
  home.write("proj/old.txt", "old");
  fs::last_write_time(home.path() / "proj/old.txt",
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::sys_days(std::chrono::year(1975) / 1 / 1))));
  Json packed = perform("ComputerCopy", {{"from", "~/proj"}, {"to", "~/Downloads/proj.zip"}});
  EXPECT_EQ(packed["receipt"], "Packed proj into ~/Downloads/proj.zip (2 files). What was packed is as it was.");
  platform::host::SpawnPrograms programs;
  auto unzip =
      platform::run_to_end(programs, "/usr/bin/unzip", {"-l", (home.path() / "Downloads/proj.zip").string()});
  ASSERT_TRUE(unzip.has_value());
  const std::string& listing = unzip->output;
  for (const char* name : {" proj/\n", " proj/old.txt\n", " proj/src/\n", " proj/src/main.cpp\n"})
    EXPECT_NE(listing.find(name), std::string::npos) << name << listing;
  EXPECT_EQ(listing.find(".env"), std::string::npos);
  EXPECT_EQ(listing.find(".git"), std::string::npos);
  EXPECT_NE(listing.find("1980-01-01 00:00   proj/old.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("4 files"), std::string::npos) << listing;
}

TEST_F(ArchiveRoad, TagsAndCommentAreSetAndTheNextReadCarriesThem) {
  home.write("proj/notes.txt", "the notes");
  Json first = perform("ComputerReadFile", {{"path", "~/proj/notes.txt"}});
  EXPECT_FALSE(first.contains("details"));
  Json set = perform("ComputerEditFile", {{"path", "~/proj/notes.txt"}, {"set", {{"tags", {" Red", "red", "", "Clients"}}, {"comment", "Sent"}}}});
  EXPECT_EQ(set["receipt"],
            "On their computer, notes.txt: its tags are Red, Clients (they were none); its comment is \u201CSent\u201D "
            "(it was none). Its contents did not change.");
  const Json& files = set["witness"]["files"];
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["before"]["sha256"], files[0]["after"]["sha256"]);
  Json read = perform("ComputerReadFile", {{"path", "~/proj/notes.txt"}});
  EXPECT_EQ(read["details"], (Json{{"tags", {"Red", "Clients"}}, {"comment", "Sent"}}));
  EXPECT_EQ(read["text"], "the notes");

  Json many = Json::array();
  for (int i = 0; i < 65; ++i) many.push_back("t" + std::to_string(i));
  for (const Json& bad : {Json{{"tags", many}}, Json{{"tags", {"a\nb"}}}}) {
    Json refused = perform("ComputerEditFile", {{"path", "~/proj/notes.txt"}, {"set", bad}});
    EXPECT_EQ(refused["receipt"], "Nothing was changed: a file takes at most 64 tags, each a name on one line.");
  }
  EXPECT_EQ(perform("ComputerReadFile", {{"path", "~/proj/notes.txt"}})["details"], read["details"]);

  Json history = perform("ComputerReadFile", {{"path", "~/proj/notes.txt"}, {"part", " history "}});
  EXPECT_EQ(history["receipt"],
            "Nothing was read: notes.txt's earlier versions are read on a Mac. On a PC, Windows keeps them only where "
            "File History is on: they find them themselves, in the file's Properties \u2192 Previous Versions.");
  EXPECT_EQ(history["record"]["reason"], "no_means");
  Json restore = perform("ComputerRestore", {{"path", "~/proj/notes.txt"}, {"part", "v3"}});
  EXPECT_EQ(restore["receipt"],
            "Nothing was restored: notes.txt's earlier versions are reached on a Mac. On a PC, Windows keeps them only "
            "where File History is on: they find them themselves, in the file's Properties \u2192 Previous Versions.");
}

}  // namespace
}  // namespace dovrik::computer::executor
