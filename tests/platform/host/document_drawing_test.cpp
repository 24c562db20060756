// This machine's LibreOffice draws a Word document as PDF in a profile of its own, leaving nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/host/document_drawing.h"
#include "platform/host/pdf_pages.h"
#include "support/temp_home.h"
#include "support/zip_fixture.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

// The least a Word document holds: its parts list, its one relation and a body of two paragraphs.
std::vector<testing::ZipEntrySpec> two_paragraph_document() {
  return {
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
       R"(<Default Extension="xml" ContentType="application/xml"/>)"
       R"(<Override PartName="/word/document.xml" )"
       R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
      {"_rels/.rels",
       R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
       R"(Target="word/document.xml"/></Relationships>)"},
      {"word/document.xml",
       R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
       R"(<w:body><w:p><w:r><w:t>Invoice 2024-05</w:t></w:r></w:p><w:p><w:r><w:t>Total 1,234.56</w:t></w:r></w:p></w:body></w:document>)"},
  };
}

TEST(HostDocumentDrawing, LibreOfficeDrawsAWordDocumentAsOnePdfPage) {
  LibreOfficeDrawing office;
  if (!office.app_for("docx")) GTEST_SKIP() << "no LibreOffice here";
  EXPECT_EQ(office.app_for("docx"), "LibreOffice");
  EXPECT_EQ(office.app_for("txt"), std::nullopt);
  testing::TempHome home;
  const fs::path document = home.path() / "letter of May.docx";
  testing::write_zip(document, two_paragraph_document());
  const fs::path out = home.path() / "drawn.pdf";
  const fs::path temporary = home.path() / "tmp";
  fs::create_directories(temporary);
  ::setenv("TMPDIR", temporary.c_str(), 1);
  ASSERT_EQ(office.temporary_folder(), temporary);

  auto drawn = office.draw_pdf(document, out);
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(drawn) << drawn.error();
  ASSERT_TRUE(fs::is_regular_file(out));
  auto pdf = PopplerPdfPages().open(out);
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ((*pdf)->page_count(), 1u);
  // Its profile and what it wrote went with the drawing.
  EXPECT_TRUE(fs::is_empty(temporary));
}

}  // namespace
}  // namespace dovrik::platform::host
