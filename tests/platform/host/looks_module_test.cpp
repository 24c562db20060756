// The program's stand-ins for the looks' services load the module built beside it and answer through it.
#include <gtest/gtest.h>

#include "platform/host/looks_module.h"
#include "support/picture_maker.h"

namespace dovrik::platform::host {
namespace {

TEST(LooksModule, TheStandInsAnswerThroughTheModule) {
  auto pictures = pictures_on_first_use();
  auto decoded = pictures->decode_bytes(testing::png_bytes(testing::plain_image(30, 20, {10, 200, 30})));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 30u);
  EXPECT_EQ(decoded->height, 20u);
  auto jpeg = pictures->encode_jpeg(testing::plain_image(8, 8, {255, 255, 255}), 75);
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_TRUE(jpeg->starts_with("\xFF\xD8"));

  EXPECT_FALSE(pdf_pages_on_first_use()->open("/nonexistent/report.pdf").has_value());
  EXPECT_GT(text_recognition_on_first_use()->max_image_dimension(), 1u);
}

}  // namespace
}  // namespace dovrik::platform::host
