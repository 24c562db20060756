// The save, reload and look acts on the documents the member's LibreOffice holds open, through the real poll
// loop and a real LibreOffice on the test's own pipe.
#include <gtest/gtest.h>

#include <fstream>

#include "base/clock.h"
#include "base/digest.h"
#include "computer/looks/looks_fixture.h"
#include "platform/host/office_apps.h"
#include "platform/host/programs.h"
#include "support/desktop_fixture.h"
#include "support/facility.h"
#include "support/office_session.h"
#include "support/zip_fixture.h"

namespace dovrik::computer::member_files {
namespace {

namespace fs = std::filesystem;
using base::Json;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LibreOfficeActs : public looks::LooksRoad {
 protected:
  void SetUp() override {
    const fs::path config = home.path() / ".config";
    office = std::make_shared<platform::host::LibreOfficeAutomation>(platform::host::LibreOfficeAutomation::Options{
        std::make_shared<platform::host::SpawnPrograms>(), std::make_shared<base::RealClock>(),
        platform::host::office_profile_settings(config), platform::host::office_pipe_name(config)});
    ASSERT_TRUE(office->accept_automation());
    home.platform.office_apps = office;
    LooksRoad::SetUp();
    session.emplace(home.path(), config, office->pipe_socket());
  }
  void TearDown() override {
    session.reset();
    LooksRoad::TearDown();
  }

  std::shared_ptr<platform::host::LibreOfficeAutomation> office;
  std::optional<testing::OfficeSession> session;
};

TEST_F(LibreOfficeActs, SaveAndReloadNeverCloseOverUnsavedWork) {
  if (!session->why_not().empty()) SKIP_OR_FAIL_UNDER_CI(session->why_not());
  testing::DesktopFixture desktop(home.path());
  desktop.lay_word_processor();
  const fs::path file = home.path() / "Docs" / "a.docx";
  testing::write_zip(file, testing::word_document({"first words"}));
  const std::string before = read_all(file);
  ASSERT_TRUE(session->open(file, "typed by the member"));

  Json busy = perform("ComputerReload", {{"path", "~/Docs/a.docx"}});
  EXPECT_EQ(busy["receipt"],
            "Not shown again: a.docx has unsaved work in LibreOffice Writer, which is never closed over. The file is "
            "changed; LibreOffice Writer shows it once they save or close that copy.");
  EXPECT_EQ(office->open_document_paths(), std::vector<fs::path>{file});
  EXPECT_EQ(read_all(file), before);

  Json saved = perform("ComputerSave", {{"path", "~/Docs/a.docx"}});
  EXPECT_EQ(saved["receipt"], "Saved a.docx in LibreOffice Writer, by its own Save.");
  const std::string after = read_all(file);
  EXPECT_NE(after, before);
  EXPECT_EQ(saved["witness"]["files"][0]["after"]["sha256"], base::sha256_hex(after));
  EXPECT_EQ(perform("ComputerSave", {{"path", "~/Docs/a.docx"}})["receipt"],
            "a.docx had nothing unsaved in LibreOffice Writer, so nothing was saved.");

  Json shown = perform("ComputerReload", {{"path", "~/Docs/a.docx"}});
  EXPECT_EQ(shown["receipt"],
            "a.docx is shown again in LibreOffice Writer as it now is: closed with nothing unsaved and opened again "
            "behind what they are doing.");
  EXPECT_TRUE(office->open_document_paths().empty());
  EXPECT_EQ(desktop.recorded(), (std::vector<std::string>{"--word", file.string()}));
  EXPECT_EQ(perform("ComputerSave", {{"path", "~/Docs/a.docx"}})["receipt"],
            "Nothing was saved: a.docx is not open in LibreOffice Writer.");
}

TEST_F(LibreOfficeActs, ALookAtAnOpenDocumentIsDrawnByTheAppHoldingIt) {
  if (!session->why_not().empty()) SKIP_OR_FAIL_UNDER_CI(session->why_not());
  const fs::path file = home.path() / "Docs" / "letter.docx";
  testing::write_zip(file, testing::word_document({"one page"}));
  std::string typed;
  for (int line = 0; line < 150; ++line) typed += "typed line " + std::to_string(line) + "\n";
  ASSERT_TRUE(session->open(file, typed));
  drawing->writes_nothing = true;  // the drawing of the file on disk is not what answers

  Json seen = perform("ComputerSee", {{"path", "~/Docs/letter.docx"}});
  const std::string receipt = seen.value("receipt", std::string());
  // The typing fills pages; the file on disk holds one.
  const std::string_view lead = "Looked at page 1 of letter.docx (";
  ASSERT_TRUE(receipt.starts_with(lead)) << receipt;
  EXPECT_GE(std::stoi(receipt.substr(lead.size())), 3) << receipt;
  EXPECT_NE(receipt.find("as LibreOffice draws it."), std::string::npos) << receipt;
  EXPECT_EQ(drawing->drawings(), 0u);
  // Unsaved work stays unsaved and open.
  EXPECT_EQ(office->close_open_document("LibreOffice Writer", file, false).value(), platform::OpenDocState::unsaved);
}

}  // namespace
}  // namespace dovrik::computer::member_files
