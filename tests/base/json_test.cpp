#include "base/json.h"

#include <gtest/gtest.h>

namespace dovrik::base {
namespace {

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(StrictJson, RefusesWhatTheLenientParserTakes) {
  for (std::string_view bad : {"", " ", "{\"a\":1,\"a\":2}", "\xEF\xBB\xBF{}", "{} x", "{\"a\":", "[1,]", "nul"})
    EXPECT_FALSE(parse_json_strict(bad).has_value()) << bad;
}

TEST(StrictJson, CountsNestingFromTheTopLevel) {
  EXPECT_TRUE(parse_json_strict(nested(127)).has_value());
  EXPECT_FALSE(parse_json_strict(nested(128)).has_value());
  EXPECT_TRUE(parse_json_strict(nested(3), 3).has_value());
  EXPECT_FALSE(parse_json_strict(nested(4), 3).has_value());
}

TEST(StrictJson, KeepsNumberKindsAndOrder) {
  auto v = parse_json_strict(" {\"z\":1,\"a\":1.0,\"m\":-2} \r\n");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE((*v)["z"].is_number_unsigned());
  EXPECT_TRUE((*v)["a"].is_number_float());
  EXPECT_TRUE((*v)["m"].is_number_integer());
  EXPECT_EQ(to_compact(*v), "{\"z\":1,\"a\":1.0,\"m\":-2}");
}

TEST(StrictJson, DuplicateKeysAreRefusedAtAnyDepthButNotAcrossObjects) {
  EXPECT_FALSE(parse_json_strict("{\"a\":{\"b\":1,\"b\":1}}").has_value());
  EXPECT_TRUE(parse_json_strict("[{\"b\":1},{\"b\":1}]").has_value());
}

TEST(CompactJson, EscapesControlsInLowerCaseAndKeepsUnicode) {
  EXPECT_EQ(to_compact(Json("a\t\x1b\xC3\xBC\x7F")), "\"a\\t\\u001b\xC3\xBC\x7F\"");
}

}  // namespace
}  // namespace dovrik::base
