/*
 * Checks how a place's saved state turns into JSON text and back, how items from the server's
 * listing are read, and how the state is kept on disk. Reading is strict about types and duplicate
 * keys but tolerant of unknown keys and missing fields, so the tests pair each accepted form with
 * near misses. The disk tests go through a temporary home and lean on one rule: a place file that
 * can't be read counts as an empty one.
 */
#include "computer/finder/place_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/temp_home.h"

namespace dovrik::computer::finder {
namespace {

using base::Json;

// Dereferences the result unchecked, so the text must be well-formed JSON; the bad items below are
// valid JSON of the wrong shape.
Json parse(std::string_view text) { return *base::parse_json_strict(text); }

TEST(PlaceFile, RoundTripWritesTheExactCompactForm) {
  auto read = read_place_file(R"({"tag":"t","items":{"a.txt":{},"B.txt":{"size":3}}})");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  // Items come out in byte order, so "B.txt" precedes "a.txt" whatever the input order. Absent
  // optional fields are left out, while folder, size, home and stale are written with their
  // defaults.
  EXPECT_EQ(write_place_file(*read),
            R"({"tag":"t","items":{"B.txt":{"folder":false,"size":3,"home":false,"stale":false},)"
            R"("a.txt":{"folder":false,"size":0,"home":false,"stale":false}},"left":{}})");
}

TEST(PlaceFile, AnEmptyObjectReadsEmptyAndWritesEveryKey) {
  auto read = read_place_file(" \r\n\t{} \n");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, PlaceFile{});
  EXPECT_EQ(write_place_file(*read), R"({"tag":null,"items":{},"left":{}})");
}

TEST(PlaceFile, EveryFieldIsWrittenInItsOrderAndReadsBack) {
  PlaceFile file;
  file.tag = "e1";
  file.items["a/b.txt"] = Known{"i2", false, "b2", 12, "2024-01-01T00:00:00Z", true, true};
  file.items["a.txt"] = Known{std::nullopt, true, std::nullopt, 0, std::nullopt, false, false};
  file.items["q\"\\\t\x01ü"] = Known{};
  file.left["x.bin"] = {5, 133'000'000'000'000'000};
  file.left["dir"] = {0, 0};
  std::string text = write_place_file(file);
  EXPECT_EQ(text,
            R"({"tag":"e1","items":{"a.txt":{"folder":true,"size":0,"home":false,"stale":false},)"
            R"("a/b.txt":{"id":"i2","folder":false,"bytes":"b2","size":12,"modified":"2024-01-01T00:00:00Z",)"
            R"("home":true,"stale":true},"q\"\\\t\u0001ü":{"folder":false,"size":0,"home":false,"stale":false}},)"
            R"("left":{"dir":[0,0],"x.bin":[5,133000000000000000]}})");
  auto back = read_place_file(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, file);
}

TEST(PlaceFile, BrokenRulesReadAsFailures) {
  // A null size fails here, though a listed item may have one. Duplicate keys, pairs not exactly
  // two long, trailing text, invalid UTF-8 and a fourth array element fail as well.
  const char* cases[] = {
      R"({"tag":"a","tag":"b"})",
      R"({"left":{"a":[1,2,3]}})",
      R"({"left":{"a":[1]}})",
      R"({"left":{"a":[-1,2]}})",
      R"({"left":{"a":[1.5,2]}})",
      R"({"items":{"a":{"size":null}}})",
      R"({"items":{"a":{"size":-1}}})",
      R"({"items":{"a":{"folder":null}}})",
      R"({"items":{"a":{"stale":1}}})",
      R"({"tag":5})",
      R"({"items":[]})",
      R"({} x)",
      R"("text")",
      "",
      "{\"tag\":\"\xff\"}",
      R"(["t",{},{},1])",
  };
  for (const char* text : cases) EXPECT_FALSE(read_place_file(text).has_value()) << text;
}

