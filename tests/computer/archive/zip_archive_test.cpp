// ZIP archives as folders that are looked into and never changed: paths through them, listing, reading an entry,
// unpacking and packing, against archives that libzip makes in the test.
#include <gtest/gtest.h>

#include <fstream>

#include "computer/member_files/copy_files.h"
#include "computer/member_files/file_acts_fixture.h"
#include "computer/archive/archive_paths.h"
#include "computer/archive/pack_archive.h"
#include "computer/archive/unpack_archive.h"
#include "computer/archive/zip_archive.h"
#include "computer/files/remove_tree.h"
#include "platform/host/programs.h"
#include "support/folder_snapshot.h"
#include "support/zip_fixture.h"

namespace dovrik::computer::archive {
namespace {

namespace fs = std::filesystem;
using road::refusal_answer;
using testing::ZipEntrySpec;

class ZipArchives : public member_files::FileActsTest {
 protected:
  void zip(const std::string& relative, const std::vector<ZipEntrySpec>& entries) {
    testing::write_zip(at(relative), entries);
  }

  road::MemberPath member(const std::string& text) {
    auto item = road::resolve_member_item(computer, folders, text, true);
    EXPECT_TRUE(item.has_value()) << (item ? std::string() : item.error().status());
    return item ? *item : road::MemberPath{};
  }

  std::unique_ptr<ZipArchive> open(const std::string& text) {
    auto archive = open_zip_archive(computer, member(text));
    EXPECT_TRUE(archive.has_value()) << (archive ? std::string() : archive.error().status());
    return archive ? std::move(*archive) : nullptr;
  }

  std::vector<std::string> names(const std::string& text) {
    auto archive = open(text);
    auto entries = list_archive_entries(*archive);
    EXPECT_TRUE(entries.has_value()) << (entries ? std::string() : entries.error().status());
    std::vector<std::string> out;
    if (entries)
      for (const auto& e : *entries) out.push_back(e.name + (e.is_folder ? "/" : ""));
    return out;
  }

  // Unpacks the whole archive into Docs/`name` as the copy act does, removing what it made on a failure.
  std::expected<UnpackCount, Refusal> unpack(const std::string& archive_text, const std::string& name,
                                             const UnpackLimits& limits = {}) {
    auto archive = open(archive_text);
    auto entries = list_archive_entries(*archive);
    if (!entries) return std::unexpected(entries.error());
    auto docs = computer.platform().writes->open_folder(at("Docs"));
    auto mark =
        computer.platform().details->read_zone_identifier(**road::open_member_file(computer, member(archive_text)));
    UnpackDestination into{**docs, name, "~/Docs/" + name};
    auto count =
        unpack_archive(computer.platform().details.get(), *archive, *entries, "", false, into, mark, nullptr, limits);
    if (!count && into.made) (void)files::remove_tree(**docs, name);
    return count;
  }

