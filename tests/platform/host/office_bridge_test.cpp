// The member's LibreOffice over its UNO bridge: the setting that makes it listen, laid into its profile without
// losing the rest, and the documents it holds found, saved, closed and drawn as PDF.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "base/clock.h"
#include "platform/host/office_apps.h"
#include "platform/host/pdf_pages.h"
#include "platform/host/programs.h"
#include "support/facility.h"
#include "support/office_session.h"
#include "support/temp_home.h"
#include "support/zip_fixture.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

// The settings texts are put together from these pieces, each closed by its own newline, because
// the expected results are compared byte for byte.
constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\">\n";
constexpr std::string_view kOther =
    "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"FirstRun\" oor:op=\"fuse\"><value>false"
    "</value></prop></item>\n";
constexpr std::string_view kEnd = "</oor:items>\n";

// Unlike `kOther`, the item comes without a newline at its end, so a caller that builds a whole
// profile adds one.
std::string connection(std::string_view value) {
  return "<item oor:path=\"/org.openoffice.Setup/Office\"><prop oor:name=\"ooSetupConnectionURL\" oor:op=\"fuse\">"
         "<value>" + std::string(value) + "</value></prop></item>";
}

// The settings file and the pipe name both derive from the home's `.config`, so a test can work
// out the same path and name from that folder alone.
LibreOfficeAutomation automation_of(const testing::TempHome& home) {
  const fs::path config = home.path() / ".config";
  return LibreOfficeAutomation({std::make_shared<SpawnPrograms>(), std::make_shared<base::RealClock>(),
                                office_profile_settings(config), office_pipe_name(config)});
}

// A file that cannot be opened reads as an empty string, so a missing profile shows up as a failed
// comparison and not as an error of its own.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LibreOfficeBridge, TheSettingIsLaidKeepingEverythingElse) {
  const std::string pipe = "dovrik-0123";
  const std::string ours = connection("pipe,name=dovrik-0123;urp;StarOffice.ServiceManager");
  const std::string profile = std::string(kHead) + std::string(kOther) + std::string(kEnd);
  struct Case {
    const char* what;
    // An empty `before` would mean that there is no profile yet; that way is tried after the loop,
    // since its whole text is not spelled out here.
    std::optional<std::string> before;
    // The text after: none when nothing changes, "refused" when it is left as it is.
    std::optional<std::string> after;
  } cases[] = {
      {"a profile with other settings", profile,
       std::string(kHead) + std::string(kOther) + ours + "\n" + std::string(kEnd)},
      {"the setting there already", std::string(kHead) + std::string(kOther) + ours + "\n" + std::string(kEnd),
       std::nullopt},
      {"another member's pipe of the program",
       std::string(kHead) + connection("pipe,name=dovrik-ffff;urp;StarOffice.ServiceManager") + "\n" +
           std::string(kOther) + std::string(kEnd),
       std::string(kHead) + ours + "\n" + std::string(kOther) + std::string(kEnd)},
      {"the member's own connection", std::string(kHead) + connection("socket,host=localhost,port=2002;urp;") +
                                          "\n" + std::string(kEnd),
       "refused"},
      {"a file that is not settings", std::string("<html></html>"), "refused"},
  };
  // The places matter as well as the words. A new item goes in just before the closing tag, while
  // an item naming another pipe of the program is replaced where it stands, ahead of the other
  // settings.
  for (const auto& c : cases) {
    // The answer has three outcomes: an error when the text is refused, an empty optional when
    // nothing needs writing, and otherwise the whole new text.
    auto after = with_bridge_setting(c.before, pipe);
    if (c.after == "refused") {
      EXPECT_FALSE(after.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(after.has_value()) << c.what << ": " << after.error().sentence;
    // Both sides are optionals, so this also checks the case where nothing changes: an unchanged
    // text handed back would not equal `nullopt`.
    EXPECT_EQ(*after, c.after) << c.what;
  }
  auto fresh = with_bridge_setting(std::nullopt, pipe);
  // The outer check is for a refusal and the inner one for "nothing to write"; without a profile
  // neither may happen, as there must be a text to lay.
  ASSERT_TRUE(fresh && *fresh);
  EXPECT_NE((*fresh)->find(ours), std::string::npos);
  // Laying the setting into its own result must find nothing to do. A refusal would become
  // "changed" through `value_or` and fail the comparison too.
  EXPECT_EQ(with_bridge_setting(**fresh, pipe).value_or("changed"), std::nullopt);
}

TEST(LibreOfficeBridge, EachMemberHasAPipeOfItsOwn) {
  const std::string ana = office_pipe_name("/home/ana/.config"), ben = office_pipe_name("/home/ben/.config");
  EXPECT_NE(ana, ben);
  // The name must come out the same each time, because the one written into the profile and the
  // one used later to reach the pipe are worked out separately.
  EXPECT_EQ(ana, office_pipe_name("/home/ana/.config"));
  // The name stands between `name=` and `;` in the connection text, so a semicolon in it would end
  // it early. The cast is needed because `isalnum` is undefined for negative values, which a plain
  // `char` can hold.
  EXPECT_TRUE(std::all_of(ana.begin(), ana.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }));
}

