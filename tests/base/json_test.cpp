/*
 * Holds the strict JSON reader against the library's own parser. Where both take a text, the
 * values and number kinds must agree; where the library refuses one, the strict reader must refuse
 * it with the library's message. On top of that it refuses repeated keys, a leading byte order
 * mark and nesting past a limit. A second entry point takes over the text it is given and must
 * answer just as the first, while a long string may go on living in the memory of that text.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace dovrik::base {
namespace {

// The brackets hold nothing, so nested(2) is [[]] and the number of levels is the number of
// arrays.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(StrictJson, RefusesWhatTheLenientParserTakes) {
  // The repeated key and the byte order mark are what the library would let through; the other
  // texts are broken for both.
  for (std::string_view bad : {"", " ", "{\"a\":1,\"a\":2}", "\xEF\xBB\xBF{}", "{} x", "{\"a\":", "[1,]", "nul"})
    EXPECT_FALSE(parse_json_strict(bad).has_value()) << bad;
}

TEST(StrictJson, CountsNestingFromTheTopLevel) {
  // The outermost array counts as level one: 127 levels pass by default and 128 do not, just as 3
  // pass and 4 fail under a limit of 3.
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
  // A sorted object would print a, m, z; the written order must survive, and 1.0 must not shrink
  // to 1.
  EXPECT_EQ(to_compact(*v), "{\"z\":1,\"a\":1.0,\"m\":-2}");
}

TEST(StrictJson, DuplicateKeysAreRefusedAtAnyDepthButNotAcrossObjects) {
  EXPECT_FALSE(parse_json_strict("{\"a\":{\"b\":1,\"b\":1}}").has_value());
  // Seen keys belong to one object: a single set for the whole text would refuse the second b.
  EXPECT_TRUE(parse_json_strict("[{\"b\":1},{\"b\":1}]").has_value());
}

TEST(CompactJson, EscapesControlsInLowerCaseAndKeepsUnicode) {
  // JSON asks for escapes below 0x20, so 0x7F goes out as it is, like the bytes of a letter beyond
  // ASCII.
  EXPECT_EQ(to_compact(Json("a\t\x1b\xC3\xBC\x7F")), "\"a\\t\\u001b\xC3\xBC\x7F\"");
}

}  // namespace
}  // namespace dovrik::base

namespace dovrik::base {
namespace {

// What the library's own reader makes of a text, for the texts that it takes and the strict reader must too.
Json lenient(std::string_view text) { return Json::parse(text); }

// The type is compared at each level because the printed text hides it: a signed and an unsigned 1
// both print as 1.
void expect_same_value(const Json& a, const Json& b) {
  EXPECT_EQ(a.type(), b.type());
  EXPECT_EQ(to_compact(a), to_compact(b));
  // The checks above let the helper go on after a mismatch, so the sizes are compared again to
  // keep `ia` from running past its end.
  if (a.is_structured() && b.is_structured() && a.size() == b.size()) {
    auto ia = a.begin();
    for (auto ib = b.begin(); ib != b.end(); ++ia, ++ib) expect_same_value(*ia, *ib);
  }
}

TEST(StrictJson, TakesWhatTheLibraryTakesWithTheSameValues) {
  // The long numbers sit on both sides of the 64-bit limits: 18446744073709551615 still fits an
  // unsigned integer, one more has to become a float. 1e-400 is too small for a double and is
  // still taken, while 1e400 is among the refused texts of the next test.
  const std::string_view texts[] = {
      "0", "-0", "-0.0", "1e2", "1E+2", "2.5e-3", "18446744073709551615", "18446744073709551616",
      "-9223372036854775808", "-9223372036854775809", "9223372036854775808", "1e-400", "4.9e-324",
      "123456789012345678901234567890", "0.1", "[true,false,null]", "\"\"", "\"\\u0000\\u001f\\u007f\"",
      "\"\\ud83d\\ude00 \\u00fc \\u20ac \\uFFFF\"", "\"\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xBC\xEF\xBF\xBF\"",
      "\"a\\\"b\\\\c\\/d\\be\\ff\\ng\\rh\\ti\"", "\"1234567\\\"\"", "{\"\":{\"\":[]}}", " \t\r\n[ 1 , { \"a\" : 2 } ]\n",
      "{\"k0\":0,\"k1\":1,\"k2\":2,\"k3\":3,\"k4\":4,\"k5\":5,\"k6\":6,\"k7\":7,\"k8\":8,\"k9\":9,\"ka\":10,"
      "\"kb\":11,\"kc\":12,\"kd\":13,\"ke\":14,\"kf\":15,\"kg\":16,\"kh\":17}",
  };
  for (std::string_view text : texts) {
    // Names the text in failures raised inside the recursive helper as well.
    SCOPED_TRACE(text);
    auto strict = parse_json_strict(text);
    ASSERT_TRUE(strict.has_value()) << strict.error().message;
    expect_same_value(*strict, lenient(text));
  }
}

TEST(StrictJson, RefusesBrokenTextsWithTheLibrarysOwnAccount) {
  // Besides broken grammar these hold half surrogate pairs, raw control characters in strings, an
  // overlong encoding, an encoded surrogate and a code point past U+10FFFF.
  const std::string_view texts[] = {
      "01", "-", "1.", ".5", "1e", "+1", "1e400", "-1e400", "\"\\ud83d\"", "\"\\ude00\"", "\"\\ud83d\\u0041\"",
      "\"\\x\"", "\"\\u12g4\"", "\"a", "\"\x01\"", "\"\t\"", "\"\xC0\x80\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
      "\"\xE2\x82\"", "\"\x80\"", "\"\xFF\"", "tru", "nulll", "[1 2]", "{\"a\" 1}", "{\"a\":1,}", "{1:2}", "[",
      "{\"a\":\"\xC3\"}",
  };
  for (std::string_view text : texts) {
    SCOPED_TRACE(text);
    auto strict = parse_json_strict(text);
    ASSERT_FALSE(strict.has_value());
    EXPECT_FALSE(Json::accept(text));
    // The library's messages carry this mark, so a refusal in the strict reader's own words would
    // fail here.
    EXPECT_NE(strict.error().message.find("[json.exception."), std::string::npos) << strict.error().message;
  }
}

TEST(StrictJson, RefusesARepeatedKeyInALargeObjectAndNamesIt) {
  std::string text = "{";
  // Each member ends with a comma, so the text stays open and a caller adds the last member: 40
  // and "last" make 41.
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  auto whole = parse_json_strict(text + "\"last\":0}");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), 41u);
  EXPECT_EQ(whole->begin().key(), "k0");
  // Written another way, the key is still the same key.
  auto twice = parse_json_strict(text + "\"k\\u00331\":0}");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message, "the key \"k31\" occurs twice");
}

TEST(StrictJson, ReadsALargeTextWithEscapesWhole) {
  std::string inner;
  // One piece in a thousand is a run of escapes, 100 in all, between stretches of 7992 plain
  // letters.
  for (int i = 0; i < 100000; ++i) inner += i % 1000 == 0 ? "\\n\\u00fc\\\"" : "abcdefgh";
  std::string text = "{\"acts\":[{\"arguments\":{\"text\":\"" + inner + "\"}}]}";
  auto strict = parse_json_strict(text);
  ASSERT_TRUE(strict.has_value());
  EXPECT_EQ((*strict)["acts"][0]["arguments"]["text"], lenient(text)["acts"][0]["arguments"]["text"]);
}

// A long text of `n` bytes with escapes every so often: its JSON form and what it decodes to.
std::string long_json_text(std::size_t n, char fill) {
  std::string text;
  // Whole pieces are added until the size is reached, so no escape is cut in half and the text may
  // run over by up to 63 characters.
  for (int i = 0; text.size() < n; ++i) text += i % 64 == 0 ? "\\n\\u00fc\\\"\\ud83d\\ude00" : std::string(64, fill);
  return text;
}

TEST(StrictJson, ReadingATextItIsGivenGivesTheSameValuesAndRefusals) {
  const std::string big = long_json_text(300'000, 'a'), other = long_json_text(100'000, 'b');
  // Long strings stand first, last, side by side, alone and as a key; the last four texts must
  // fail after or before a long string was read.
  const std::string texts[] = {
      "{\"acts\":[{\"arguments\":{\"text\":\"" + big + "\",\"path\":\"~/a.txt\"},\"name\":\"W\"}]}",
      "[\"" + other + "\",{\"k\":\"" + big + "\",\"l\":[\"" + other + "\"]},\"" + other + "\"]",
      "\"" + big + "\"",
      "{\"a\":\"" + other + "\",\"b\":\"ccc\",\"pad\":\"" + std::string(400'000, ' ') + "\"}",
      " {\"small\":[1,2.5,\"x\",null,true]} ",
      "{\"" + big + "\":1}",
      "{\"a\":\"" + big + "\",\"a\":1}",
      "[\"" + big + "\\x\"]",
      "[\"" + big + "\"",
      "\xEF\xBB\xBF[\"" + big + "\"]",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    auto viewed = parse_json_strict(text);
    // `text` is const, so this call cannot use up the case; the next test moves its body in.
    auto taken = parse_json_strict_taking(text);
    // Stops here if the two disagree, since the lines below read the value or the error of both.
    ASSERT_EQ(taken.has_value(), viewed.has_value());
    if (viewed) expect_same_value(*taken, *viewed);
    else EXPECT_EQ(taken.error().message, viewed.error().message);
  }
}

TEST(StrictJson, ALongTextThatFillsTheBodyKeepsTheBodysMemory) {
  // The text before the member that follows it: the object grows after the text was read.
  std::string body = "{\"acts\":[{\"arguments\":{\"text\":\"" + long_json_text(1 << 20, 'w') +
                     "\",\"path\":\"~/Docs/big.txt\"},\"call_id\":\"c1\",\"name\":\"ComputerWriteFile\"}]}";
  // Read before the move, after which `body` can no longer be relied on.
  const Json expected = *parse_json_strict(body);
  // Moving a string this long hands over its heap buffer, so the address can be followed into the
  // parsed value.
  const char* buffer = body.data();
  auto taken = parse_json_strict_taking(std::move(body));
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, expected);
  // get_ref looks at the stored string itself; a copy would have another address.
  EXPECT_EQ((*taken)["acts"][0]["arguments"]["text"].get_ref<const std::string&>().data(), buffer);
}

TEST(StrictJson, DeepTextsBeyondTheUsualLimitAreStillCounted) {
  // A limit given by the caller replaces the default even when it is higher, and the refusal names
  // that limit.
  EXPECT_TRUE(parse_json_strict(nested(600), 600).has_value());
  auto refused = parse_json_strict(nested(601), 600);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "nesting deeper than 600 levels");
}

}  // namespace
}  // namespace dovrik::base
