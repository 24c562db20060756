/*
 * Checks the URL and base64 encoders against fixed texts, including the inputs on which the two
 * URL forms differ and the base64 forms that must be refused.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

namespace dovrik::base {
namespace {

TEST(PercentEncodeSegment, KeepsUnreservedAndEscapesTheRest) {
  EXPECT_EQ(percent_encode_segment("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(percent_encode_segment("\xC3\xBC"), "%C3%BC");
  EXPECT_EQ(percent_encode_segment("Az09-._~"), "Az09-._~");
  EXPECT_EQ(percent_encode_segment(""), "");
  EXPECT_EQ(percent_encode_segment("*+"), "%2A%2B");
}

TEST(FormEncode, FollowsTheFormSerializer) {
  EXPECT_EQ(form_encode("~/Documents/Clients"), "%7E%2FDocuments%2FClients");
  // The reverse of the segment encoder: a space becomes a plus, `*` stays and `~` is escaped.
  EXPECT_EQ(form_encode("a b*-._"), "a+b*-._");
  EXPECT_EQ(form_encode("Microsoft Word\t~/x"), "Microsoft+Word%09%7E%2Fx");
  // An empty value keeps its equals sign, and repeated names stay in the order given.
  EXPECT_EQ(form_encode_query({{"enabled", "false"}, {"holding", ""}, {"folder", "a"}, {"folder", "b"}}),
            "enabled=false&holding=&folder=a&folder=b");
}

TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  // Covers lengths 0 to 39, so every padding case occurs, with byte values above 127 among them.
  for (int i = 0; i < 40; ++i) {
    auto enc = base64_encode(bytes);
    EXPECT_EQ(enc.size() % 4, 0u);
    EXPECT_EQ(base64_decode(enc), bytes);
    bytes += static_cast<char>(i * 37);
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
}

TEST(Base64, StrictDecodingRefusesLooseForms) {
  // "Zm9=" differs from the valid "Zm8=" just in bits that the padding leaves unused, and those
  // must be zero.
  for (const char* bad : {"Zm8", "Zm8=\n", "Zm 8=", "Zm9=", "Zg=a", "Z===", "Zm-_", "=Zm8", "Zm8==="})
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  EXPECT_EQ(base64_decode(""), "");
}

}  // namespace
}  // namespace dovrik::base
