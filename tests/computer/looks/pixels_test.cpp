/*
 * Pins the arithmetic on sizes and raw pixels that looks rely on: fitting into a square, removing
 * transparency, shrinking and reordering colour channels. Each function is called directly on tiny
 * pictures whose results can be worked out by hand, so a change in rounding shows up as a wrong
 * number.
 */
#include <gtest/gtest.h>

#include "computer/looks/pixels.h"

namespace dovrik::computer::looks {
namespace {

TEST(LooksPixels, FittingInASquareKeepsTheAspectAndNeverEnlarges) {
  struct Case {
    PixelSize from;
    std::uint32_t side;
    PixelSize to;
  };
  // 3000 by 1000 gives 1000 * 1400 / 3000 = 466.7, rounded to 467. A side that would round to 0,
  // as 2 * 1400 / 100000 does, stays 1.
  for (const Case& c : std::vector<Case>{{{3000, 1000}, 1400, {1400, 467}},
                                         {{1400, 1400}, 1400, {1400, 1400}},
                                         {{2800, 1000}, 1400, {1400, 500}},
                                         {{1000, 700}, 1400, {1000, 700}},
                                         {{2100, 1500}, 1400, {1400, 1000}},
                                         {{1401, 1}, 1400, {1400, 1}},
                                         {{100000, 2}, 1400, {1400, 1}}})
    EXPECT_EQ(fit_in_square(c.from, c.side), c.to) << c.from.width << "x" << c.from.height;
}

TEST(LooksPixels, TransparencyIsLaidOnWhite) {
  // Black at alpha 128 lets 127 parts of 255 of the white through, hence 127. drop_alpha keeps the
  // colours untouched, so the clear pixel stays black there.
  Image image{3, 1, 4, {0, 0, 0, 0, 0, 0, 0, 128, 10, 20, 30, 255}};
  Image rgb = lay_on_white(image);
  EXPECT_EQ(rgb.channels, 3u);
  EXPECT_EQ(rgb.pixels, (std::vector<std::uint8_t>{255, 255, 255, 127, 127, 127, 10, 20, 30}));
  EXPECT_EQ(drop_alpha(image).pixels, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 10, 20, 30}));
}

TEST(LooksPixels, ShrinkingByAreaAveragesThePixelsUnderEach) {
  Image image{4, 2, 3, {}};
  for (std::uint8_t v : {0, 100, 200, 40, 0, 100, 200, 40}) image.pixels.insert(image.pixels.end(), {v, v, v});
  Image half = shrink_by_area(image, 2, 1);
  EXPECT_EQ(half.pixels, (std::vector<std::uint8_t>{50, 50, 50, 120, 120, 120}));
  // Three pixels into two means 1.5 under each: (0 + 90 / 2) / 1.5 = 30 and (90 / 2 + 180) / 1.5 =
  // 150.
  Image third = shrink_by_area(Image{3, 1, 3, {0, 0, 0, 90, 90, 90, 180, 180, 180}}, 2, 1);
  EXPECT_EQ(third.pixels, (std::vector<std::uint8_t>{30, 30, 30, 150, 150, 150}));
}

TEST(LooksPixels, CapturedPixelsBecomeRedGreenBlue) {
  // Four bytes make one pixel and the fourth is dropped. The ninth byte begins a pixel that is not
  // complete, so it gives no output.
  EXPECT_EQ(bgra_to_rgb(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9)), std::string("\x03\x02\x01\x07\x06\x05"));
}

}  // namespace
}  // namespace dovrik::computer::looks
