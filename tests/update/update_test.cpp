/*
 * Tests the updater at three depths: the signature check on plain strings, an Updater that checks
 * and downloads from a local TLS server, and the background task with its shell commands.
 * UpdateSite publishes a manifest and a package, and the tests spoil one part at a time to see
 * which error comes back. The task's timing runs on the test app's fake clock, so hours pass by
 * advance(), while real waits cover the work of the other thread. Request counts on the server
 * show when nothing was asked.
 */
#include "update/update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "shell/plugins.h"
#include "support/test_app.h"
#include "support/tls_server.h"
#include "support/update_signing.h"

namespace dovrik::update {
namespace {

using namespace std::chrono_literals;

constexpr const char* kManifestPath = "/download/latest.json";
constexpr const char* kPackagePath = "/files/dovrik-0.14.42.run";

std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
  base::Json entry = {{"url", url}, {"signature", signature}};
  return base::to_compact(base::Json{{"version", version},
                                     {"notes", "Fixes"},
                                     {"pub_date", "2026-12-01T00:00:00Z"},
                                     {"platforms", {{"linux-x86_64", entry}}}});
}

// The site on 127.0.0.1: the release manifest and the package it names, signed with a key made for the test.
class UpdateSite {
 public:
  explicit UpdateSite(const std::filesystem::path& folder) : server(folder) {}
  // The release `version` with its package; `signed_as` is the version its signature names, when it is another.
  void serve(const std::string& version, const std::string& package, std::optional<std::string> served = {},
             std::optional<std::string> signature = {}) {
    // The signature is made over `package` while the server hands out `served`, so passing a
    // different `served` gives a package that doesn't match. The package address is the same for
    // each version, so a record from an earlier check() can still be downloaded after a later
    // call.
    server.on(kManifestPath, {200, manifest(version, server.base() + kPackagePath,
                                            signature.value_or(key.sign_release(package, version)))});
    server.on(kPackagePath, {200, served.value_or(package)});
  }
  base::Json settings() const {
    return {{"endpoints", {server.base() + kManifestPath}}, {"pubkey", key.public_setting()}};
  }
  UpdaterOptions options() const {
    UpdaterOptions o;
    o.trusted = server.certificate();
    return o;
  }
  testing::TlsServer server;
  testing::TestSigningKey key;
};

// `updater_key` belongs to `key`, so both forms its sign() makes must pass. The refusals then
// change one thing each: a single letter of the package, the signing key, and the signature text
// itself.
TEST(PackageSignature, HoldsForThePackageItSignsOnly) {
  testing::TestSigningKey key, other;
  auto updater_key = read_updater_key(key.public_setting());
  ASSERT_TRUE(updater_key) << updater_key.error();
  EXPECT_TRUE(check_package_signature("package bytes", key.sign("package bytes"), *updater_key));
  EXPECT_TRUE(check_package_signature("package bytes", key.sign("package bytes", true), *updater_key));
  EXPECT_FALSE(check_package_signature("package byteS", key.sign("package bytes"), *updater_key));
  EXPECT_FALSE(check_package_signature("package bytes", other.sign("package bytes"), *updater_key));
  EXPECT_FALSE(check_package_signature("package bytes", "bm90IGEgc2lnbmF0dXJl", *updater_key));
}

TEST(PackageSignature, TheBuiltInKeyReads) {
  EXPECT_TRUE(read_updater_key(DOVRIK_UPDATER_PUBKEY));
  EXPECT_FALSE(read_updater_key("bm90IGEga2V5"));
}

class UpdaterAgainstSite : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(site.server.ready()); }
  Updater updater(std::string current = "0.14.41") {
    auto made = Updater::make(site.settings(), *context::parse_semver(current), site.options());
    EXPECT_TRUE(made) << made.error();
    return *made;
  }
  // `home` has to come before `site`, which takes its path during construction; members are built
  // in the order they are declared.
  testing::TempHome home;
  UpdateSite site{home.path()};
};

TEST_F(UpdaterAgainstSite, OnlyAHigherVersionIsAnUpdate) {
  site.serve("0.14.42", "new program");
  // check() answers on two levels: the outer value is false on an error, the inner one when there
  // is nothing newer. The same version and a higher one both give a successful check with no
  // record.
  for (const char* current : {"0.14.42", "0.15.0"}) {
    auto found = updater(current).check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found) << current;
  }
  auto found = updater().check();
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "0.14.42");
  auto package = updater().download(**found);
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(*package, "new program");
}