TEST(LibreOfficeBridge, TheProfileIsReplacedWholeAndARefusalChangesNothing) {
  testing::TempHome home;
  const fs::path config = home.path() / ".config";
  const fs::path settings = office_profile_settings(config);
  LibreOfficeAutomation office = automation_of(home);
  // Laid where there is no profile yet, for this user alone.
  ASSERT_TRUE(office.accept_automation());
  EXPECT_EQ(fs::status(settings).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string own = read_all(settings);
  EXPECT_NE(own.find("pipe,name=" + office_pipe_name(config) + ";urp;"), std::string::npos);

  // This puts an ordinary profile without the bridge's setting over the one just laid. Its mode is
  // then set to 0640, unlike the 0600 of a fresh profile, so that the later check can tell a kept
  // mode from a default one.
  home.write(".config/libreoffice/4/user/registrymodifications.xcu",
             std::string(kHead) + std::string(kOther) + std::string(kEnd));
  ::chmod(settings.c_str(), 0640);
  ASSERT_TRUE(office.accept_automation());
  const std::string laid = read_all(settings);
  EXPECT_NE(laid.find(kOther), std::string::npos);
  EXPECT_NE(laid.find("pipe,name=" + office_pipe_name(config) + ";urp;"), std::string::npos);
  EXPECT_EQ(fs::status(settings).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The inode is noted before a second call with the setting already in place; a new file put over
  // the old one would normally bring another inode.
  struct stat before {};
  ::stat(settings.c_str(), &before);
  ASSERT_TRUE(office.accept_automation());
  struct stat again {};
  ::stat(settings.c_str(), &again);
  EXPECT_EQ(again.st_ino, before.st_ino);  // nothing to do: not written again

  // A connection the member set up is not the program's to replace: the call must fail and leave
  // the file the same to the last byte.
  const std::string foreign =
      std::string(kHead) + connection("socket,host=localhost,port=2002;urp;") + "\n" + std::string(kEnd);
  home.write(".config/libreoffice/4/user/registrymodifications.xcu", foreign);
  EXPECT_FALSE(office.accept_automation());
  EXPECT_EQ(read_all(settings), foreign);
  // Nothing but the profile was made beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(settings.parent_path()), fs::directory_iterator()), 1);
}

// A pipe's socket left by a killed LibreOffice: it is there, and nothing answers on it.
void leave_dead_socket(const fs::path& path) {
  std::error_code gone;
  // `bind` fails when its path already exists, so whatever is there goes first. With the error
  // code given, a failure to remove does not throw.
  fs::remove(path, gone);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  // `bind` creates the socket's file, and closing the descriptor does not remove it. As `listen`
  // was not called, a later connection to that path is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST(LibreOfficeBridge, WithoutALibreOfficeOnThePipeNothingIsOpen) {
  testing::TempHome home;
  // `accept_automation` is not called in this test, so the setting looked for at its end can only
  // have been laid by the calls in the loop.
  LibreOfficeAutomation office = automation_of(home);
  const fs::path document = home.write("Docs/a.docx", "words");
  const fs::path pdf = home.path() / "a.pdf";
  // The first round has no socket file at all, the second a dead one; both must give the same
  // answers.
  for (bool dead_socket : {false, true}) {
    if (dead_socket) {
      if (::access("/usr/bin/python3", X_OK) != 0) SKIP_OR_FAIL_UNDER_CI("Debian's Python is not on this machine");
      leave_dead_socket(office.pipe_socket());
    }
    EXPECT_TRUE(office.open_document_paths().empty());
    // Each fallback in these checks differs from the expected answer, so an error fails the test
    // too: the call has to succeed and say that the document is not open.
    EXPECT_EQ(office.save_open_document("LibreOffice Writer", document).value_or(OpenDocState::saved),
              OpenDocState::no);
    EXPECT_EQ(office.close_open_document("LibreOffice Writer", document, true).value_or(OpenDocState::clean),
              OpenDocState::no);
    EXPECT_EQ(office.export_open_document_pdf(document, pdf).value_or(true), false);
    EXPECT_FALSE(fs::exists(pdf));
  }
  fs::remove(office.pipe_socket());
  // A LibreOffice that wrote its settings back without the bridge's gets it again at the next look.
  EXPECT_NE(read_all(office_profile_settings(home.path() / ".config")).find(office_pipe_name(home.path() / ".config")),
            std::string::npos);
}

// A pipe of the member's name that another account made, listening: nothing is asked of it.
TEST(LibreOfficeBridge, APipeAnotherAccountMadeIsNeverAsked) {
  if (::getuid() != 0) GTEST_SKIP() << "only the superuser can give the pipe to another account";
  if (::access("/usr/bin/python3", X_OK) != 0) SKIP_OR_FAIL_UNDER_CI("Debian's Python is not on this machine");
  testing::TempHome home;
  LibreOfficeAutomation office = automation_of(home);
  const fs::path document = home.write("Docs/a.docx", "words");
  std::error_code gone;
  fs::remove(office.pipe_socket(), gone);
  // The socket does not block, so that the `accept` further down returns at once when nobody has
  // connected, where a blocking one would wait forever.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", office.pipe_socket().c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  // The owner is changed only after the socket listens, and the mode is then opened to everyone. A
  // connection would therefore succeed, and only the owner gives a reason to keep away.
  ASSERT_EQ(::chown(office.pipe_socket().c_str(), 65534, 65534), 0);
  ::chmod(office.pipe_socket().c_str(), 0777);

  EXPECT_TRUE(office.open_document_paths().empty());
  EXPECT_EQ(office.save_open_document("LibreOffice Writer", document).value_or(OpenDocState::saved),
            OpenDocState::no);
  // A connection made during the calls above would still wait in the queue, even if its other end
  // had closed since, and `accept` would return it.
  EXPECT_LT(::accept(fd, nullptr, nullptr), 0) << "the bridge connected to it";
  ::close(fd);
  fs::remove(office.pipe_socket(), gone);
}

TEST(LibreOfficeBridge, TheMembersDocumentsAreFoundSavedClosedAndDrawn) {
  testing::TempHome home;
  LibreOfficeAutomation office = automation_of(home);
  // The setting has to be in the profile before the session starts on it, since that is what makes
  // LibreOffice listen on the pipe.
  ASSERT_TRUE(office.accept_automation());
  testing::OfficeSession session(home.path(), home.path() / ".config", office.pipe_socket());
  if (!session.why_not().empty()) SKIP_OR_FAIL_UNDER_CI(session.why_not());
  EXPECT_TRUE(office.drives("LibreOffice Writer"));
  EXPECT_FALSE(office.drives("Microsoft Word"));

  const fs::path changed = home.path() / "Docs" / "changed.docx", clean = home.path() / "Docs" / "clean.docx";
  fs::create_directories(changed.parent_path());
  testing::write_zip(changed, testing::word_document({"first words"}));
  testing::write_zip(clean, testing::word_document({"kept words"}));
  // The bytes as first written are kept to compare twice: they must be unchanged after the refused
  // calls and different after the real save.
  const std::string on_disk = read_all(changed);
  std::string typed;
  // The 150 lines exist only in the app until the save, while the file holds a single paragraph,
  // so the number of pages tells which of the two was drawn.
  for (int line = 0; line < 150; ++line) typed += "typed line " + std::to_string(line) + "\n";
  ASSERT_TRUE(session.open(changed, typed));
  ASSERT_TRUE(session.open(clean));
  auto held = office.open_document_paths();
  // The paths are sorted so that the check does not depend on the order in which the documents are
  // told.
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<fs::path>{changed, clean}));

  // A document with unsaved work is never closed; an app not driven here finds nothing.
  EXPECT_EQ(office.close_open_document("LibreOffice Writer", changed, true).value(), OpenDocState::unsaved);
  EXPECT_EQ(office.save_open_document("Microsoft Word", changed).value(), OpenDocState::no);
  EXPECT_EQ(read_all(changed), on_disk);

  // The PDF is of the document as it stands in the app: three pages of typing, not the one saved.
  const fs::path pdf = home.path() / "changed.pdf";
  ASSERT_EQ(office.export_open_document_pdf(changed, pdf).value_or(false), true);
  auto drawn = PopplerPdfPages().open(pdf);
  ASSERT_TRUE(drawn) << drawn.error();
  EXPECT_GE((*drawn)->page_count(), 3u);
  // A file that exists but is not open in the app is answered with `false`, not with an error,
  // which `value_or(true)` would turn into a failure.
  EXPECT_EQ(office.export_open_document_pdf(home.write("Docs/other.docx", "x"), home.path() / "o.pdf").value_or(true),
            false);

  EXPECT_EQ(office.save_open_document("LibreOffice Writer", changed).value(), OpenDocState::saved);
  EXPECT_NE(read_all(changed), on_disk);
  // The second save finds no unsaved work left, so it answers `clean` where the first answered
  // `saved`.
  EXPECT_EQ(office.save_open_document("LibreOffice Writer", changed).value(), OpenDocState::clean);

  // With `false` the call only tells the document's state, and both stay open. With `true` the
  // same answer means that it was closed, and a further call finds it no more.
  EXPECT_EQ(office.close_open_document("LibreOffice Writer", clean, false).value(), OpenDocState::clean);
  EXPECT_EQ(office.open_document_paths().size(), 2u);
  EXPECT_EQ(office.close_open_document("LibreOffice Writer", clean, true).value(), OpenDocState::clean);
  EXPECT_EQ(office.open_document_paths(), std::vector<fs::path>{changed});
  EXPECT_EQ(office.close_open_document("LibreOffice Writer", clean, true).value(), OpenDocState::no);
}

}  // namespace
}  // namespace dovrik::platform::host
