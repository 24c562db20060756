// The real program started with a display: its main window is a web view that draws the start page.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/host/text_recognition.h"
#include "support/facility.h"
#include "support/program_process.h"
#include "support/screen_picture.h"
#include "support/temp_home.h"
#include "support/x_display.h"
#include "test_paths.h"

namespace dovrik {
namespace {

using testing::ProgramProcess;

// The words of the middle of the main window, which opens at the screen's top-left with no window manager to
// place it; read at twice the size, as the page's small grey words are. Their grey on the light page is made
// black on white first: tesseract's layout analysis finds no text in the page as drawn once its logo and button
// are there too, so only a picture taken while those were still missing could be read.
std::string words_on_screen(const testing::ScreenPicture& picture, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t left = width / 4, top = height / 3, w = width / 2, h = height / 3;
  platform::Image image{w * 2, h * 2, 4, {}};
  image.pixels.reserve(std::size_t(w) * h * 16);
  for (std::uint32_t y = 0; y < h * 2; ++y)
    for (std::uint32_t x = 0; x < w * 2; ++x) {
      std::uint32_t p = picture.pixel(left + x / 2, top + y / 2);
      std::uint32_t grey = ((p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff)) / 3;
      std::uint8_t ink = grey < 224 ? 0 : 255;
      image.pixels.insert(image.pixels.end(), {ink, ink, ink, 255});
    }
  platform::host::TesseractRecognition recogniser({"en-US"});
  auto found = recogniser.recognise(image);
  std::string words;
  if (found)
    for (const auto& line : found->lines) words += line.text + "\n";
  return words;
}

TEST(DrawnProgram, ItsMainWindowShowsTheStartPageWhileTheSiteCannotBeReached) {
  testing::XDisplay display;
  if (display.name().empty()) SKIP_OR_FAIL_UNDER_CI("Xvfb could not be started");
  testing::TempHome home;
  // The program reaches no site from here, so the start page says so.
  ProgramProcess program(DOVRIK_BINARY, home.path(), {}, ProgramProcess::Errors::file,
                         {"DISPLAY=" + display.name(), "XDG_DATA_DIRS=" + (home.path() / ".xdg-data").string() +
                                                           ":/usr/local/share:/usr/share",
                          "LANGUAGE=en", "LANG=C.UTF-8"});
  std::string words;
  bool drawn = testing::eventually(
      [&] {
        auto picture = testing::take_screen_picture(display.name());
        if (!picture || picture->marked(0, 0, 1280, 860) < 1000) return false;
        words = words_on_screen(*picture, 1280, 860);
        if (words.find("Can't reach") == std::string::npos && words.find("Try again") == std::string::npos)
          return false;
        picture->save(home.path() / "screen.ppm");
        return true;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(drawn) << words << "\n" << program.error_output();
  EXPECT_TRUE(program.running()) << program.error_output();
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(std::chrono::seconds(10)), 0) << program.error_output();
}

}  // namespace
}  // namespace dovrik
