/*
 * Checks how recognised pieces of text are put together into rows, and what the word reader
 * answers when it cannot read. The layout cases pass hand-made Json pieces straight to
 * lay_out_words, so neither a picture nor a recogniser takes part. The refusal test opens one
 * computer without a recogniser and then a second one with real services, and compares the
 * refusals themselves.
 */
#include <gtest/gtest.h>

#include "computer/computer.h"
#include "computer/looks/picture_words.h"
#include "computer/looks/roads.h"
#include "platform/host/pictures.h"
#include "platform/host/text_recognition.h"
#include "support/temp_home.h"

namespace dovrik::computer::looks {
namespace {

// Boxes are fractions of the picture with y growing upwards: a piece at y 0.8 is read before one
// at 0.2. The default direction (1, 0) is level text read left to right; (0, 1) is text running up
// the picture.
Json piece(std::string t, double x, double y, double w, double h, double dx = 1, double dy = 0) {
  return {{"t", std::move(t)}, {"x", x}, {"y", y}, {"w", w}, {"h", h}, {"dx", dx}, {"dy", dy}};
}

TEST(LooksWords, RowsAreFormedTopToBottomAndReadAlongTheText) {
  struct Case {
    const char* what;
    Json pieces;
    std::vector<std::string> rows;
  };
  // With heights of 0.10 the limit is 0.05. Centres 0.55 and 0.51 are 0.04 apart and share a row;
  // a third at 0.47 is near the second but 0.08 from the first, so it starts a new row. The limit
  // case uses 0.5 and 0.25, which a double holds exactly, so the distance is exactly half the
  // height and no rounding can tip it.
  const std::vector<Case> cases = {
      {"two columns side by side make one row, the left first",
       Json::array({piece("right", 0.6, 0.8, 0.3, 0.05), piece("left", 0.1, 0.8, 0.3, 0.05)}),
       {"left  right"}},
      {"lines are read from the top down",
       Json::array({piece("Total", 0.1, 0.2, 0.3, 0.05), piece("Invoice", 0.1, 0.8, 0.3, 0.05)}),
       {"Invoice", "Total"}},
      {"centres nearer than half the smaller height share a row",
       Json::array({piece("a", 0.1, 0.50, 0.1, 0.10), piece("b", 0.3, 0.46, 0.1, 0.10)}),
       {"a  b"}},
      {"at exactly half they are two rows",
       Json::array({piece("a", 0.1, 0.5, 0.1, 0.5), piece("b", 0.3, 0.25, 0.1, 0.5)}),
       {"a", "b"}},
      {"each piece is tested against the row's first piece",
       Json::array({piece("one", 0.0, 0.50, 0.1, 0.10), piece("two", 0.2, 0.46, 0.1, 0.10),
                    piece("three", 0.4, 0.42, 0.1, 0.10)}),
       {"one  two", "three"}},
      {"blank pieces are dropped, and so are pieces without text",
       Json::array({piece("   ", 0.1, 0.5, 0.1, 0.1), Json{{"x", 0.1}}, piece(" kept ", 0.1, 0.1, 0.1, 0.1)}),
       {"kept"}},
      {"text turned a quarter forms its rows across its own direction and is read along it",
       Json::array({piece("b", 0.5, 0.6, 0.05, 0.2, 0, 1), piece("a", 0.5, 0.2, 0.05, 0.2, 0, 1),
                    piece("c", 0.1, 0.2, 0.05, 0.2, 0, 1)}),
       {"c", "a  b"}},
      {"nothing", Json::array(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lay_out_words(c.pieces), c.rows) << c.what;
}

TEST(LooksWords, AFolderIsNoPictureAndRecordingsAreNotHeard) {
  testing::TempHome home;
  base::FakeClock clock;
  auto computer = open_computer(home.platform, clock);
  // No recogniser here.
  EXPECT_EQ(read_picture_words(*computer, own_file(*computer, home.write("a.png", "x"))).error(), not_reached());
  home.platform.pictures = std::make_shared<platform::host::VipsPictures>();
  home.platform.text_recognition =
      std::make_shared<platform::host::TesseractRecognition>(std::vector<std::string>{"en-US", "ko-KR"});
  computer = open_computer(home.platform, clock);
  // The folder carries a picture's ending, so the ending alone would let it through; the refusal
  // has to come from what the item is.
  std::filesystem::create_directories(home.path() / "Docs" / "shots.png");
  auto read = read_picture_words(*computer, own_file(*computer, home.path() / "Docs" / "shots.png"));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "shots.png is a folder, not a picture.");
  EXPECT_EQ(recording_not_heard("/x/talk.m4a"),
            road::Refusal("no_means", "Nothing was read: on a Windows computer the words of a recording are not "
                                          "heard yet (talk.m4a)."));
}

}  // namespace
}  // namespace dovrik::computer::looks