TEST(PlaceFile, NestingStopsAt128Levels) {
  // The outer object is one level and the brackets add depth - 1, so nested(128) has 127 arrays.
  // The key is unknown, which shows that skipped values count towards the limit too.
  auto nested = [](int depth) {
    return R"({"x":)" + std::string(static_cast<std::size_t>(depth - 1), '[') + "1" +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  EXPECT_TRUE(read_place_file(nested(128)).has_value());
  EXPECT_FALSE(read_place_file(nested(129)).has_value());
}

TEST(PlaceFile, UnknownKeysAreSkippedAndTheArrayFormReads) {
  auto read = read_place_file(R"({"version":2,"tag":null,"items":{"a":{"size":1,"colour":"red"}}})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(write_place_file(*read),
            R"({"tag":null,"items":{"a":{"folder":false,"size":1,"home":false,"stale":false}},"left":{}})");
  // In the array form values go by position and missing trailing ones take their defaults: "i" is
  // the id, true the folder flag.
  auto array = read_place_file(R"(["t",{"a":["i",true]}])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->tag, "t");
  EXPECT_EQ(array->items.at("a"), (Known{"i", true, std::nullopt, 0, std::nullopt, false, false}));
}

TEST(Listed, ReadsWithDefaultsAndRefusesBadItems) {
  auto item = read_listed(parse(R"({"path":"a.txt","size":null,"extra":[1]})"));
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(*item, (Listed{std::nullopt, "a.txt", false, std::nullopt, std::nullopt, std::nullopt, false}));
  // A listed item may lack a size, but a known one can't, so the absent size becomes 0.
  EXPECT_EQ(known_from_listed(*item).size, 0u);

  auto full = read_listed(parse(R"(["i","d/e",true,"b",7,"m",true])"));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, (Listed{"i", "d/e", true, "b", 7, "m", true}));

  // The path is required, and the array form needs exactly its seven values: three or eight fail,
  // unlike the shorter arrays a place file accepts.
  for (const char* bad : {R"({"path":"a","folder":null})", R"({"path":"a","size":-1})", R"({"path":"a","size":1.5})",
                          R"({"size":1})", R"(["i","p",false])", R"(["i","p",false,null,null,null,false,1])", "3"})
    EXPECT_FALSE(read_listed(parse(bad)).has_value()) << bad;
}

TEST(Listed, OneBadItemFailsTheWholeList) {
  EXPECT_EQ(read_listed_list(parse(R"([{"path":"a"},{"path":"b"}])"))->size(), 2u);
  EXPECT_FALSE(read_listed_list(parse(R"([{"path":"a"},{"path":"b","size":-1}])")).has_value());
  EXPECT_FALSE(read_listed_list(parse(R"({"path":"a"})")).has_value());
}

TEST(PlaceFileOnDisk, IsWrittenWholeAndAMissingOrBrokenFileReadsEmpty) {
  testing::TempHome home;
  auto path = place_file_path(home.data_folder(), "w1");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, home.data_folder() / "places" / "w1.json");
  EXPECT_EQ(load_place_file(*path), PlaceFile{});

  PlaceFile file;
  file.tag = "t";
  file.items["a"] = Known{};
  ASSERT_TRUE(save_place_file(*home.platform.writes, *path, file));
  EXPECT_EQ(load_place_file(*path), file);
  // The bytes on disk are the compact form itself, with no newline or header added.
  EXPECT_EQ(testing::read_file(*path), write_place_file(file));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path->parent_path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left beside it";

  // A duplicate key makes the file unreadable, and loading then yields the empty state instead of
  // an error.
  home.write(".config/com.dovrik.desktop/places/w1.json", R"({"tag":"a","tag":"b"})");
  EXPECT_EQ(load_place_file(*path), PlaceFile{});
}

TEST(PlaceFileOnDisk, AnIdThatIsNoPlainNameHasNoPlaceFile) {
  // The explicit length 3 keeps the NUL inside the last id; strlen would stop at it and pass the
  // plain name "x".
  for (const char* id : {"", ".", "..", "../w1", "a/b", "x\0y"})
    EXPECT_FALSE(place_file_path("/data", std::string_view(id, id[0] == 'x' ? 3 : std::strlen(id))).has_value())
        << id;
}

}  // namespace
}  // namespace dovrik::computer::finder
