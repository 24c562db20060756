// ProgramInstall against an https server on 127.0.0.1: the streamed fetch, the check of a program signed at
// test time, the member's sign-off and the opening through the launcher.
#include "computer/programs/program_install.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "base/clock.h"
#include "base/digest.h"
#include "computer/computer.h"
#include "computer/services.h"
#include "computer/signoffs/accept_signoff.h"
#include "computer/settings_changes.h"
#include "computer/works/works.h"
#include "platform/host/programs.h"
#include "platform/host/signature_check.h"
#include "support/acts.h"
#include "support/fake_launcher.h"
#include "support/pe_fixture.h"
#include "support/temp_home.h"
#include "support/tls_server.h"
#include "startup/services.h"

namespace dovrik::computer::programs {
namespace {

namespace fs = std::filesystem;

using testing::signoff_of;

// The launcher is a fake whose opened() list the tests read, while signatures are checked with
// OpenSSL against a certificate made here. Both have to be in home.platform before a computer is
// opened from it.
struct Services {
  std::shared_ptr<testing::FakeLauncher> launcher = std::make_shared<testing::FakeLauncher>();
  fs::path signing;

  explicit Services(testing::TempHome& home) : signing(home.path() / "signing") {
    fs::create_directories(signing);
    // The comma in the maker's name matters: a reader that cut the subject at every comma would
    // show Test Maker instead of Test Maker, Inc.
    testing::make_signing_certificate(signing, "/C=NO/O=Test/CN=Test Maker, Inc.");
    home.platform.installers = launcher;
    platform::host::OsslSignatureCheck::Options options;
    options.trusted = signing / "cert.pem";
    home.platform.signatures =
        std::make_shared<platform::host::OsslSignatureCheck>(std::make_shared<platform::host::SpawnPrograms>(), options);
  }
};

// Members are built in the order they stand, and that order is needed: services fills
// home.platform before computer is opened from it, and server must exist before installs asks for
// its certificate.
class ProgramInstall : public ::testing::Test {
 protected:
  testing::TempHome home;
  Services services{home};
  base::FakeClock clock;
  std::shared_ptr<Computer> computer = open_computer(home.platform, clock);
  std::shared_ptr<signoffs::UsedSignoffIds> used = startup::make_services(*computer).used_signoffs;
  testing::TlsServer server{home.path()};
  std::shared_ptr<works::Works> works = std::make_shared<works::Works>(clock);
  std::shared_ptr<ProgramInstalls> installs =
      std::make_shared<ProgramInstalls>(computer, works, DownloadOptions{.trusted = server.certificate()});

  // Notepad Test is the name given when signing, and it comes back as the program's name in the
  // receipts of acts that name no program.
  void SetUp() override {
    ASSERT_TRUE(server.ready());
    home.write("build/unsigned.exe", testing::make_pe_program());
    ASSERT_TRUE(testing::sign_program(services.signing, home.path() / "build" / "unsigned.exe",
                                      home.path() / "build" / "signed.exe", "Notepad Test"));
    signed_exe = testing::read_file(home.path() / "build" / "signed.exe");
  }

  // The server is released first, since a fetch held at a stalled reply could not end and
  // await_idle would run out its ten seconds.
  void TearDown() override {
    server.release();
    EXPECT_TRUE(installs->await_idle(std::chrono::seconds(10)));
  }

  // The act runs on its own thread, so a test can move the clock while the act waits. The last
  // argument runs the job it is handed at once, on that same thread. The lambda holds this, so the
  // fixture has to outlive the thread.
  std::future<Json> send(const Json& arguments, std::optional<Json> signoff = std::nullopt) {
    Json act = {{"name", "ProgramInstall"}, {"arguments", arguments}};
    if (signoff) act["signoff"] = std::move(*signoff);
    return std::async(std::launch::async, [this, act = road::Act(act)] {
      return install_program(*installs, *used, act, [](std::function<Json()> job) { return std::optional(job()); });
    });
  }
  Json install(const Json& arguments, std::optional<Json> signoff = std::nullopt) {
    auto answer = send(arguments, std::move(signoff));
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return Json("no answer");
    return answer.get();
  }
  fs::path cache() const { return home.path() / ".local" / "share" / "com.dovrik.desktop" / "programs"; }

