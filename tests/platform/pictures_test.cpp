// The picture library as the looks use it: which files it decodes, upright and bounded.
#include <gtest/gtest.h>

#include "platform/host/pictures.h"
#include "support/picture_maker.h"
#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

// Each case goes through a file on disk, and whatever the source format, the result must have four
// channels and the sides of the upright picture.
TEST(HostPictures, DecodesTheKindsOfPicturesUprightAsRedGreenBlueAndAlpha) {
  testing::TempHome home;
  VipsPictures pictures;
  const Image source = testing::gradient_image(30, 20);
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t width, height;
  };
  // The turned JPEG is stored as 30 by 20 and expected as 20 by 30, so its orientation must be
  // applied while decoding. The last case holds JPEG bytes under a .png name, which shows that the
  // content decides the format and not the name.
  for (const Case& c : std::vector<Case>{{"a.png", testing::png_bytes(source), 30, 20},
                                         {"a.bmp", testing::bmp_bytes(source), 30, 20},
                                         {"a.tif", testing::tiff_bytes(source), 30, 20},
                                         {"turned.jpg", testing::jpeg_bytes(source, 6), 20, 30},
                                         {"jpeg-named.png", testing::jpeg_bytes(source), 30, 20}}) {
    auto image = pictures.decode(home.write(c.name, c.bytes));
    ASSERT_TRUE(image) << c.name << ": " << image.error();
    EXPECT_EQ(image->width, c.width) << c.name;
    EXPECT_EQ(image->height, c.height) << c.name;
    EXPECT_EQ(image->channels, 4u);
    // Four bytes a pixel with no padding between rows: 30 x 20 x 4 gives 2400 bytes.
    EXPECT_EQ(image->pixels.size(), std::size_t{c.width} * c.height * 4);
  }
}

TEST(HostPictures, RefusesWhatIsNoPictureAndPicturesTooLargeToHold) {
  testing::TempHome home;
  VipsPictures pictures;
  // Only the header has to claim this size. At four bytes a pixel it would need 40,000,000,000
  // bytes, so the refusal must come before the pixels are allocated.
  auto huge = pictures.decode(home.write("huge.png", testing::png_claiming(100'000, 100'000)));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "the picture is too large");
  // Text, and drawings the general-purpose loaders would read, are not pictures here.
  EXPECT_EQ(pictures.decode(home.write("notes.png", "just words")).error(), "not a picture");
  // This is well-formed SVG under a .png name, so it is refused for its kind and not because it is
  // damaged.
  EXPECT_EQ(pictures.decode(home.write("drawing.png", "<svg xmlns='http://www.w3.org/2000/svg' width='10' "
                                                      "height='10'><rect width='10' height='10'/></svg>"))
                .error(),
            "not a picture");
  EXPECT_FALSE(pictures.decode(home.path() / "missing.png"));
}

TEST(HostPictures, ResizesToExactSidesAndEncodesJpeg) {
  VipsPictures pictures;
  // Scaling 1000 by 1400/3000 gives 466.67, so 467 is not the exact ratio. The resize must give
  // both sides as asked and not work one out from the other.
  auto small = pictures.resize_linear(testing::gradient_image(3000, 1000, 4), 1400, 467);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->width, 1400u);
  EXPECT_EQ(small->height, 467u);
  EXPECT_EQ(small->channels, 4u);
  auto jpeg = pictures.encode_jpeg(testing::gradient_image(64, 48), 75);
  ASSERT_TRUE(jpeg);
  // Decoding from memory checks the encoder's output without a file between them.
  auto back = pictures.decode_bytes(*jpeg);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 64u);
}

}  // namespace
}  // namespace dovrik::platform::host
