/*
 * Checks the two halves of the settings format against each other: serialize_config turns a Config
 * into text, and read_config turns text back or refuses it. The writer has a single exact layout,
 * while the reader also takes shorter and differently named forms. Both need the platform's data
 * protection, because the pairing token is not written in clear.
 */
#include "computer/config.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/json.h"
#include "support/temp_home.h"

namespace dovrik::computer {
namespace {

class ConfigFile : public ::testing::Test {
 protected:
  testing::TempHome home;
  // This reference is taken from home, so home must stay declared above it.
  platform::DataProtection& protection = *home.platform.protection;
};

TEST_F(ConfigFile, WriterLaysOutEveryKeyInOrder) {
  Config c;
  c.schema = 1;
  c.folders = {"C:\\Users\\ana\\Documents", "tab\there\x1b"};
  c.machine = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  c.coding = {"~/proj"};
  auto text = serialize_config(c, protection);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\n"
            "  \"schema\": 1,\n"
            "  \"enabled\": false,\n"
            "  \"folders\": [\n"
            "    \"C:\\\\Users\\\\ana\\\\Documents\",\n"
            "    \"tab\\there\\u001b\"\n"
            "  ],\n"
            "  \"never_apps\": [],\n"
            "  \"pairing\": null,\n"
            "  \"machine\": \"67e55044-10b1-426f-9247-bb680e5fe0c8\",\n"
            "  \"finder_off\": false,\n"
            "  \"servers\": [],\n"
            "  \"coding\": [\n"
            "    \"~/proj\"\n"
            "  ],\n"
            "  \"coding_full\": []\n"
            "}");
  EXPECT_EQ(read_config(*text, protection), c);
}

TEST_F(ConfigFile, TokenIsStoredProtectedAndReadsBack) {
  Config c;
  c.pairing = Pairing{"tok-123", "https://api.example", "u1"};
  auto text = serialize_config(c, protection);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("tok-123"), std::string::npos);
  // Only the text around the token is checked, as its protected form is not a fixed value.
  EXPECT_NE(text->find("  \"pairing\": {\n    \"token\": \""), std::string::npos);
  EXPECT_NE(text->find("\",\n    \"api\": \"https://api.example\",\n    \"user\": \"u1\"\n  },\n"), std::string::npos);
  auto back = read_config(*text, protection);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->pairing, c.pairing);
}

TEST_F(ConfigFile, ClearTextTokenIsTakenAsItStands) {
  // A token that cannot be opened is taken as clear text. The unknown "extra" key inside the
  // pairing is skipped.
  auto c = read_config(R"({"pairing":{"token":"plain","api":"a","user":"u","extra":1}})", protection);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->pairing->token, "plain");
  // A clear token that happens to be valid base64 still does not open, so it stays as it is.
  auto b64 = read_config(R"({"pairing":["QUJDRA==","a","u"]})", protection);
  ASSERT_TRUE(b64.has_value());
  EXPECT_EQ(b64->pairing->token, "QUJDRA==");
}

TEST_F(ConfigFile, ReaderRefusals) {
  const std::string deep128 = "{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}";
  // A schema must be written as a whole number from 0 to 4294967295, so 1.0 and 1e0 fail even
  // though their value is 1. never_apps and denied_apps name the same field, so having both counts
  // as a repeated key. A pairing list needs exactly three entries, and the list form of the
  // settings takes at most ten.
  const char* cases[] = {
      "",
      " \n\t",
      "null",
      "{\"schema\":1,",
      "\xEF\xBB\xBF{}",
      "{} x",
      "{\"schema\":1.0}",
      "{\"schema\":\"1\"}",
      "{\"schema\":-1}",
      "{\"schema\":4294967296}",
      "{\"schema\":1e0}",
      "{\"enabled\":true,\"enabled\":false}",
      "{\"never_apps\":[],\"denied_apps\":[]}",
      "{\"pairing\":{\"token\":\"t\",\"api\":\"a\"}}",
      "{\"pairing\":[\"t\",\"a\"]}",
      "{\"pairing\":[\"t\",\"a\",\"u\",\"x\"]}",
      "{\"pairing\":{\"token\":\"t\",\"api\":\"a\",\"user\":\"u\",\"user\":\"v\"}}",
      "{\"enabled\":null}",
      "{\"folders\":\"C:\\\\x\"}",
      "{\"folders\":[1]}",
      "{\"machine\":null}",
      "[1,true,[],[],null,\"m\",false,[],[],[],1]",
      "\"text\"",
      "3",
  };
  for (const char* text : cases) EXPECT_FALSE(read_config(text, protection).has_value()) << text;
  EXPECT_FALSE(read_config(deep128, protection).has_value());
}

TEST_F(ConfigFile, ReaderAcceptsTheOtherForms) {
  auto empty = read_config("{}", protection);
  ASSERT_TRUE(empty.has_value());
  // An empty object is valid and gives the defaults with no machine id; making one is left to
  // opening the computer.
  EXPECT_EQ(*empty, Config{});

  // In the list form, values are taken by position, and fields past the end keep their defaults.
  auto short_form = read_config("[1, true]", protection);
  ASSERT_TRUE(short_form.has_value());
  EXPECT_EQ(short_form->schema, 1u);
  EXPECT_TRUE(short_form->enabled);
  EXPECT_TRUE(short_form->folders.empty());

  // The other name for the list is read but never written back, and an unknown key is dropped at
  // the next save. The space after the object is allowed, unlike other trailing text.
  auto denied = read_config(R"({"denied_apps":["Word"],"future":{"a":[1,2]}} )", protection);
  ASSERT_TRUE(denied.has_value());
  EXPECT_EQ(denied->never_apps, std::vector<std::string>{"Word"});
  auto text = serialize_config(*denied, protection);
  EXPECT_NE(text->find("\"never_apps\": [\n    \"Word\"\n  ]"), std::string::npos);
  EXPECT_EQ(text->find("denied_apps"), std::string::npos);
  EXPECT_EQ(text->find("future"), std::string::npos);

  // One object and 126 arrays make 127 levels, the deepest text accepted. The schema below is the
  // largest that fits in 32 bits.
  const std::string deep127 = "{\"x\":" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(read_config(deep127, protection).has_value());
  EXPECT_TRUE(read_config("{\"schema\":4294967295}", protection).has_value());
}

}  // namespace
}  // namespace dovrik::computer
