/*
 * Covers the sheet that shows many PDF pages at once, from the plan of its grid through the page
 * labels and the receipt to a finished picture. The early tests call these steps on their own with
 * plain numbers and blank sheets. The last one runs them together on real PDFs, and also draws
 * single pages to check each kind of result that can come back.
 */
#include <gtest/gtest.h>

#include "computer/looks/pdf_looks.h"
#include "platform/host/pdf_pages.h"
#include "platform/host/pictures.h"
#include "support/picture_maker.h"
#include "support/temp_home.h"

namespace dovrik::computer::looks {
namespace {

TEST(LooksSheet, TheGridOfASheetFollowsItsPageCount) {
  struct Case {
    std::uint32_t shown, columns, rows, cell;
    PixelSize size;
  };
  // The columns are the root of the page count rounded up, and the rows are as many as those
  // columns need. Gaps of 12 pixels go between and around the cells, so 7 columns leave (1568 - 8
  // * 12) / 7 = 210 whole pixels each and the sheet shrinks to 7 * 210 + 96 = 1566.
  for (const Case& c : std::vector<Case>{{12, 4, 3, 377, {1568, 1179}},
                                         {48, 7, 7, 210, {1566, 1566}},
                                         {1, 1, 1, 1544, {1568, 1568}},
                                         {2, 2, 1, 766, {1568, 790}}}) {
    SheetGrid grid = sheet_grid(c.shown, kSheetSide);
    EXPECT_EQ(grid.columns, c.columns) << c.shown;
    EXPECT_EQ(grid.rows, c.rows) << c.shown;
    EXPECT_EQ(grid.cell, c.cell) << c.shown;
    EXPECT_EQ(grid.size, c.size) << c.shown;
  }
  EXPECT_EQ(sheet_grid(4000, 100).cell, 32u);  // never smaller than 32
}

// The width of the dark label over a page placed at (0, 0) on a white sheet.
std::uint32_t label_width(std::uint32_t number) {
  platform::Image sheet{100, 60, 3, std::vector<std::uint8_t>(100 * 60 * 3, 255)};
  label_page(sheet, 0, 0, number);
  std::uint32_t width = 0;
  // Row 5 lies inside the label but above the digits, which start at row 10, so each pixel of
  // value 40 on it is plain background and the count is the full width.
  for (std::uint32_t x = 0; x < sheet.width; ++x)
    if (sheet.pixels[(5 * sheet.width + x) * 3] == 40) ++width;
  EXPECT_EQ(sheet.pixels[(4 * sheet.width + 4) * 3], 40);  // its corner
  EXPECT_EQ(sheet.pixels[(3 * sheet.width + 4) * 3], 255);
  return width;
}

TEST(LooksSheet, PageNumbersAreLabelledOverTheTopLeftCorner) {
  // Each digit takes 18 pixels and the edges 6 together: 18 + 6 = 24 and 36 + 6 = 42.
  EXPECT_EQ(label_width(7), 24u);
  EXPECT_EQ(label_width(48), 42u);
  // The top dot of the 7 is drawn in the digit colour at (7, 10).
  platform::Image sheet{40, 40, 3, std::vector<std::uint8_t>(40 * 40 * 3, 0)};
  // On a black sheet the value 255 can come only from a digit, and 40 only from the label behind
  // it.
  label_page(sheet, 0, 0, 7);
  EXPECT_EQ(sheet.pixels[(10 * 40 + 7) * 3], 255);
  EXPECT_EQ(sheet.pixels[(13 * 40 + 7) * 3], 40);  // row 1 of the 7 has only its last dot
}

TEST(LooksSheet, ReceiptsOfSheets) {
  EXPECT_EQ(sheet_receipt("deck.key", "slide", 1, 1, "Keynote"),
            "Looked at deck.key whole: 1 slide on one sheet, each numbered, as Keynote draws it. A slide is seen at "
            "full size by its number.");
  // The count comes before the number shown. When they differ, the receipt says how many were left
  // out.
  EXPECT_EQ(sheet_receipt("big.pdf", "page", 60, 48, "this computer"),
            "Looked at big.pdf whole: 48 pages on one sheet, each numbered \u2014 the first 48 of 60; the rest are seen "
            "by number, as this computer draws it. A page is seen at full size by its number.");
}

TEST(LooksSheet, SixtyPagesShowFortyEightAndPagesAreDrawnAtTheirFinalSize) {
  testing::TempHome home;
  platform::host::PopplerPdfPages pdfs;
  platform::host::VipsPictures pictures;
  auto big = home.write("big.pdf", testing::numbered_pdf(60));
  auto sheet = lay_out_sheet(pdfs, pictures, big, kSheetSide, kSheetPages);
  ASSERT_TRUE(std::holds_alternative<SheetPicture>(sheet));
  EXPECT_EQ(std::get<SheetPicture>(sheet).count, 60u);
  EXPECT_EQ(std::get<SheetPicture>(sheet).shown, 48u);
  EXPECT_EQ(std::get<SheetPicture>(sheet).size, (PixelSize{1566, 1566}));

  auto wide = home.write("wide.pdf", testing::numbered_pdf(1, 842, 595));
  // Unlike a picture, a PDF page is drawn larger than its own size: 842 points become 1400 pixels.
  auto page = picture_pdf_page(pdfs, pictures, wide, 1, kLookSide);
  ASSERT_TRUE(std::holds_alternative<PagePicture>(page));
  EXPECT_EQ(std::get<PagePicture>(page).size, (PixelSize{1400, 989}));
  // The result is one of three kinds: a picture, a page number out of range with the real count,
  // or a text when the file cannot be drawn.
  EXPECT_EQ(std::get<OutOfRange>(picture_pdf_page(pdfs, pictures, wide, 2, kLookSide)).count, 1u);

  auto broken = home.write("broken.pdf", "%PDF-1.4 nothing else");
  EXPECT_TRUE(std::holds_alternative<std::string>(picture_pdf_page(pdfs, pictures, broken, 1, kLookSide)));
}

}  // namespace
}  // namespace dovrik::computer::looks
