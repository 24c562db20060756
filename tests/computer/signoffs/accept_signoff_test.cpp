/*
 * Exercises the acceptance of sign-offs, where each one is good for a single document and a single
 * use. accept_signoff compares the hash and doc id with the document at hand, then takes the
 * sign-off's id from a UsedSignoffIds, which refuses an id it has seen. That object is the only
 * state shared between calls: the tests use it in memory alone, from several threads, and backed
 * by a file that a second object reads later.
 */
#include "computer/signoffs/accept_signoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/digest.h"
#include "computer/road/act.h"
#include "support/temp_home.h"

namespace dovrik::computer::signoffs {
namespace {

using base::Json;

const std::string kDrawing = R"({"class":["erases"],"files":"1"})";
const std::string kDoc = "1:0123456789abcdef0123456789abcdef";

// The defaults make a sign-off that matches kDrawing and kDoc, so a test case can spoil one field
// and leave the rest valid.
Json signoff(std::string id, std::string hash = base::sha256_hex(kDrawing), std::string doc = kDoc) {
  return Json{{"hash", hash}, {"doc", doc}, {"id", id}};
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(AcceptSignoff, AcceptsThisVeryDocumentOnceAndRefusesEverythingElse) {
  UsedSignoffIds used;
  struct Case {
    const char* what;
    Json value;
  };
  // The wrong-hash and wrong-doc cases carry the id "s1", the one the good sign-off uses below.
  // Had any of them taken the id before being refused, the later acceptance would fail.
  const Case refused[] = {
      {"null", Json(nullptr)},
      {"a text", Json("s1")},
      {"an array", Json::array({"s1"})},
      {"upper-case hash", signoff("s1", upper(base::sha256_hex(kDrawing)))},
      {"another document", signoff("s1", base::sha256_hex(kDrawing + " "))},
      {"another doc id", signoff("s1", base::sha256_hex(kDrawing), "1:ffff")},
      {"empty id", signoff("")},
      {"number id", Json{{"hash", base::sha256_hex(kDrawing)}, {"doc", kDoc}, {"id", 7}}},
      {"no id", Json{{"hash", base::sha256_hex(kDrawing)}, {"doc", kDoc}}},
  };
  // A null pointer stands for a call that brought no sign-off, as opposed to one whose value is
  // JSON null.
  EXPECT_FALSE(accept_signoff(used, nullptr, kDrawing, kDoc));
  for (const auto& c : refused) EXPECT_FALSE(accept_signoff(used, &c.value, kDrawing, kDoc)) << c.what;
  // A refusal for the hash used up nothing.
  Json good = signoff("s1");
  EXPECT_TRUE(accept_signoff(used, &good, kDrawing, kDoc));
  EXPECT_FALSE(accept_signoff(used, &good, kDrawing, kDoc));
}

TEST(AcceptSignoff, OfTwoAtTheSameMomentExactlyOneIsAccepted) {
  UsedSignoffIds used;
  Json good = signoff("same");
  std::atomic<int> accepted = 0;
  std::vector<std::thread> threads;
  // Eight threads offer the same id to one object. Looking the id up and recording it must be a
  // single step, or two threads could both find it unused and the count would pass 1.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { accepted += accept_signoff(used, &good, kDrawing, kDoc) ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted, 1);
}

TEST(AcceptSignoff, ReadsOnlyTheSignoffBesideTheArguments) {
  // A sign-off placed inside the arguments is ignored; only one beside them, at the top level of
  // the call, reaches Act.
  Json sent = Json::parse(R"({"name":"ComputerErase","arguments":{"signoff":{"id":"x"}}})");
  EXPECT_FALSE(road::Act(sent).signoff);
  sent["signoff"] = {{"id", "y"}};
  road::Act act(sent);
  ASSERT_TRUE(act.signoff);
  EXPECT_EQ((*act.signoff)["id"], "y");
}

TEST(UsedSignoffIds, AUsedIdStaysUsedAfterARestart) {
  testing::TempHome home;
  auto file = home.path() / "data" / "used-signoffs.json";
  {
    // The inner scope destroys the first object before the second is built, so knowledge of "a"
    // can only come through the file.
    UsedSignoffIds used(file, home.platform.writes);
    EXPECT_TRUE(used.take("a"));
  }
  UsedSignoffIds again(file, home.platform.writes);
  EXPECT_FALSE(again.take("a"));
  EXPECT_TRUE(again.take("b"));
}

TEST(UsedSignoffIds, TheFileKeepsTheNewestTenThousand) {
  testing::TempHome home;
  auto file = home.path() / "used.json";
  {
    // Written by an earlier run: one more than the file keeps.
    Json list = Json::array();
    // The bound is inclusive, so the list starts with kKeptSignoffIds + 1 entries, id0 being the
    // oldest.
    for (std::size_t i = 0; i <= kKeptSignoffIds; ++i) list.push_back("id" + std::to_string(i));
    home.write("used.json", base::to_compact(list));
  }
  {
    UsedSignoffIds used(file, home.platform.writes);
    // id0 is still refused although it is the entry beyond the limit: the whole list is honoured
    // when read, and trimming shows only in the file written afterwards.
    EXPECT_FALSE(used.take("id0"));
    EXPECT_TRUE(used.take("new"));
  }
  Json kept = Json::parse(testing::read_file(file));
  ASSERT_EQ(kept.size(), kKeptSignoffIds);
  // Adding "new" makes two entries too many, so id0 and id1 fall off the front and id2 becomes the
  // oldest kept.
  EXPECT_EQ(kept.front(), "id2");
  EXPECT_EQ(kept.back(), "new");
}

TEST(UsedSignoffIds, AFileThatDoesNotReadIsWrittenAnew) {
  testing::TempHome home;
  home.write("used.json", "not json");
  UsedSignoffIds used(home.path() / "used.json", home.platform.writes);
  // Text that does not parse counts as no used ids, and the first take replaces it with a proper
  // list.
  EXPECT_TRUE(used.take("a"));
  EXPECT_EQ(testing::read_file(home.path() / "used.json"), R"(["a"])");
}

// Which sign-offs the member gave is read by this user alone: a new file, and one an earlier run left readable.
TEST(UsedSignoffIds, TheFileIsReadableByThisUserAlone) {
  testing::TempHome home;
  const auto fresh = home.path() / "data" / "used-signoffs.json";
  const auto older = home.write("older/used-signoffs.json", R"(["a"])");
  std::filesystem::permissions(older, std::filesystem::perms(0644));
  for (const auto& file : {fresh, older}) {
    UsedSignoffIds used(file, home.platform.writes);
    // "b" is in neither file, so both takes succeed and write. The older file goes from 0644 to
    // 0600 and keeps its "a".
    EXPECT_TRUE(used.take("b"));
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600)) << file;
  }
  EXPECT_EQ(testing::read_file(older), R"(["a","b"])");
}

}  // namespace
}  // namespace dovrik::computer::signoffs
