// This machine's LibreOffice draws a Word document as PDF in a profile of its own, leaving nothing behind.
#include <gtest/gtest.h>

#include "platform/host/document_drawing.h"
#include "platform/host/pdf_pages.h"
#include "platform/host/watched_child.h"
#include "support/facility.h"
#include "support/fake_server.h"
#include "support/picture_maker.h"
#include "support/sandbox_paths.h"
#include "support/temp_home.h"
#include "support/zip_fixture.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

bool bwrap_here() { return find_on_path("bwrap").has_value(); }

TEST(HostDocumentDrawing, LibreOfficeDrawsAWordDocumentAsOnePdfPage) {
  testing::TempHome home;
  LibreOfficeDrawing office(home.platform.work_folders);
  if (!office.app_for("docx")) SKIP_OR_FAIL_UNDER_CI("LibreOffice is not on this machine");
  if (!bwrap_here()) SKIP_OR_FAIL_UNDER_CI("bubblewrap is not on this machine");
  EXPECT_EQ(office.app_for("docx"), "LibreOffice");
  EXPECT_EQ(office.app_for("txt"), std::nullopt);
  const fs::path document = home.path() / "letter of May.docx";
  testing::write_zip(document, testing::word_document({"Invoice 2024-05", "Total 1,234.56"}));
  const fs::path out = home.path() / "drawn.pdf";

  auto drawn = office.draw_pdf(document, out);
  ASSERT_TRUE(drawn) << drawn.error();
  ASSERT_TRUE(fs::is_regular_file(out));
  auto pdf = PopplerPdfPages().open(out);
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ((*pdf)->page_count(), 1u);
  // Its profile and what it wrote went with the drawing.
  EXPECT_TRUE(fs::is_empty(home.work_place()));
}

// Pictures a document links, outside the grants, hidden, in the system's files or on a listener of this
// computer, are neither drawn nor fetched; the picture it holds is.
TEST(HostDocumentDrawing, LibreOfficeDrawsNothingADocumentLinksTo) {
  if (!LibreOfficeDrawing(nullptr).app_for("docx")) SKIP_OR_FAIL_UNDER_CI("LibreOffice is not on this machine");
  if (!bwrap_here()) SKIP_OR_FAIL_UNDER_CI("bubblewrap is not on this machine");
  testing::TempHome home;
  LibreOfficeDrawing office(home.platform.work_folders);
  testing::FakeServer listener;
  const fs::path secret = home.write("Secret/red.png", testing::png_bytes(testing::plain_image(600, 300, {255, 0, 0})));
  const fs::path hidden =
      home.write("Docs/.green.png", testing::png_bytes(testing::plain_image(600, 300, {0, 255, 0})));
  const fs::path document = home.path() / "Docs" / "linked.docx";
  testing::write_zip(document, testing::word_document_linking(
                                   testing::png_bytes(testing::plain_image(600, 300, {0, 0, 255})),
                                   {"file://" + secret.string(), "file://" + hidden.string(), "../Secret/red.png",
                                    ".green.png", "file:///etc/passwd", listener.base() + "/x.png"}));
  const fs::path out = home.path() / "drawn.pdf";

  auto drawn = office.draw_pdf(document, out);
  ASSERT_TRUE(drawn) << drawn.error();
  auto pdf = PopplerPdfPages().open(out);
  ASSERT_TRUE(pdf) << pdf.error();
  auto page = (*pdf)->render(0, 595, 842);
  ASSERT_TRUE(page) << page.error();
  EXPECT_GT(testing::pixels_near(*page, 0, 0, 255), 5000u);  // the picture it holds
  EXPECT_EQ(testing::pixels_near(*page, 255, 0, 0), 0u);
  EXPECT_EQ(testing::pixels_near(*page, 0, 255, 0), 0u);
  EXPECT_TRUE(listener.requests().empty());
}

// Where the sandbox is missing or cannot start, LibreOffice is not started and says why.
TEST(HostDocumentDrawing, WithoutTheSandboxNothingIsDrawn) {
  if (!find_on_path("soffice")) SKIP_OR_FAIL_UNDER_CI("LibreOffice is not on this machine");
  testing::TempHome home;
  const fs::path document = home.path() / "letter.docx";
  testing::write_zip(document, testing::word_document({"Invoice 2024-05", "Total 1,234.56"}));
  const fs::path out = home.path() / "drawn.pdf";
  for (const auto& without : testing::no_sandbox_paths(home.path(), *find_on_path("soffice"))) {
    testing::PathFor path(without.folder);
    auto drawn = LibreOfficeDrawing(home.platform.work_folders).draw_pdf(document, out);
    ASSERT_FALSE(drawn);
    EXPECT_EQ(drawn.error(), without.why);
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace dovrik::platform::host
