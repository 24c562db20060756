/*
 * Tests the approval key commands through the app's command table, with a scripted key program in
 * place of a real one. The first two tests cover the plain functions: reading member ids and
 * laying out the signed messages. The rest use a fixture with a home folder of its own, and look
 * at three things: the answer the page gets, the files under approval-keys, and the arguments of
 * each program run. The scripts record their calls, so a test can also show that a refusal came
 * before the program was started.
 */
#include "approval_key/approval_key.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/digest.h"
#include "base/encoding.h"
#include "base/refusal.h"
#include "support/test_app.h"

namespace dovrik::approval_key {
namespace {

using base::Json;
using shell::Answer;
using testing::FakePrograms;
using testing::TestApp;

// The canonical spelling, lower case with hyphens. Key files are named by it, so other spellings
// of the id must lead to the same files.
constexpr const char* kMember = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(MemberId, AcceptsTheFourFormsInEitherCase) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Refusals sit close to accepted forms: the urn prefix in capitals, braces around an id without
  // hyphens, one digit short, a digit beyond f, a hyphen moved by one place and a leading space.
  const Case cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"0f8fad5bd9cb469fa16570867728950e", true},
      {"{0F8FAD5B-D9CB-469F-A165-70867728950E}", true},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e", false},
      {"{0f8fad5bd9cb469fa16570867728950e}", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {"0f8fad5bd-9cb-469f-a165-70867728950e", false},
      {" 0f8fad5b-d9cb-469f-a165-70867728950e", false},
      {"ana", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto id = member_id(c.text);
    EXPECT_EQ(id.has_value(), c.ok) << c.text;
    // Being accepted is not enough: each accepted spelling has to come out as the same canonical
    // id.
    if (c.ok) EXPECT_EQ(*id, kMember) << c.text;
    else EXPECT_EQ(id.error(), "not a member") << c.text;
  }
}

// These bytes are what gets signed, so a change of layout would make signatures that a verifier of
// the old layout refuses. The sizes and prefixes are therefore fixed here byte by byte.
TEST(SignedMessages, HaveTheirExactLayouts) {
  using namespace std::string_literals;
  std::string key = "public key bytes";
  std::string enrol = enrolment_message("", key);
  // "dovrik-key-v1" and its zero byte are 14, "key.enrol" 9 and two zero bytes 2, which makes 25;
  // the SHA-256 of the key adds 32.
  ASSERT_EQ(enrol.size(), 57u);
  // The s suffix keeps the zero bytes inside the literal; a plain C string would end at the first
  // of them.
  EXPECT_EQ(enrol.substr(0, 25), "dovrik-key-v1\0key.enrol\0\0"s);
  EXPECT_EQ(base::hex_lower(enrol.substr(25)), base::sha256_hex(key));
  // The five bytes of the nonce go in as they are: 57 + 5 = 62.
  EXPECT_EQ(enrolment_message("n0nce", key).size(), 62u);

  std::string removal = removal_message("", kMember);
  // 14 + 10 for "key.remove" + 2 zero bytes + 36 for the member id = 62. The id goes in as text
  // and is not hashed.
  ASSERT_EQ(removal.size(), 62u);
  EXPECT_EQ(removal, "dovrik-key-v1\0key.remove\0\0"s + kMember);

  std::string act = R"({"member":"x"})";
  std::string signoff = signoff_message(act);
  // 17 characters and a zero byte, then a 32-byte hash: 50.
  ASSERT_EQ(signoff.size(), 50u);
  EXPECT_EQ(signoff.substr(0, 18), "dovrik-signoff-v1\0"s);
  EXPECT_EQ(base::hex_lower(signoff.substr(18)), base::sha256_hex(act));
  // One added space gives another message: the act is hashed as text, not as the JSON value it
  // stands for.
  EXPECT_NE(signoff_message(R"({"member": "x"})"), signoff);
}

// A key program scripted by the test, beside a stand-in executable in the test's home.
class KeyCommands : public ::testing::Test {
 protected:
  // Sets up the program alone. A test that does not call with_key_program runs as on a computer
  // without a key program.
  void SetUp() override {
    bin = t.home.path() / "bin";
    t.home.write("bin/dovrik", "");
    t.home.programs->set_own_executable(bin / "dovrik");
  }
  // The file beside the program is what makes the key program present; the script decides what it
  // answers. A second call replaces the script.
  void with_key_program(FakePrograms::Script script) {
    t.home.write("bin/dovrik-key", "");
    t.home.programs->set_script(std::move(script));
  }
  static std::expected<platform::Finished, base::Refusal> exits(int code, std::string out = "") {
    return platform::Finished{code, std::move(out)};
  }
  std::filesystem::path keys() const { return t.home.data_folder() / "approval-keys"; }
  void write_key(std::string id) {
    t.home.write(".config/com.dovrik.desktop/approval-keys/" + std::string(kMember) + ".id", id);
    t.home.write(".config/com.dovrik.desktop/approval-keys/" + std::string(kMember) + ".key", "sealed");
  }
  Answer call(const std::string& command, Json args) { return t.call(command, std::move(args)); }
  // Counts the program runs so far, so zero shows that a command answered without starting one.
  std::size_t runs() const { return t.home.programs->calls().size(); }