  static std::string reason_of(const Refusal& refusal) { return refusal.reason.value_or(""); }
  static std::string sentence_of(const Refusal& refusal) { return refusal.sentence; }
};

const std::vector<ZipEntrySpec> kReport = {
    {.name = "docs/", .data = ""},
    {.name = "docs/a.txt", .data = "alpha\n"},
    {.name = "docs/b.png", .data = "\x89PNG fake"},
    {.name = "__MACOSX/x", .data = "resource fork"},
    {.name = ".git/config", .data = "[core]"},
    {.name = "docs/.DS_Store", .data = "junk"},
};

TEST_F(ZipArchives, PathsSplitAtTheFirstArchiveOfTheKindZip) {
  zip("Docs/Report.ZIP", kReport);
  zip("Docs/outer.zip", {{.name = "inner.zip", .data = testing::make_zip({{.name = "a.txt", .data = "a"}})}});
  fs::create_directories(at("Docs/photos.zip/inside"));
  struct Case {
    std::string path;
    std::optional<std::string> archive;  // none: through no archive
    std::string entry;
  };
  const std::vector<Case> cases = {
      {"~/Docs/Report.ZIP/docs/a.txt", "Docs/Report.ZIP", "docs/a.txt"},
      {"  ~/Docs/Report.ZIP  ", "Docs/Report.ZIP", ""},
      {"~/Docs/Report.ZIP/./docs//./a.txt/", "Docs/Report.ZIP", "docs/a.txt"},
      {"~/Docs/Report.ZIP/docs/../x", "Docs/Report.ZIP", "docs/../x"},
      {"~/Docs/outer.zip/inner.zip/a.txt", "Docs/outer.zip", "inner.zip/a.txt"},
      {"~/Docs/photos.zip/inside", std::nullopt, ""},
      {"~/Docs/plain/a.txt", std::nullopt, ""},
      {"Docs/Report.ZIP/docs/a.txt", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto split = split_archive_path(computer, folders, c.path);
    ASSERT_TRUE(split.has_value()) << split.error();
    ASSERT_EQ(split->has_value(), c.archive.has_value());
    if (!c.archive) continue;
    EXPECT_EQ((*split)->archive.path, fs::canonical(at(*c.archive)));
    EXPECT_EQ((*split)->entry, c.entry);
  }
}

TEST_F(ZipArchives, AnArchiveOutsideTheGrantsOrALinkToOneIsNeverOpened) {
  zip("Private/secret.zip", kReport);
  auto outside = split_archive_path(computer, folders, "~/Private/secret.zip/docs/a.txt");
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(reason_of(outside.error()), "not_granted");

  fs::create_symlink(at("Private/secret.zip"), at("Docs/link.zip"));
  auto linked = split_archive_path(computer, folders, "~/Docs/link.zip/docs/a.txt");
  ASSERT_TRUE(linked.has_value());
  EXPECT_FALSE(linked->has_value());
}

TEST_F(ZipArchives, EntryNamesAreCleanedOrRefused) {
  EXPECT_EQ(check_archive_entry_name("/docs//a.txt/"), "docs/a.txt");
  EXPECT_EQ(check_archive_entry_name(""), "");
  for (const char* bad : {".git/config", "docs/../x", "__MACOSX/a.txt", "docs/.hidden", "."}) {
    SCOPED_TRACE(bad);
    auto refused = check_archive_entry_name(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(reason_of(refused.error()), "never");
  }
}

TEST_F(ZipArchives, StoredNamesThatLeadOutsideHaveNoPlaceInside) {
  using V = std::vector<std::string>;
  EXPECT_EQ(enclosed_components("docs/a.txt"), V({"docs", "a.txt"}));
  EXPECT_EQ(enclosed_components("docs\\a.txt"), V({"docs", "a.txt"}));
  EXPECT_EQ(enclosed_components("a/./b/"), V({"a", "b"}));
  EXPECT_EQ(enclosed_components("a/../b"), V({"a", "b"}));
  for (const char* outside : {"../../evil.txt", "/abs.txt", "\\abs.txt", "C:evil.txt", "c:/x", "a/../../b", ".."}) {
    SCOPED_TRACE(outside);
    EXPECT_FALSE(enclosed_components(outside).has_value());
  }
}

TEST_F(ZipArchives, ListingLeavesOutHiddenEntriesAndMacintoshForks) {
  zip("Docs/Report.zip", kReport);
  EXPECT_EQ(names("~/Docs/Report.zip"), (std::vector<std::string>{"docs/", "docs/a.txt", "docs/b.png"}));
}

TEST_F(ZipArchives, AnArchiveWithAnEntryLeadingOutsideIsRefusedWhole) {
  for (const char* bad : {"../../evil.txt", "/abs.txt", "docs\\..\\..\\evil.txt"}) {
    SCOPED_TRACE(bad);
    zip("Docs/bad.zip", {{.name = "fine.txt", .data = "f"}, {.name = bad, .data = "evil"}});
    auto archive = open("~/Docs/bad.zip");
    auto listed = list_archive_entries(*archive);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(reason_of(listed.error()), "never");
    EXPECT_EQ(sentence_of(listed.error()),
              fmt::format("Nothing was done: bad.zip holds an entry whose path leads outside it ({}), so dovrik does "
                          "not open it.",
                          bad));
    auto read = read_archive_entry(computer, member("~/Docs/bad.zip"), "fine.txt", kPartReadLimit);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(reason_of(read.error()), "never");
    fs::remove(at("Docs/bad.zip"));
  }
}

TEST_F(ZipArchives, NotAZipIsSaidInPlainWords) {
  home.write("Docs/fake.zip", "this is no archive at all, just words");
  auto archive = open_zip_archive(computer, member("~/Docs/fake.zip"));
  ASSERT_FALSE(archive.has_value());
  EXPECT_EQ(archive.error(), "fake.zip is not an archive dovrik can read (only a zip is).");
}

TEST_F(ZipArchives, ReadingOneEntryTakesItsBytesUnderTheLimit) {
  zip("Docs/Report.zip",
      {{.name = "docs/a.txt", .data = "alpha\n"},
       {.name = "docs/ten.bin", .data = std::string(10, 'x')},
       {.name = "liar.bin", .data = std::string(40, 'y'), .stated_size = 10},
       {.name = "short.bin", .data = std::string(5, 'z'), .stated_size = 8},
       {.name = "link", .data = "/etc/passwd", .link = true},
       {.name = "locked.txt", .data = "secret", .password = "pw"}});
  const road::MemberPath report = member("~/Docs/Report.zip");
  EXPECT_EQ(read_archive_entry(computer, report, "docs/a.txt", kPartReadLimit), "alpha\n");
  EXPECT_EQ(read_archive_entry(computer, report, "/docs//a.txt", kPartReadLimit), "alpha\n");
  // A size equal to the limit passes; one more byte is refused before anything is read.
  EXPECT_EQ(read_archive_entry(computer, report, "docs/ten.bin", 10), std::string(10, 'x'));

  struct Case {
    std::string entry;
    std::uint64_t limit;
    std::string sentence;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"docs/ten.bin", 9,
       "Nothing was read: docs/ten.bin in Report.zip is larger than dovrik reads from an archive (0 MB) \u2014 Copy "
       "it to a folder, then Read it there.",
       ""},
      {"liar.bin", 20, "Nothing was read: liar.bin in Report.zip is larger than its archive says.", ""},
      {"docs", kPartReadLimit, "docs is a folder in Report.zip \u2014 List it.", ""},
      {"missing.txt", kPartReadLimit, "missing.txt is not in Report.zip.", ""},
      {"link", kPartReadLimit, "Nothing was read: link in Report.zip is a link, and dovrik follows none.", "never"},
      {"locked.txt", kPartReadLimit,
       "Nothing was read: locked.txt in Report.zip is encrypted, and dovrik does not open a locked archive.", ""},
      {".git/config", kPartReadLimit,
       "A hidden file or folder in an archive is never used, nor a path that steps out with `..`.", "never"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto read = read_archive_entry(computer, report, c.entry, c.limit);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(sentence_of(read.error()), c.sentence);
    EXPECT_EQ(reason_of(read.error()), c.reason);
  }
  // Data that runs past its stated size within the limit, or falls short of it, fails the entry.
  auto liar = read_archive_entry(computer, report, "liar.bin", kPartReadLimit);
  ASSERT_FALSE(liar.has_value());
  EXPECT_TRUE(liar.error().sentence.starts_with("Could not read liar.bin in Report.zip: ")) << liar.error();
  auto short_one = read_archive_entry(computer, report, "short.bin", kPartReadLimit);
  ASSERT_FALSE(short_one.has_value());
  EXPECT_TRUE(short_one.error().sentence.starts_with("Could not read short.bin in Report.zip: ")) << short_one.error();
}

TEST_F(ZipArchives, TheLimitOfAPartReadIsShownInWholeMegabytes) {
  zip("Docs/big.zip", {{.name = "huge.bin", .data = "x", .stated_size = 600'000'000}});
  auto read = read_archive_entry(computer, member("~/Docs/big.zip"), "huge.bin", kPartReadLimit);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(),
            "Nothing was read: huge.bin in big.zip is larger than dovrik reads from an archive (512 MB) \u2014 Copy it "
            "to a folder, then Read it there.");
}

TEST_F(ZipArchives, UnpackingWritesEveryKeptEntryWithTheArchivesMark) {
  zip("Docs/Report.zip", kReport);
  auto archive_file = road::open_member_file(computer, member("~/Docs/Report.zip"));
  computer.platform().details->write_zone_identifier(
      **archive_file, {"https://example.com/Report.zip", "https://example.com/downloads"});

  auto count = unpack("~/Docs/Report.zip", "Report");
  ASSERT_TRUE(count.has_value()) << count.error();
  EXPECT_EQ(count->files, 2u);
  EXPECT_EQ(count->bytes, 6u + 9u);
  EXPECT_EQ(read("Docs/Report/docs/a.txt"), "alpha\n");
  EXPECT_FALSE(fs::exists(at("Docs/Report/__MACOSX")));
  EXPECT_FALSE(fs::exists(at("Docs/Report/.git")));
  EXPECT_FALSE(fs::exists(at("Docs/Report/docs/.DS_Store")));
  for (const char* file : {"Docs/Report/docs/a.txt", "Docs/Report/docs/b.png"}) {
    auto open = computer.platform().writes->open_folder(at(file).parent_path());
    auto held = (*open)->open_file(at(file).filename());
    auto mark = computer.platform().details->read_zone_identifier(**held);
    ASSERT_TRUE(mark.has_value()) << file;
    EXPECT_EQ(mark->host_url, "https://example.com/Report.zip");
    EXPECT_EQ(mark->referrer_url, "https://example.com/downloads");
  }
}

TEST_F(ZipArchives, UnpackedFilesAreOnTheDiskBeforeTheyTakeTheirNames) {
  zip("Docs/Report.zip", kReport);
  ASSERT_TRUE(member_files::copy_files(faulty(), folders, "~/Docs/Report.zip", "~/Backup/").has_value());
  ASSERT_TRUE(
      member_files::copy_files(faulty(), folders, "~/Docs/Report.zip/docs/a.txt", "~/Backup/a.txt").has_value());
  const std::string backup = fs::canonical(at("Backup")).string();
  auto steps = faulty_writes->steps();
  std::erase_if(steps, [&](const std::string& step) { return step.find(backup) == std::string::npos; });
  // The folder is filled hidden and named once all it holds is on the disk.
  EXPECT_EQ(steps, (std::vector<std::string>{"sync " + backup,
                                             "rename " + backup + "/.Report.dovrik to " + backup + "/Report",
                                             "flush folder " + backup,
                                             "flush " + backup + "/.a.txt.dovrik",
                                             "rename " + backup + "/.a.txt.dovrik to " + backup + "/a.txt",
                                             "flush folder " + backup}));
  EXPECT_EQ(read("Backup/Report/docs/b.png"), "\x89PNG fake");
  EXPECT_EQ(read("Backup/a.txt"), "alpha\n");
}

TEST_F(ZipArchives, AnUnpackingThatCannotTakeItsNameLeavesNothingOfItsOwn) {
  zip("Docs/Report.zip", kReport);
  struct Case {
    const char* what;
    bool in_the_way;  // the member makes the folder just before the unpacked one takes its name
    std::map<std::string, std::string> left;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"in the way", true, {{"Report", "folder"}, {"Report/mine.txt", "mine"}},
       "Could not make ~/Backup/Report: " + std::make_error_code(std::errc::file_exists).message()},
      {"failing", false, {}, "Could not make ~/Backup/Report: " + std::make_error_code(std::errc::io_error).message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faulty_writes->before_rename = [&](const fs::path&, const fs::path& to) {
      if (c.in_the_way && to.filename() == "Report") home.write("Backup/Report/mine.txt", "mine");
    };
    if (!c.in_the_way) faulty_writes->rename_error = std::make_error_code(std::errc::io_error);
    EXPECT_EQ(receipt_of(member_files::copy_files(faulty(), folders, "~/Docs/Report.zip", "~/Backup/")), c.sentence);
    EXPECT_EQ(testing::folder_snapshot(at("Backup")), c.left);
    faulty_writes->rename_error.reset();
    fs::remove_all(at("Backup/Report"));
  }
}

TEST_F(ZipArchives, RefusedArchivesLeaveNothingBehind) {
  std::vector<ZipEntrySpec> many;
  for (int i = 0; i < 10'001; ++i) many.push_back({.name = fmt::format("f{}.txt", i), .data = ""});
  zip("Docs/many.zip", many);
  zip("Docs/linked.zip", {{.name = "a.txt", .data = "a"}, {.name = "b", .data = "/etc/passwd", .link = true}});
  zip("Docs/locked.zip", {{.name = "a.txt", .data = "a", .password = "pw"}});
  zip("Docs/stated.zip", {{.name = "a.bin", .data = "a", .stated_size = 1'073'741'824},
                          {.name = "b.bin", .data = "b", .stated_size = 1'073'741'825}});
  zip("Docs/liar.zip", {{.name = "a.txt", .data = "a"}, {.name = "bomb.bin", .data = std::string(5000, 'b'), .stated_size = 10}});
  zip("Docs/twice.zip", {{.name = "a/b.txt", .data = "1"}, {.name = "a\\b.txt", .data = "2"}});

  struct Case {
    std::string archive;
    std::string sentence;  // the start of it
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"many.zip", "Nothing was unpacked: many.zip holds more than 10000 entries, more than dovrik unpacks at once.", ""},
      {"linked.zip", "Nothing was unpacked: linked.zip holds a link (b), and dovrik makes no link and follows none.",
       "never"},
      {"locked.zip", "Nothing was unpacked: locked.zip is encrypted (a.txt), and dovrik does not unpack a locked archive.",
       ""},
      {"stated.zip", "Nothing was unpacked: stated.zip holds 2048.0 MB unpacked, more than the 2048.0 MB dovrik unpacks "
                     "at once.",
       ""},
      {"liar.zip", "Could not unpack bomb.bin: ", ""},
      {"twice.zip", "Nothing was unpacked: twice.zip holds a/b.txt twice.", ""},
  };
  auto before = testing::folder_snapshot(home.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    auto count = unpack("~/Docs/" + c.archive, "out");
    ASSERT_FALSE(count.has_value());
    EXPECT_TRUE(sentence_of(count.error()).starts_with(c.sentence)) << count.error();
    EXPECT_EQ(reason_of(count.error()), c.reason);
    EXPECT_FALSE(fs::exists(at("Docs/out")));
  }
  EXPECT_EQ(testing::folder_snapshot(home.path()), before);
}

TEST_F(ZipArchives, BytesReallyWrittenAreHeldToTheBudget) {
  zip("Docs/bomb.zip", {{.name = "a.txt", .data = std::string(600, 'a')},
                        {.name = "b.txt", .data = std::string(600, 'b'), .stated_size = 1}});
  auto count = unpack("~/Docs/bomb.zip", "out", {.entries = 10, .bytes = 1000});
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error(), "Nothing was unpacked: bomb.zip unpacks to more than the 0.0 MB dovrik unpacks at once.");
  EXPECT_FALSE(fs::exists(at("Docs/out")));
}

TEST_F(ZipArchives, AnExistingDestinationIsNeverUnpackedInto) {
  zip("Docs/Report.zip", kReport);
  home.write("Docs/Report/keep.txt", "mine");
  auto count = unpack("~/Docs/Report.zip", "Report");
  ASSERT_FALSE(count.has_value());
  EXPECT_TRUE(count.error().sentence.starts_with("Could not make ~/Docs/Report: ")) << count.error();
}

TEST_F(ZipArchives, ZipTimesStartIn1980) {
  using namespace std::chrono;
  EXPECT_EQ(zip_time(std::nullopt), 0x00210000u);
  EXPECT_EQ(zip_time(sys_days(1975y / 6 / 1)), 0x00210000u);
  EXPECT_EQ(zip_time(sys_days(2108y / 1 / 1)), 0x00210000u);
  // 2024-05-17 14:03:09 UTC, in two-second steps.
  EXPECT_EQ(zip_time(sys_days(2024y / 5 / 17) + 14h + 3min + 9s), ((44u << 9 | 5u << 5 | 17u) << 16) | (14u << 11 | 3u << 5 | 4u));
}

TEST_F(ZipArchives, PackingLeavesOutWhatTheAgentNeverSees) {
  home.write("Docs/proj/src/main.cpp", "int main() {}\n");
  home.write("Docs/proj/README.md", "# proj\n");
  home.write("Docs/proj/.env", "SECRET=1");
  home.write("Docs/proj/.git/config", "[core]");
  home.write("Docs/proj/__MACOSX/x", "fork");
  home.write("Docs/proj/old.txt", "from 1975");
  fs::create_directories(at("Docs/proj/empty"));
  fs::create_symlink("/etc/passwd", at("Docs/proj/passwd"));
  home.files->mark_hidden(at("Docs/proj/marked"));
  home.write("Docs/proj/marked/x.txt", "hidden by its mark");
  fs::last_write_time(at("Docs/proj/old.txt"),
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::sys_days(std::chrono::year(1975) / 3 / 1))));

  auto packed = pack_archive(computer, folders, "~/Docs/proj", "~/Docs/out/proj.zip");
  ASSERT_TRUE(packed.has_value()) << packed.error();
  EXPECT_EQ((*packed)["receipt"], "Packed proj into ~/Docs/out/proj.zip (3 files). What was packed is as it was.");
  EXPECT_EQ((*packed)["record"], (Json{{"act", "copied"}, {"subject", "proj.zip"}, {"changed", true}}));
  EXPECT_FALSE(packed->contains("witness"));

  auto listing = testing::read_zip(at("Docs/out/proj.zip"));
  std::vector<std::string> stored;
  for (const auto& item : listing) stored.push_back(item.name);
  EXPECT_EQ(stored, (std::vector<std::string>{"proj/", "proj/README.md", "proj/empty/", "proj/old.txt", "proj/src/",
                                              "proj/src/main.cpp"}));
  for (const auto& item : listing) {
    if (item.name == "proj/src/main.cpp") {
      EXPECT_EQ(item.data, "int main() {}\n");
      EXPECT_EQ(item.method, 8);  // Deflate
    }
    if (item.name == "proj/old.txt") {
      EXPECT_EQ(item.dos_date, 0x21);
      EXPECT_EQ(item.dos_time, 0);
    }
  }
  // The system's own unzip reads the same names.
  platform::host::SpawnPrograms programs;
  auto unzip = platform::run_to_end(programs, "/usr/bin/unzip", {"-Z1", at("Docs/out/proj.zip").string()});
  ASSERT_TRUE(unzip.has_value());
  EXPECT_EQ(unzip->exit_code, 0);
  EXPECT_EQ(unzip->output, "proj/\nproj/README.md\nproj/empty/\nproj/old.txt\nproj/src/\nproj/src/main.cpp\n");
}

TEST_F(ZipArchives, PackingRefusalsMakeNothing) {
  home.write("Docs/proj/a.txt", "a");
  home.write("Docs/taken.zip", "already here");
  home.write("Docs/big/a.bin", "12345");
  home.write("Docs/big/b.bin", "67890");
  auto before = testing::folder_snapshot(home.path());
  struct Case {
    std::string from, to;
    std::string sentence;
    PackLimits limits;
  };
  const std::vector<Case> cases = {
      {"~/Docs/proj", "~/Docs/proj/inner/proj.zip", "Nothing was packed: an archive is not made inside what it packs.",
       {}},
      {"~/Docs/proj", "~/Docs/taken.zip",
       "~/Docs/taken.zip already exists \u2014 nothing was packed. Give the archive another name.", {}},
      {"~/Docs/big", "~/Docs/sub/big.zip",
       "Nothing was packed: big holds more than 10000 files or 0.0 MB, more than dovrik packs at once.",
       {.items = 10'000, .bytes = 9}},
      {"~/Docs/big", "~/Docs/sub/big.zip",
       "Nothing was packed: big holds more than 2 files or 2048.0 MB, more than dovrik packs at once.",
       {.items = 2, .bytes = 2'147'483'648}},
      {"~/Docs/big/a.bin", "~/Docs/sub/a.zip",
       "Nothing was packed: a.bin is larger than the 0.0 MB dovrik packs at once.", {.items = 10, .bytes = 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    auto packed = pack_archive(computer, folders, c.from, c.to, c.limits);
    ASSERT_FALSE(packed.has_value());
    EXPECT_EQ(packed.error(), c.sentence);
  }
  EXPECT_EQ(testing::folder_snapshot(home.path()), before);
  EXPECT_EQ(read("Docs/taken.zip"), "already here");
}

TEST_F(ZipArchives, AFilePacksAloneAndUnpacksAsItWas) {
  std::string content;
  for (int i = 0; i < 20000; ++i) content += fmt::format("line {}\n", i);
  home.write("Docs/notes.txt", content);
  auto packed = pack_archive(computer, folders, "~/Docs/notes.txt", "~/Backup/notes.zip");
  ASSERT_TRUE(packed.has_value()) << packed.error();
  EXPECT_EQ((*packed)["receipt"], "Packed notes.txt into ~/Backup/notes.zip (1 files). What was packed is as it was.");
  EXPECT_EQ(read_archive_entry(computer, member("~/Backup/notes.zip"), "notes.txt", kPartReadLimit), content);
  EXPECT_LT(fs::file_size(at("Backup/notes.zip")), content.size() / 2);
}

}  // namespace
}  // namespace dovrik::computer::archive
