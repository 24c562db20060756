#include "computer/road/answers.h"
#include "computer/road/held_facts.h"
#include "computer/road/ledger.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "base/clock.h"
#include "base/digest.h"
#include "support/temp_home.h"

namespace dovrik::computer::road {
namespace {

TEST(StatusText, SplitsReasonAndSentence) {
  struct Case {
    std::string text;
    std::optional<std::string> reason;
    std::string sentence;
  } cases[] = {
      {status_text("paused", "Wait."), "paused", "Wait."},
      {"Plain sentence.", std::nullopt, "Plain sentence."},
      {status_text("bogus", "Keep this."), std::nullopt, "Keep this."},
      {"Could not: " + status_text("not_granted", "Not yours."), "not_granted", "Could not: Not yours."},
      {"one \x1F lone", std::nullopt, "one \x1F lone"},
      {"a\x1Foff\x1F" "b\x1Fnever\x1F" "c\x1Fopen", "off", "abc"},
      {"\x1F\x1F", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto split = split_status_text(c.text);
    EXPECT_EQ(split.reason, c.reason) << c.text;
    EXPECT_EQ(split.sentence, c.sentence) << c.text;
  }
}

TEST(RefusalAnswer, KeysStandInProtocolOrder) {
  EXPECT_EQ(base::to_compact(refusal_answer(Refusal("unread", "Read it first."))),
            R"({"success":false,"receipt":"Read it first.","record":{"act":"refused","subject":"","changed":false,"reason":"unread"}})");
  EXPECT_EQ(base::to_compact(refusal_answer(Refusal("No reason here."))),
            R"({"success":false,"receipt":"No reason here.","record":{"act":"refused","subject":"","changed":false}})");
}

TEST(RefusalAnswer, MacPrivacyAndAutomationTexts) {
  auto automation = refusal_answer(Refusal("never", "Error -1743 happened"));
  EXPECT_EQ(automation["record"]["reason"], "automation");
  EXPECT_NE(automation["receipt"].get<std::string>().find("dovrik app Automation access"), std::string::npos);
  EXPECT_EQ(refusal_answer(Refusal("Not Authorized To Send Apple Events"))["record"]["reason"], "automation");
  for (const char* sentence : {"Failed (-1743).", "error -1743", "-1743: denied"})
    EXPECT_EQ(refusal_answer(Refusal(sentence))["record"]["reason"], "automation") << sentence;
  // A name that merely holds the digits is quoted back as it is.
  for (const char* sentence : {"~/Docs/inv-1743.txt does not exist.", "~/-1743/a does not exist.", "x-17430 y"}) {
    auto plain = refusal_answer(Refusal("not_granted", sentence));
    EXPECT_EQ(plain["receipt"], sentence);
    EXPECT_EQ(plain["record"]["reason"], "not_granted");
  }
  auto screen = refusal_answer(Refusal("screen", "x"));
  EXPECT_EQ(screen["record"]["reason"], "screen");
  EXPECT_NE(screen["receipt"].get<std::string>().find("Screen Recording access"), std::string::npos);
}

TEST(DoneAnswer, RecordOnlyWhenGivenAndWitnessWrapsInPlace) {
  EXPECT_EQ(base::to_compact(done_answer("Done.")), R"({"success":true,"receipt":"Done."})");
  Json a = done_answer("Saved.", act_record("saved", "~/a.txt", true));
  EXPECT_EQ(wrap_witness(a, "m"), a);
  set_witness(a, Json::array({change_record("~/a.txt", nullptr, nullptr)}));
  a["extra"] = 1;
  Json w = wrap_witness(a, "m-1");
  EXPECT_EQ(base::to_compact(w),
            R"({"success":true,"receipt":"Saved.","record":{"act":"saved","subject":"~/a.txt","changed":true},)"
            R"("witness":{"machine":"m-1","files":[{"path":"~/a.txt","before":null,"after":null}]},"extra":1})");
}

TEST(ChangeRecordFrom, NeedsFactsAndCarriesThemOnBothSides) {
  EXPECT_FALSE(change_record_from("~/a", "~/b", nullptr).has_value());
  Json f = {{"sha256", nullptr}, {"bytes", 1}, {"modified", nullptr}};
  auto r = change_record_from("~/a", "~/b", f);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(base::to_compact(*r), R"({"path":"~/b","before":)" + base::to_compact(f) + R"(,"after":)" +
                                      base::to_compact(f) + R"(,"from":"~/a"})");
}

TEST(FileFacts, FilesFoldersAndMissingPaths) {
  testing::TempHome home;
  platform::FileWrites& writes = *home.platform.writes;
  auto empty = home.write("e.txt", "");
  auto f = file_facts(writes, empty);
  EXPECT_EQ(f["sha256"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(f["bytes"], 0);
  EXPECT_TRUE(f["modified"].is_string());
  EXPECT_EQ(f.begin().key(), "sha256");
  EXPECT_TRUE(file_facts(writes, home.path()).is_null());
  EXPECT_TRUE(file_facts(writes, home.path() / "missing").is_null());
  auto folder = writes.open_folder(home.path());
  ASSERT_TRUE(folder);
  EXPECT_EQ(file_facts(**folder, "e.txt"), f);
  std::filesystem::last_write_time(empty, std::filesystem::file_time_type::clock::now() - std::chrono::years(80));
  EXPECT_TRUE(file_facts(writes, empty)["modified"].is_null());
}

// The facts of a path that was checked are never those of a file outside it: a folder on the way, or the file's own
// name, turned into a link gives none, and so does a pipe put in its place, at once.
TEST(FileFacts, ALinkOnTheWayOrAtTheNameGivesNothing) {
  namespace fs = std::filesystem;
  testing::TempHome home;
  home.write("Secret/Sub/x.txt", "outside");
  home.write("Docs/Sub-before/x.txt", "granted");
  fs::create_directory_symlink(home.path() / "Secret/Sub", home.path() / "Docs/Sub");
  fs::create_symlink(home.path() / "Secret/Sub/x.txt", home.path() / "Docs/x.txt");
  ASSERT_EQ(::mkfifo((home.path() / "Docs/pipe.txt").c_str(), 0600), 0);
  platform::FileWrites& writes = *home.platform.writes;
  for (const char* name : {"Docs/Sub/x.txt", "Docs/x.txt", "Docs/pipe.txt"})
    EXPECT_TRUE(file_facts(writes, home.path() / name).is_null()) << name;
  auto docs = writes.open_folder(home.path() / "Docs");
  ASSERT_TRUE(docs);
  for (const char* name : {"Sub/x.txt", "x.txt", "pipe.txt"}) EXPECT_TRUE(file_facts(**docs, name).is_null()) << name;
  EXPECT_EQ(file_facts(writes, home.path() / "Docs/Sub-before/x.txt")["sha256"], base::sha256_hex("granted"));
}

TEST(FileFacts, LargerThanTheHashLimitIsNotHashed) {
  testing::TempHome home;
  auto big = home.path() / "big.bin";
  { std::ofstream(big, std::ios::binary); }
  std::filesystem::resize_file(big, kMaxHashedBytes + 1);  // sparse: no real bytes written
  auto f = file_facts(*home.platform.writes, big);
  EXPECT_TRUE(f["sha256"].is_null());
  EXPECT_EQ(f["bytes"], kMaxHashedBytes + 1);
}

// A file in memory whose content may differ from one pass over it to the next, and whose record may move.
class PassedFile final : public platform::OpenFile {
 public:
  std::vector<std::string> passes;  // each pass's content; the last one stays
  platform::FileInfo record, record_after;
  mutable int infos = 0, starts = 0;

  std::expected<platform::FileInfo, std::error_code> info() const override {
    return ++infos == 1 ? record : record_after;
  }
  std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset, std::span<char> into) const override {
    if (offset == 0) ++starts;
    const std::string& content = passes[std::min<std::size_t>(starts, passes.size()) - 1];
    if (offset >= content.size()) return 0;
    return content.copy(into.data(), into.size(), static_cast<std::size_t>(offset));
  }
  std::optional<Stretch> next_data(std::uint64_t offset) const override { return Stretch{offset, UINT64_MAX}; }
};

TEST(HeldFileFacts, OnePassServesWhereTheRecordVouchesForIt) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  const std::string text(200'000, 't'), other(200'000, 'o');
  platform::FileInfo settled;
  settled.type = platform::ItemType::file;
  settled.size = text.size();
  settled.modified = now - 1h;
  auto with = [](platform::FileInfo info, auto change) {
    change(info);
    return info;
  };
  struct Case {
    const char* name;
    std::vector<std::string> passes;
    platform::FileInfo record, record_after;
    int starts;
    bool held_still;
  } cases[] = {
      {"settled and unchanged", {text}, settled, settled, 1, true},
      {"written just before", {text}, with(settled, [&](auto& i) { i.modified = now - 1s; }),
       with(settled, [&](auto& i) { i.modified = now - 1s; }), 2, true},
      {"tells no write time", {text}, with(settled, [](auto& i) { i.modified.reset(); }),
       with(settled, [](auto& i) { i.modified.reset(); }), 2, true},
      {"touched while read", {text}, settled, with(settled, [&](auto& i) { i.modified = now; }), 2, false},
      {"written while read", {text, other}, settled, with(settled, [&](auto& i) { i.modified = now; }), 2, false},
      {"tells no size", {text, other}, with(settled, [](auto& i) { i.size = 0; }),
       with(settled, [](auto& i) { i.size = 0; }), 2, false},
  };
  for (const auto& c : cases) {
    PassedFile file;
    file.passes = c.passes;
    file.record = c.record;
    file.record_after = c.record_after;
    std::string pieces;
    HeldFacts held = held_file_facts(file, now, [&](std::string_view piece) { pieces += piece; });
    EXPECT_EQ(file.starts, c.starts) << c.name;
    EXPECT_EQ(held.held_still, c.held_still) << c.name;
    EXPECT_EQ(pieces, c.passes.front()) << c.name;
    EXPECT_EQ(held.facts["sha256"], base::sha256_hex(c.passes.back())) << c.name;
  }
}

TEST(ReadLedger, EntriesIgnoreSeparatorFormAndNullDigests) {
  testing::TempHome home;
  base::FakeClock clock;
  Computer c(home.settings_file(), Config{}, home.platform, clock);
  note_file_seen(c, "C:\\Users\\ana\\a.txt", Json{{"sha256", "aa"}});
  EXPECT_EQ(seen_digest(c, "C:/Users//ana/./a.txt"), "aa");
  note_file_seen(c, "C:/Users/ana/a.txt", Json{{"sha256", nullptr}});
  EXPECT_EQ(seen_digest(c, "C:\\Users\\ana\\a.txt"), "aa");
  EXPECT_FALSE(seen_digest(c, "C:/Users/ana/A.txt").has_value());
  move_seen(c, "C:/Users/ana/a.txt", "C:/Users/ana/b.txt");
  EXPECT_FALSE(seen_digest(c, "C:/Users/ana/a.txt").has_value());
  EXPECT_EQ(seen_digest(c, "C:/Users/ana/b.txt"), "aa");
  forget_seen(c, "C:/Users/ana/b.txt");
  EXPECT_FALSE(seen_digest(c, "C:/Users/ana/b.txt").has_value());
}

}  // namespace
}  // namespace dovrik::computer::road
