// The key program beside a copy of the real program, driven through the local socket as the page drives it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "approval_key/approval_key.h"
#include "base/encoding.h"
#include "context/site.h"
#include "support/line_client.h"
#include "support/program_process.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace dovrik {
namespace {

using base::Json;
using testing::ProgramProcess;

// The make test also passes this id in upper case inside braces. The file name and the later calls
// use this bare lower-case form, so both spellings have to reach the same key.
constexpr const char* kMember = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kKeyId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// Places `from` at `to`: a hard link where the file systems allow, else a copy.
void place(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  // The old name goes first because a hard link can't be made over an existing file. It also means
  // a later copy doesn't write through a link into the build's own program. A missing `to` is no
  // error here.
  std::filesystem::remove(to, ec);
  std::filesystem::create_hard_link(from, to, ec);
  // This is reached when linking failed, for example across two file systems. copy_file has no
  // error code argument, so a failure here throws and fails the test.
  if (ec) std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Checks a signature over SHA-256 of `message` with a base64 DER public key. Text that doesn't
// decode, a key that doesn't parse and a wrong signature all give false.
bool verifies(std::string_view public_key_b64, std::string_view message, std::string_view signature_b64) {
  auto der = base::base64_decode(public_key_b64);
  auto sig = base::base64_decode(signature_b64);
  if (!der || !sig) return false;
  // d2i_PUBKEY moves the pointer it is given past the bytes it read, so it gets a separate one.
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())),
                                                          EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // A null key stops the chain before OpenSSL uses it. The results are compared with 1 because
  // OpenSSL can report an error as a negative number, which would count as true.
  return key && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Gives each test a fresh home with the main program in `app`, but no key program. A test that
// needs one places it as `dovrik-key` beside the executable before calling start().
class KeyProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(app());
    place(DOVRIK_BINARY, app() / "dovrik");
  }
  std::filesystem::path app() const { return home.path() / "app"; }
  std::filesystem::path keys() const { return home.data_folder() / "approval-keys"; }

  // The socket file is the sign that the program is ready, so the page connects after it appears.
  // If it never does, the program's error output goes into the failure message.
  void start() {
    program = std::make_unique<ProgramProcess>(app() / "dovrik", home.path(), std::vector<std::string>{"--hidden"});
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(ProgramProcess::socket(home.path())); }))
        << program->error_output();
    page = std::make_unique<testing::LineClient>(ProgramProcess::socket(home.path()));
  }
  // Closes the page's connection first, then asks the program to end and expects exit code 0. Both
  // pointers are emptied so that start() can run again over the same home.
  void stop() {
    page.reset();
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0);
    program.reset();
  }
  // Sends one command as the page would, with the web interface's address as its url, and waits up
  // to 30 seconds for an answer carrying an id. A timeout gives an empty Json, so the caller's
  // comparison fails.
  Json call(const std::string& command, Json args) {
    Json message = {{"id", ++next_id}, {"invoke", command}, {"args", std::move(args)},
                    {"url", context::web_interface_address()}};
    page->send(message);
    auto answer = page->next_with("id", std::chrono::seconds(30));
    return answer ? *answer : Json();
  }

  // Declared first and so destroyed last: the folder outlasts the program and the connection that
  // use it.
  testing::TempHome home;
  std::unique_ptr<ProgramProcess> program;
  std::unique_ptr<testing::LineClient> page;
  int next_id = 0;
};