TEST_F(UpdaterAgainstSite, RefusesAChangedPackageAPlainAddressAndAnOversizedOne) {
  // "new progran" has the length of the signed "new program", so the signature alone tells them
  // apart.
  site.serve("0.14.42", "new program", "new progran");
  auto found = updater().check();
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(updater().download(**found).error(), "the package's signature does not match");
  UpdateRecord plain = **found;
  // The expected error names the scheme, so the address is turned down for what it is and not
  // because a connection failed.
  plain.url = "http://127.0.0.1:9/files/x";
  EXPECT_EQ(updater().download(plain).error(), "the package's address is not https");
  auto options = site.options();
  // Four bytes are fewer than the 11 of "new program". The right package is served again below,
  // and `found` still carries its valid signature, so size is the one reason left to refuse it.
  options.package_cap = 4;
  auto small = Updater::make(site.settings(), *context::parse_semver("0.14.41"), options);
  site.serve("0.14.42", "new program");
  EXPECT_EQ(small->download(**found).error(), "the package is larger than an update may be");
}

// The manifest's version is not signed: a feed that lists an older release's package, signed in its day, under a
// newer version, or a package whose signature names no version, is never downloaded as an update.
TEST_F(UpdaterAgainstSite, OnlyTheVersionTheSignatureNamesCounts) {
  struct Case {
    std::string signature, error;
  };
  // Each signature truly covers "old program", so the refusal rests on the version it names: older
  // than the release, equal to the running one, none at all, or a text that merely contains
  // 0.14.42. The last shows that the field is compared whole and not searched.
  const std::vector<Case> cases = {
      {site.key.sign_release("old program", "0.14.40"),
       "the package is signed as version 0.14.40, not as the release's 0.14.42"},
      {site.key.sign_release("old program", "0.14.41"),
       "the package is signed as version 0.14.41, not as the release's 0.14.42"},
      {site.key.sign("old program"), "the package's signature names no version"},
      {site.key.sign("old program", false, "timestamp:0\tversion:0.14.40 or 0.14.42"),
       "the package is signed as version 0.14.40 or 0.14.42, not as the release's 0.14.42"},
  };
  for (const Case& c : cases) {
    site.serve("0.14.42", "old program", std::nullopt, c.signature);
    auto found = updater().check();
    ASSERT_TRUE(found && *found);
    auto package = updater().download(**found);
    ASSERT_FALSE(package) << c.error;
    EXPECT_EQ(package.error(), c.error);
  }
  // A release signed as what runs already is never installed over it, whatever the manifest says.
  site.serve("0.14.41", "same program");
  // Built by hand, because check() gives no record for an equal version. Record and signature
  // agree on 0.14.41 here, so the comparison with the running version has to refuse it.
  UpdateRecord same{"0.14.41", site.server.base() + kPackagePath, site.key.sign_release("same program", "0.14.41")};
  EXPECT_EQ(updater("0.14.41").download(same).error(), "the package is version 0.14.41, which is not newer than this one");
  // Just a field of its own that starts with "version:" counts; digits inside a file name don't.
  EXPECT_EQ(signed_version("timestamp:1767225600\tfile:dovrik-setup\tversion:0.14.42"), "0.14.42");
  EXPECT_EQ(signed_version("timestamp:1767225600\tfile:dovrik-0.14.42.run"), std::nullopt);
}

TEST_F(UpdaterAgainstSite, AManifestWithoutThisComputersEntryOrAVersionFails) {
  // The answers run from a manifest without this platform to a plain server error. Status 204 is
  // the one that succeeds: it means no update, so value() holds an empty optional.
  site.server.on(kManifestPath,
                 {200, R"({"version":"0.14.42","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"});
  EXPECT_EQ(updater().check().error(), "the release has no package for linux-x86_64");
  site.server.on(kManifestPath, {200, "not json"});
  EXPECT_EQ(updater().check().error(), "the release manifest does not read");
  site.server.on(kManifestPath, {204, ""});
  EXPECT_TRUE(updater().check().value() == std::nullopt);
  site.server.on(kManifestPath, {500, ""});
  EXPECT_EQ(updater().check().error(), "the release manifest answered with status 500");
}

class UpdateTask : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site.server.ready());
    t.app->manage(std::make_shared<Pending>());
    t.app->manage(std::make_shared<Checking>());
    t.app->manage(std::make_shared<Feed>(Feed{site.options()}));
    t.app->manage(std::make_shared<shell::UpdaterSettings>(shell::UpdaterSettings{site.settings()}));
    t.app->listen("update-ready", [this](const base::Json& v) {
      // The event may come from the task's thread while the test reads the list, so announced()
      // takes the same mutex.
      std::lock_guard lock(mutex);
      ready.push_back(v);
    });
  }
  std::vector<base::Json> announced() {
    std::lock_guard lock(mutex);
    return ready;
  }
  // Waits in real time for the task's check to end, which a wait of an hour follows.
  bool await_hourly_wait(base::Clock::TimePoint check_started) {
    // The fake clock stands still while the check runs, so the next deadline is exactly one
    // interval after the check began.
    return t.clock.await_deadline(check_started + kCheckEvery, 10s);
  }

  testing::TestApp t;
  UpdateSite site{t.home.path()};
  std::mutex mutex;
  std::vector<base::Json> ready;
};

