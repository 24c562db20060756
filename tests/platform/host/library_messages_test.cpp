// poppler and vips tell of every broken part of a file they read; the log gets a few of their lines and a count.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/host/pdf_pages.h"
#include "platform/host/pictures.h"
#include "support/pdf_maker.h"
#include "support/picture_maker.h"
#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

std::mutex heard_mutex;
std::vector<std::string> heard;

void hear(std::string_view prefix, std::string_view text) {
  std::lock_guard lock(heard_mutex);
  heard.push_back(std::string(prefix) + ": " + std::string(text));
}
void pass_over(std::string_view, std::string_view) {}

std::vector<std::string> take_heard() {
  std::lock_guard lock(heard_mutex);
  return std::exchange(heard, {});
}

// The count of the one line of `lines` that tells how many of `library`'s were left out; none without one.
std::optional<std::size_t> left_out(const std::vector<std::string>& lines, const std::string& library) {
  const std::string tail = " more of its messages were left out.";
  for (const auto& line : lines)
    if (line.starts_with(library + ": ") && line.ends_with(tail))
      return std::stoul(line.substr(library.size() + 2, line.size() - tail.size() - library.size() - 2));
  return std::nullopt;
}

TEST(HostLibraryMessages, APdfOfDeeplyNestedArraysLeavesAFewLinesAndACount) {
  testing::TempHome home;
  const auto pdf = home.write("arrays.pdf", testing::nested_arrays_pdf(100000));
  take_heard();
  {
    PopplerPdfPages pdfs(&hear);
    auto document = pdfs.open(pdf);
    ASSERT_TRUE(document) << document.error();
    EXPECT_TRUE((*document)->render(0, 200, 200));
  }
  PopplerPdfPages quiet(&pass_over);
  const auto lines = take_heard();
  EXPECT_LE(lines.size(), 12u);
  ASSERT_TRUE(left_out(lines, "poppler")) << ::testing::PrintToString(lines);
  EXPECT_GT(*left_out(lines, "poppler"), 90000u);
  EXPECT_EQ(lines.front().find("poppler: "), 0u);
}

TEST(HostLibraryMessages, APictureOfThousandsOfBrokenPartsLeavesAFewLinesAndACount) {
  testing::TempHome home;
  const auto png = home.write(
      "broken.png",
      testing::png_with_broken_chunks(testing::png_bytes(testing::plain_image(8, 8, {255, 0, 0})), 20000));
  take_heard();
  {
    VipsPictures pictures(&hear);
    (void)pictures.decode(png);
  }
  VipsPictures quiet(&pass_over);
  const auto lines = take_heard();
  EXPECT_LE(lines.size(), 6u);
  ASSERT_TRUE(left_out(lines, "vips")) << ::testing::PrintToString(lines);
  EXPECT_GT(*left_out(lines, "vips"), 10000u);
}

}  // namespace
}  // namespace dovrik::platform::host