  TestApp t;
  std::filesystem::path bin;
};

// Signing asks for the stored key first and the program second. The same act therefore fails with
// "no_key" before write_key and with "this computer holds no key" after it.
TEST_F(KeyCommands, WithoutAKeyProgramEveryCommandStillAnswers) {
  EXPECT_EQ(call("approval_key_status", {{"user", kMember}}),
            Answer::success(Json{{"can", false}, {"key", nullptr}, {"method", nullptr}}));
  EXPECT_EQ(call("approval_key_make", {{"user", kMember}, {"nonce", "n"}}),
            Answer::failure("this computer holds no key"));
  EXPECT_EQ(call("approval_key_sign", {{"user", kMember}, {"act", R"({"member":")" + std::string(kMember) +
                                                                        R"(","class":["pays"],"drawing":{}})"}}),
            Answer::failure("no_key"));
  // The spaces and the newline are there to show that the status trims the id it reads.
  write_key("  6ba7b810-9dad-11d1-80b4-00c04fd430c8\n");
  EXPECT_EQ(call("approval_key_status", {{"user", kMember}}),
            Answer::success(Json{{"can", false}, {"key", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"}, {"method", nullptr}}));
  EXPECT_EQ(call("approval_key_sign", {{"user", kMember}, {"act", R"({"member":")" + std::string(kMember) +
                                                                        R"(","class":["pays"],"drawing":{}})"}}),
            Answer::failure("this computer holds no key"));
  EXPECT_EQ(call("approval_key_remove", {{"user", kMember}, {"target", kMember}, {"nonce", ""}}),
            Answer::failure("this computer holds no key"));
  EXPECT_EQ(runs(), 0u);
}

// Two status calls cost one program run, so the flags are remembered. The output also has spaces
// around it and an unknown field, and neither may spoil the reading.
TEST_F(KeyCommands, TheStatusIsReadOnceARun) {
  with_key_program([](const FakePrograms::Call& c) {
    EXPECT_EQ(c.args, std::vector<std::string>{"status"});
    return exits(0, R"( {"enclave":true,"biometry":true,"other":1} )");
  });
  Json expected = {{"can", true}, {"key", nullptr}, {"method", "touch_id"}};
  EXPECT_EQ(call("approval_key_status", {{"user", kMember}}), Answer::success(expected));
  EXPECT_EQ(call("approval_key_status", {{"user", kMember}}), Answer::success(expected));
  EXPECT_EQ(runs(), 1u);
  // The folder exists after a status call although no key was ever written.
  EXPECT_TRUE(std::filesystem::is_directory(keys()));
}

TEST_F(KeyCommands, AStatusThatDoesNotReadGivesBothFlagsFalse) {
  // The output has a word where a boolean belongs and lacks its closing brace. The readable
  // "biometry":true must not survive on its own, so the method is null too.
  with_key_program([](const FakePrograms::Call&) { return exits(0, R"({"enclave":"yes","biometry":true)"); });
  EXPECT_EQ(call("approval_key_status", {{"user", kMember}}),
            Answer::success(Json{{"can", false}, {"key", nullptr}, {"method", nullptr}}));
}

// Follows a new key from the program's output to the answer. The user is given in braces and
// capitals, yet the file is named by the canonical id.
TEST_F(KeyCommands, MakeSignsTheEnrolmentOfTheTrimmedPublicKey) {
  const std::string der = "\x30\x59 not really a key";
  std::vector<FakePrograms::Call> seen;
  with_key_program([&](const FakePrograms::Call& c) {
    seen.push_back(c);
    // White space on both sides of the base64 must be gone from the answer and must not reach the
    // signed message.
    if (c.args[0] == "make") return exits(0, "\n " + base::base64_encode(der) + " \r\n");
    if (c.args[0] == "sign") return exits(0, "SIG==\n");
    return exits(0, R"({"enclave":true,"biometry":false})");
  });
  Answer made = call("approval_key_make", {{"user", "{0F8FAD5B-D9CB-469F-A165-70867728950E}"}, {"nonce", "n1"}});
  ASSERT_TRUE(made.ok) << made.value;
  EXPECT_EQ(base::to_compact(made.value),
            base::to_compact(Json{{"kind", "mac"},
                                  {"label", "Test PC"},
                                  {"public_key", base::base64_encode(der)},
                                  {"signature", "SIG=="},
                                  {"method", nullptr}}));
  // One run makes the key, the next signs with it, and one more follows, which the script answers
  // with the flags; "biometry":false there is why the method is null.
  ASSERT_EQ(seen.size(), 3u);
  std::string fresh = (keys() / (std::string(kMember) + ".new")).string();
  // The key is made under ".new" and stays there until approval_key_keep settles it, so a key
  // already in use is not overwritten.
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"make", fresh}));
  // The signed message holds the nonce and the decoded key bytes, not the base64 text the program
  // printed.
  EXPECT_EQ(seen[1].args, (std::vector<std::string>{"sign", fresh, "set up dovrik approvals on this Mac",
                                                     base::base64_encode(enrolment_message("n1", der))}));
  // The computer's name as the status and the poll give it: a name that is not text gives none.
  t.home.computer_name->set("PC-\xff");
  EXPECT_EQ(call("approval_key_make", {{"user", kMember}, {"nonce", "n2"}}).value["label"], "");
}

// 2 and 3 have words of their own; other codes, -1 among them, fall back to "failed".
TEST_F(KeyCommands, TheKeyProgramsExitCodesBecomeTheirWords) {
  struct Case {
    int code;
    const char* text;
  };
  for (const auto& c : {Case{2, "stopped"}, Case{3, "no_key"}, Case{1, "failed"}, Case{-1, "failed"}}) {
    with_key_program([&](const FakePrograms::Call&) { return exits(c.code); });
    EXPECT_EQ(call("approval_key_make", {{"user", kMember}, {"nonce", ""}}), Answer::failure(c.text)) << c.code;
  }
  // Exit code 0 with output that is not base64 must still fail, and with a reason that differs
  // from a failed run.
  with_key_program([](const FakePrograms::Call&) { return exits(0, "not base64!"); });
  Answer bad = call("approval_key_make", {{"user", kMember}, {"nonce", ""}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.value, "failed");
}

// Covers both uses of one command: with a key id it settles the new key under that id, without one
// it removes what is stored for the member.
TEST_F(KeyCommands, KeepSettlesTheNewKeyOrForgetsThemAll) {
  auto file = [&](const char* ext) { return keys() / (std::string(kMember) + ext); };
  // Forgetting succeeds with nothing stored, so it can be repeated.
  EXPECT_EQ(call("approval_key_keep", {{"user", kMember}}), Answer::success(nullptr));
  // There is no ".new" file to settle yet. The command must fail without leaving an id that points
  // to no key.
  Answer missing = call("approval_key_keep", {{"user", kMember}, {"key", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(std::filesystem::exists(file(".id")));

  t.home.write(".config/com.dovrik.desktop/approval-keys/" + std::string(kMember) + ".new", "new key");
  // A bad id is refused before the files are touched, so the new key is still there for another
  // try.
  EXPECT_EQ(call("approval_key_keep", {{"user", kMember}, {"key", "not-a-key"}}), Answer::failure("not a member"));
  EXPECT_TRUE(std::filesystem::exists(file(".new")));
  EXPECT_EQ(call("approval_key_keep", {{"user", kMember}, {"key", "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"}}),
            Answer::success(nullptr));
  // The content has moved from ".new" to ".key", and the id is stored in its canonical spelling.
  EXPECT_EQ(testing::read_file(file(".key")), "new key");
  EXPECT_EQ(testing::read_file(file(".id")), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_FALSE(std::filesystem::exists(file(".new")));

  t.home.write(".config/com.dovrik.desktop/approval-keys/" + std::string(kMember) + ".new", "newer");
  // A null key means the same as a missing one. The unsettled ".new" goes along with the settled
  // pair.
  EXPECT_EQ(call("approval_key_keep", {{"user", kMember}, {"key", nullptr}}), Answer::success(nullptr));
  for (auto ext : {".key", ".id", ".new"}) EXPECT_FALSE(std::filesystem::exists(file(ext))) << ext;
}

// The refusals come in the order of the checks: the act must parse, name this member, have a
// wording and find a stored key. None of the four starts the program.
TEST_F(KeyCommands, SignChecksTheActThenSignsItsHashWithTheWording) {
  std::vector<FakePrograms::Call> seen;
  with_key_program([&](const FakePrograms::Call& c) {
    seen.push_back(c);
    return exits(0, "SIG\n");
  });
  const std::string act =
      R"({"member":")" + std::string(kMember) + R"(","class":["erases"],"drawing":{"site":"a\u202Eb.txt"}})";
  EXPECT_EQ(call("approval_key_sign", {{"user", kMember}, {"act", "{"}}), Answer::failure("the act does not read"));
  // Same id in capitals, still refused: the act's member must be spelled canonically, although the
  // "user" argument may be spelled otherwise.
  std::string upper_member = R"({"member":"0F8FAD5B-D9CB-469F-A165-70867728950E","class":["erases"],"drawing":{}})";
  EXPECT_EQ(call("approval_key_sign", {{"user", kMember}, {"act", upper_member}}),
            Answer::failure("not this member's act"));
  // Class names are matched by case, so "Erases" has no wording, and an act without one is not
  // signed.
  std::string unworded = R"({"member":")" + std::string(kMember) + R"(","class":["Erases"],"drawing":{}})";
  EXPECT_EQ(call("approval_key_sign", {{"user", kMember}, {"act", unworded}}),
            Answer::failure("not an act this app can word"));
  EXPECT_EQ(call("approval_key_sign", {{"user", kMember}, {"act", act}}), Answer::failure("no_key"));
  EXPECT_TRUE(seen.empty());

  // The id is blank but the key file is there, which is enough to sign; the answer then carries an
  // empty key.
  write_key(" \n");
  Answer signed_off = call("approval_key_sign", {{"user", kMember}, {"act", act}});
  ASSERT_TRUE(signed_off.ok) << signed_off.value;
  EXPECT_EQ(base::to_compact(signed_off.value),
            base::to_compact(Json{{"key", ""}, {"sig", "SIG"}, {"hash", base::sha256_hex(act)}}));
  ASSERT_EQ(seen.size(), 1u);
  // The wording drops the override character and shows "ab.txt", while the message hashes the act
  // exactly as passed, escape included.
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"sign", (keys() / (std::string(kMember) + ".key")).string(),
                                                     "delete ab.txt for good",
                                                     base::base64_encode(signoff_message(act))}));
  // With only white space in the id the member holds no key as far as the status goes.
  EXPECT_EQ(call("approval_key_status", {{"user", kMember}}).value["key"], nullptr);
}

// The target is tested before the stored key is looked for: a bad target gives "not a member" even
// when there is no key.
TEST_F(KeyCommands, RemoveSignsTheCanonicalTargetWithTheKeptKey) {
  std::vector<FakePrograms::Call> seen;
  with_key_program([&](const FakePrograms::Call& c) {
    seen.push_back(c);
    return exits(0, "RSIG");
  });
  EXPECT_EQ(call("approval_key_remove", {{"user", kMember}, {"target", "x"}, {"nonce", "n"}}),
            Answer::failure("not a member"));
  EXPECT_EQ(call("approval_key_remove", {{"user", kMember}, {"target", kMember}, {"nonce", "n"}}),
            Answer::failure("no_key"));
  write_key("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  // The target comes in capitals without hyphens. The signed message must hold the canonical form,
  // or one device could be named by several messages.
  Answer removed = call("approval_key_remove",
                        {{"user", kMember}, {"target", "6BA7B8109DAD11D180B400C04FD430C8"}, {"nonce", "n"}});
  // "by" is the id of the key that signs; here it happens to be the target as well, a device
  // removing itself.
  EXPECT_EQ(base::to_compact(removed.value),
            R"({"by":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","sig":"RSIG"})");
  // One run in total: the two refusals above did not reach the program.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args[2], "remove a device that approves for you");
  EXPECT_EQ(seen[0].args[3],
            base::base64_encode(removal_message("n", "6ba7b810-9dad-11d1-80b4-00c04fd430c8")));
  EXPECT_EQ(call("approval_key_status", {{"user", "nobody"}}), Answer::failure("not a member"));
}

}  // namespace
}  // namespace dovrik::approval_key