TEST_F(UpdateTask, TheFirstCheckComesAfterTwentySecondsAndTheUpdateWaitsInMemory) {
  site.serve("0.14.42", "#!/bin/sh\n");
  auto start = t.clock.now();
  start_update_task(*t.app);
  // The task must already be waiting for its 20 s deadline before time moves; advancing earlier
  // would let it count from a later start.
  ASSERT_TRUE(t.clock.await_deadline(start + kFirstCheck));
  t.clock.advance(19s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(site.server.requests(kManifestPath), 0u);
  t.clock.advance(1s);
  ASSERT_TRUE(await_hourly_wait(start + kFirstCheck));
  EXPECT_EQ(announced(), std::vector<base::Json>{base::Json("0.14.42")});
  // With an update in memory the command answers from it: the manifest count is still 1 after both
  // calls.
  EXPECT_EQ(t.call("update_check").value, base::Json("0.14.42"));
  EXPECT_EQ(t.call("update_ready").value, base::Json("0.14.42"));
  EXPECT_EQ(site.server.requests(kManifestPath), 1u);
  EXPECT_EQ(site.server.requests(kPackagePath), 1u);
  // While it waits, the hourly check asks nothing either.
  t.clock.advance(kCheckEvery);
  ASSERT_TRUE(await_hourly_wait(start + kFirstCheck + kCheckEvery));
  EXPECT_EQ(site.server.requests(kManifestPath), 1u);
  EXPECT_EQ(announced().size(), 1u);
}

TEST_F(UpdateTask, AChangedPackageIsRefusedAndNothingWaits) {
  // The two scripts differ in their last byte. update_check also downloads, so the mismatch is its
  // own error, no event goes out and there is nothing to restart into.
  site.serve("0.14.42", "#!/bin/sh\n", "#!/bin/sh\r");
  EXPECT_EQ(t.call("update_check"), shell::Answer::failure("the package's signature does not match"));
  EXPECT_EQ(t.call("update_ready").value, base::Json(nullptr));
  EXPECT_TRUE(announced().empty());
  EXPECT_EQ(t.call("update_restart"), shell::Answer::failure("no update is waiting"));
}

TEST_F(UpdateTask, AFailedCheckIsFollowedByTheNextAnHourAfterIt) {
  site.server.on(kManifestPath, {500, ""});
  auto start = t.clock.now();
  start_update_task(*t.app);
  ASSERT_TRUE(t.clock.await_deadline(start + kFirstCheck));
  t.clock.advance(kFirstCheck);
  ASSERT_TRUE(await_hourly_wait(start + kFirstCheck));
  EXPECT_EQ(site.server.requests(kManifestPath), 1u);
  // The second check is due at 20 s + 3600 s = 3620 s after the start; at 3619 s the count must
  // still be 1.
  t.clock.advance(kCheckEvery - 1s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(site.server.requests(kManifestPath), 1u);
  t.clock.advance(1s);
  ASSERT_TRUE(await_hourly_wait(start + kFirstCheck + kCheckEvery));
  EXPECT_EQ(site.server.requests(kManifestPath), 2u);
}

TEST_F(UpdateTask, NothingNewerAnswersNull) {
  EXPECT_EQ(t.call("update_ready").value, base::Json(nullptr));
  site.serve("0.0.0", "#!/bin/sh\n");
  EXPECT_EQ(t.call("update_check").value, base::Json(nullptr));
  EXPECT_EQ(site.server.requests(kPackagePath), 0u);
}

TEST_F(UpdateTask, RestartStartsTheVerifiedPackageWithThePassiveArgument) {
  std::filesystem::path record = t.home.path() / "installer-args";
  // The script writes its arguments to a .part file and renames it, so the loop below, which waits
  // up to 200 x 25 ms = 5 s, can't find a half-written record. printf puts each argument on its
  // own line, so a single line means a single argument.
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part'\nmv '" + record.string() +
                       ".part' '" + record.string() + "'\n";
  site.serve("0.14.42", script);
  ASSERT_EQ(t.call("update_check").value, base::Json("0.14.42"));
  EXPECT_EQ(t.call("update_restart"), shell::Answer::success(nullptr));
  for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i) std::this_thread::sleep_for(25ms);
  std::ifstream in(record);
  std::string args((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(args, "--passive\n");
  EXPECT_EQ(t.call("update_ready").value, base::Json(nullptr));
  EXPECT_EQ(t.call("update_restart"), shell::Answer::failure("no update is waiting"));
}

TEST_F(UpdateTask, AnInstallerThatWillNotStartIsTheRestartsErrorAndTheUpdateIsGone) {
  // Correctly signed, so it passes the download check, but the text has no #! line and can't be
  // executed. The waiting update is used up even though the start failed.
  site.serve("0.14.42", "not a program");
  ASSERT_EQ(t.call("update_check").value, base::Json("0.14.42"));
  auto answer = t.call("update_restart");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(t.call("update_ready").value, base::Json(nullptr));
}

}  // namespace
}  // namespace dovrik::update