TEST_F(KeyProgram, MakesKeepsAndSignsWithAConfirmedKey) {
  place(DOVRIK_CONFIRMING_KEY_PROGRAM, app() / "dovrik-key");
  start();
  EXPECT_EQ(call("approval_key_status", {{"user", kMember}})["value"],
            (Json{{"can", false}, {"key", nullptr}, {"method", nullptr}}));

  Json made = call("approval_key_make", {{"user", "{0F8FAD5B-D9CB-469F-A165-70867728950E}"}, {"nonce", "n-1"}});
  ASSERT_EQ(made["ok"], true) << made;
  std::string public_key = made["value"]["public_key"];
  auto der = base::base64_decode(public_key);
  ASSERT_TRUE(der);
  // The signature covers the nonce and the decoded key bytes, not their base64 text. Checking it
  // with the returned key shows that the program holds the matching private key.
  EXPECT_TRUE(verifies(public_key, approval_key::enrolment_message("n-1", *der), made["value"]["signature"].get<std::string>()));
  // Until approval_key_keep gives it an id, the key lies under the member's id with `.new` added.
  // lstat looks at the entry itself, so a symbolic link would not pass for a private file.
  auto fresh = keys() / (std::string(kMember) + ".new");
  struct stat st {};
  ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(call("approval_key_keep", {{"user", kMember}, {"key", kKeyId}})["ok"], true);
  EXPECT_EQ(call("approval_key_status", {{"user", kMember}})["value"]["key"], kKeyId);

  std::string act = std::string(R"({"member":")") + kMember +
                    R"(","class":["erases"],"drawing":{"site":"report\u202Etxt.exe\nnow"}})";
  Json signed_off = call("approval_key_sign", {{"user", kMember}, {"act", act}});
  ASSERT_EQ(signed_off["ok"], true) << signed_off;
  std::string message = approval_key::signoff_message(act);
  // The act is 114 characters long, so what gets signed is a shorter message derived from it.
  EXPECT_EQ(message.size(), 50u);
  EXPECT_TRUE(verifies(public_key, message, signed_off["value"]["sig"].get<std::string>()));
  EXPECT_EQ(signed_off["value"]["key"], kKeyId);
  // The confirming program's prompts, in order. The site loses its override and line break and
  // reads `reporttxt.exenow`, so it can't add a line of its own. The status calls leave no prompt.
  EXPECT_EQ(testing::read_file(home.path() / "prompts.txt"),
            "make a dovrik approval key on this computer\nset up dovrik approvals on this Mac\n"
            "delete reporttxt.exenow for good\n");

  // The key signs its own removal: the target is its own id, and the empty nonce is still part of
  // the message that is checked.
  Json removed = call("approval_key_remove", {{"user", kMember}, {"target", kKeyId}, {"nonce", ""}});
  ASSERT_EQ(removed["ok"], true) << removed;
  EXPECT_TRUE(verifies(public_key, approval_key::removal_message("", kKeyId), removed["value"]["sig"].get<std::string>()));
  stop();
}

// Runs the program twice over one home. The first run leaves a kept key on disk, and the second
// has to find it with a different key program in place.
TEST_F(KeyProgram, TheRealProgramWithNobodyToAskStopsAndSignsNothing) {
  // A kept key made with the confirming stand-in, under the same user's protection.
  place(DOVRIK_CONFIRMING_KEY_PROGRAM, app() / "dovrik-key");
  start();
  ASSERT_EQ(call("approval_key_make", {{"user", kMember}, {"nonce", ""}})["ok"], true);
  ASSERT_EQ(call("approval_key_keep", {{"user", kMember}, {"key", kKeyId}})["ok"], true);
  stop();

  place(DOVRIK_KEY_PROGRAM, app() / "dovrik-key");
  start();
  std::string act = std::string(R"({"member":")") + kMember + R"(","class":["pays"],"drawing":{"site":"Shop"}})";
  Json answer = call("approval_key_sign", {{"user", kMember}, {"act", act}});
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"], "stopped");
  // Making a key needs a confirmation too, so it stops in the same way. The status below still
  // names the kept key, so neither stopped request lost it.
  EXPECT_EQ(call("approval_key_make", {{"user", kMember}, {"nonce", ""}})["error"], "stopped");
  EXPECT_EQ(call("approval_key_status", {{"user", kMember}})["value"],
            (Json{{"can", false}, {"key", kKeyId}, {"method", nullptr}}));
  stop();
}

// Each command has its own wording for the missing key. "ana" is refused as no member even here,
// so the user's form is judged before the lack of a key program matters.
TEST_F(KeyProgram, WithoutAKeyProgramBesideTheExecutableTheRefusalsOfNoKey) {
  start();
  EXPECT_EQ(call("approval_key_make", {{"user", kMember}, {"nonce", ""}})["error"], "this computer holds no key");
  std::string act = std::string(R"({"member":")") + kMember + R"(","class":["pays"],"drawing":{"site":"Shop"}})";
  EXPECT_EQ(call("approval_key_sign", {{"user", kMember}, {"act", act}})["error"], "no_key");
  EXPECT_EQ(call("approval_key_make", {{"user", "ana"}, {"nonce", ""}})["error"], "not a member");
  stop();
}

}  // namespace
}  // namespace dovrik