  std::string signed_exe;
};

// Three acts over one address: the first fetches and checks the installer and is held, the second
// carries the sign-off and opens the file already fetched, the third repeats the spent sign-off
// and begins again.
TEST_F(ProgramInstall, HeldWithTheSiteThenOpenedOnceSignedOff) {
  server.on("/get/setup.exe", testing::TlsReply{200, signed_exe});
  std::string url = server.base() + "/get/setup.exe";
  Json held = install({{"source", "  " + url + " "}});
  ASSERT_EQ(held["error"], "held") << held.dump();
  EXPECT_EQ(held["receipt"], "Install Notepad Test waits for the member's approval; nothing was changed.");
  Json drawing = Json::parse(held["held"]["drawing"].get<std::string>());
  EXPECT_EQ(drawing["site"], server.base().substr(8));
  EXPECT_EQ(drawing["from"], url);
  EXPECT_EQ(drawing["size"], "1 MB");
  EXPECT_EQ(drawing["developer"], "Test Maker, Inc.");
  EXPECT_EQ(drawing["form"], "installer");
  EXPECT_EQ(drawing["where"], "its own installer, opened in front of you");
  EXPECT_EQ(drawing["team"].get<std::string>().size(), 12u);
  // The doc is 0: and the first 40 of the digest's 64 hex digits, so it changes with the
  // installer's bytes.
  EXPECT_EQ(held["held"]["doc"], "0:" + base::sha256_hex(signed_exe).substr(0, 40));
  EXPECT_TRUE(services.launcher->opened().empty());

  Json opened = install({{"source", url}}, signoff_of(held, "i-1"));
  EXPECT_EQ(opened["receipt"],
            "Notepad Test's own installer is open in front of them; every press there, and any administrator's yes, "
            "is theirs. Say so in a line.");
  ASSERT_EQ(services.launcher->opened().size(), 1u);
  EXPECT_EQ(services.launcher->opened()[0].filename(), "download.exe");
  EXPECT_EQ(testing::read_file(services.launcher->opened()[0]), signed_exe);
  // Still one request after two acts: what was opened is the download that was checked, not a
  // second one.
  EXPECT_EQ(server.requests("/get/setup.exe"), 1u);

  // The work was forgotten: the same sign-off again fetches anew and is held.
  EXPECT_EQ(install({{"source", url}}, signoff_of(held, "i-1"))["error"], "held");
  EXPECT_EQ(server.requests("/get/setup.exe"), 2u);
}

TEST_F(ProgramInstall, AnInstallerChangedAfterItsCheckIsNotOpened) {
  server.on("/a.exe", testing::TlsReply{200, signed_exe});
  Json held = install({{"source", server.base() + "/a.exe"}, {"program", "Notepad"}});
  ASSERT_EQ(held["error"], "held") << held.dump();
  std::string changed = signed_exe;
  // One byte at offset 512 is replaced and the length stays the same, so comparing sizes would not
  // reveal the change.
  changed[0x200] = '\x90';
  // The stream is a temporary and closes at the end of its statement, which puts the changed bytes
  // on disk before the next act reads them.
  for (const auto& entry : fs::recursive_directory_iterator(cache()))
    if (entry.path().filename() == "download.exe") std::ofstream(entry.path(), std::ios::binary) << changed;
  Json refused = install({{"source", server.base() + "/a.exe"}, {"program", "Notepad"}}, signoff_of(held, "c-1"));
  EXPECT_EQ(refused["receipt"], "Nothing was installed: Notepad changed after it was checked. Say so in a line.");
  EXPECT_EQ(refused["record"]["reason"], "never");
  EXPECT_TRUE(services.launcher->opened().empty());
}

TEST_F(ProgramInstall, UnsignedOrTamperedInstallersAreRefused) {
  // A changed byte leaves the signature in the file but breaks the digest it covers, hence
  // HashMismatch where a file with no signature gives NotSigned. The archive's receipt names no
  // status, as it is turned away for its kind.
  std::string tampered = signed_exe;
  tampered[0x200] = '\x90';
  server.on("/unsigned.exe", testing::TlsReply{200, testing::make_pe_program()});
  server.on("/tampered.exe", testing::TlsReply{200, tampered});
  server.on("/archive.zip", testing::TlsReply{200, "PK\x03\x04 not a program"});
  EXPECT_EQ(install({{"source", server.base() + "/unsigned.exe"}})["receipt"],
            "Nothing was installed: it is not signed by its maker, or its signature does not hold (NotSigned), so "
            "dovrik does not run it. Say so in a line.");
  EXPECT_EQ(install({{"source", server.base() + "/tampered.exe"}})["receipt"],
            "Nothing was installed: it is not signed by its maker, or its signature does not hold (HashMismatch), so "
            "dovrik does not run it. Say so in a line.");
  EXPECT_EQ(install({{"source", server.base() + "/archive.zip"}})["receipt"],
            "Nothing was installed: on a PC dovrik runs a program's own signed installer (.exe or .msi), and this is "
            "not one, so dovrik does not place it. They can download it themselves if they trust it. Say so in a line.");
}

TEST_F(ProgramInstall, ASlowDownloadAnswersStillFetchingAndASecondActJoinsIt) {
  // The server sends 1,000,000 of these 2,000,000 bytes and then stalls until released, which is
  // why the receipt reads 1 MB of 2 MB.
  std::string body(2'000'000, 'x');
  server.on("/slow.exe", testing::TlsReply{200, body, std::nullopt, 1'000'000});
  std::string url = server.base() + "/slow.exe";
  auto first = send({{"source", url}, {"program", "Slow"}});
  // Let the fetch reach the stall.
  for (int i = 0; i < 1000; ++i) {
    // At most 1000 rounds of 10 ms, about ten seconds. The cache may not exist yet, so errors end
    // the walk instead of throwing. During the fetch the file is called download, without an
    // extension.
    bool stalled = false;
    std::error_code error;
    for (fs::recursive_directory_iterator it(cache(), error), end; !error && it != end; it.increment(error))
      if (it->path().filename() == "download" && fs::file_size(it->path(), error) == 1'000'000) stalled = true;
    if (stalled) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The file's size tells nothing of whether the act already waits on the clock, so a short real
  // pause comes before the clock is moved.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  clock.advance(std::chrono::seconds(91));
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Json fetching = first.get();
  EXPECT_EQ(fetching["receipt"],
            "Still fetching it (1 MB of 2 MB); nothing is on the computer yet, and nothing has been put to your member.");
  EXPECT_EQ(fetching["record"], (Json{{"act", "fetching"}, {"subject", "Slow"}, {"changed", false}}));
  std::string session = fetching["session"];
  EXPECT_TRUE(session.starts_with("program-"));
  EXPECT_EQ(session.size(), 44u);

  auto second = send({{"source", url}, {"program", "Slow"}});
  // The clock moves only once the second act waits on it; a move made earlier would be over before
  // the wait began, and the act would go on waiting.
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(std::chrono::seconds(91));
  Json again = second.get();
  EXPECT_EQ(again["session"], session);
  EXPECT_EQ(server.requests("/slow.exe"), 1u);
  server.release();
  EXPECT_TRUE(installs->await_idle(std::chrono::seconds(10)));
}

TEST_F(ProgramInstall, FetchRefusals) {
  // The body is two bytes and only the declared length, over 32 GB, is large, so the refusal rests
  // on what the server announces.
  server.on("/huge.exe", testing::TlsReply{200, "MZ", std::string("32212254721")});
  server.on("/to-http.exe", testing::TlsReply{302, "", std::nullopt, std::nullopt, "http://127.0.0.1:1/x.exe"});
  std::string base = server.base();
  EXPECT_EQ(install({{"source", base + "/missing.exe"}})["receipt"],
            "Nothing was installed: " + base + "/missing.exe answered 404.");
  Json huge = install({{"source", base + "/huge.exe"}});
  EXPECT_EQ(huge["receipt"],
            "Nothing was installed: it is larger than dovrik will fetch; the member can download it themselves.");
  for (const auto& entry : fs::recursive_directory_iterator(cache()))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  Json redirected = install({{"source", base + "/to-http.exe"}});
  EXPECT_TRUE(redirected["receipt"].get<std::string>().starts_with("Nothing was installed: it could not be fetched ("))
      << redirected["receipt"];
  EXPECT_EQ(install({{"source", "http://example.com/setup.exe"}})["receipt"],
            "Nothing was installed: a program is fetched over https only.");
  // The act knows the brew: form, so this refusal is for lack of means here; the bare file name
  // below fits no known form and is told which ones exist.
  EXPECT_EQ(install({{"source", "brew:firefox"}})["record"]["reason"], "no_means");
  EXPECT_EQ(install({{"source", "setup.exe"}})["receipt"],
            "Nothing was installed: it comes from its maker's https:// download, a file ~/\u2026 on their computer, or "
            "brew:name or cask:name.");
}

TEST_F(ProgramInstall, AMembersOwnInstallerIsOpenedWhereItLiesOrFromACopyNamedForItsKind) {
  fs::create_directories(home.path() / "Downloads");
  add_folder(*computer, (home.path() / "Downloads").string());
  struct Case {
    std::string name;
    bool copied;  // a name without the kind's extension is opened from a copy that has it
  } cases[] = {{"Setup.EXE", false}, {"setup.bin", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path own = home.write("Downloads/" + c.name, signed_exe);
    std::string source = "~/Downloads/" + c.name;
    Json held = install({{"source", source}});
    ASSERT_EQ(held["error"], "held") << held.dump();
    Json drawing = Json::parse(held["held"]["drawing"].get<std::string>());
    EXPECT_EQ(drawing["from"], source);
    EXPECT_EQ(drawing["site"], "Notepad Test");  // no site: the program's name stands in its place
    // Each round has a sign-off id of its own, such as m-Setup.EXE, because an id is good for one
    // opening.
    Json opened = install({{"source", source}}, signoff_of(held, "m-" + c.name));
    EXPECT_EQ(opened["success"], true) << opened.dump();
    EXPECT_EQ(testing::read_file(own), signed_exe);
    ASSERT_FALSE(services.launcher->opened().empty());
    fs::path installer = services.launcher->opened().back();
    if (c.copied) {
      EXPECT_EQ(installer, download_folder(*computer, own.string()) / "download.exe");
    } else {
      // Setup.EXE has the right extension whatever its case, so the member's own file is opened.
      // The download folder exists but stays empty; is_empty would throw if it were missing.
      EXPECT_EQ(installer, own);
      EXPECT_TRUE(fs::is_empty(download_folder(*computer, own.string())));
    }
  }
}

}  // namespace
}  // namespace dovrik::computer::programs
