/*
 * Draws an HTML or SVG file with a headless browser and answers with a JPEG of the screenshot. The
 * browser gets a fresh profile in a private work folder, whose preferences must be written before
 * it starts, since they are what blocks scripts. Two waits follow under one time limit, first for
 * the browser to end and then for the screenshot to stop growing. The screenshot is then decoded,
 * stripped of alpha, shrunk to fit and encoded.
 */
#include "computer/looks/web_page.h"

#include <chrono>

#include <fmt/format.h>

#include "base/encoding.h"
#include "computer/road/answers.h"
#include "computer/road/member_paths.h"
#include "computer/computer.h"
#include "computer/looks/roads.h"
#include "computer/looks/work_folder.h"
#include "platform/pictures.h"
#include "platform/web_page_drawing.h"

namespace dovrik::computer::looks {
namespace {

using namespace std::chrono_literals;

// Counted once from the start of the browser and shared by both waits: if it ends after 28 s, the
// screenshot has 2 s left.
constexpr auto kDrawingTime = 30s;
constexpr auto kAskEvery = 100ms;
constexpr auto kLookEvery = 300ms;

// A file that is not there yet counts as 0 bytes, which the wait below reads as not ready.
std::uintmax_t size_now(const std::filesystem::path& file) {
  std::error_code error;
  auto size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

}  // namespace

std::string page_address(std::string_view name) {
  return std::string(kPageOrigin) + "/" + base::percent_encode(name, "-._~");
}

// Only the fixed switches; the profile, the address and the screenshot path travel in PageToDraw.
std::vector<std::string> browser_arguments() {
  return {"--headless=new",
          "--disable-gpu",
          "--no-first-run",
          "--disable-extensions",
          "--hide-scrollbars",
          "--window-size=1400,1000",
          "--no-default-browser-check",
          "--disable-background-networking",
          "--disable-sync"};
}

LookOutcome look_at_web_page(Computer& computer, const LookedFile& file, std::string_view name) {
  const auto& browsers = computer.platform().web_page_drawing;
  const auto& pictures = computer.platform().pictures;
  std::optional<std::string> browser = browsers ? browsers->browser() : std::nullopt;
  // Both are needed, one to draw and one to decode the screenshot, so they are checked before any
  // folder is made or browser started.
  if (!browser || !pictures)
    return std::unexpected(road::Refusal(
        "no_means", fmt::format("Nothing was seen: Chromium, which draws {} on a PC, is not on this computer. Say you "
                                "have its words and not its picture.",
                                name)));

  auto folder = make_work_folder(computer);
  if (!folder) return std::unexpected(base::Refusal(fmt::format("Nothing was seen: {}", folder.error().message())));
  const std::filesystem::path profile = (*folder)->path() / "profile";
  const std::filesystem::path screenshot = (*folder)->path() / "page.png";
  const auto not_laid = [](std::error_code error) {
    return std::unexpected(base::Refusal(fmt::format("Nothing was seen: {}", error.message())));
  };
  // Chromium reads the settings of its first profile from "Default" inside the profile folder.
  auto settings = (*folder)->folder().make_folders("profile/Default");
  if (!settings) return not_laid(settings.error());
  auto preferences = (*settings)->create_new("Preferences", nullptr);
  if (!preferences) return not_laid(preferences.error());
  if (std::error_code error = (*preferences)->write(kNoScriptPreferences)) return not_laid(error);
  // Lets go of the file before the browser starts and opens the profile itself.
  preferences->reset();

  // The bytes come from the copy, while the type and the address come from the original path.
  platform::PageToDraw page{file.copy, road::file_kind(file.path.string()) == "svg" ? "image/svg+xml" : "text/html",
                            page_address(file.path.filename().string()), profile, screenshot};
  auto run = browsers->start(browser_arguments(), page);
  const auto not_drawn = [&](const std::string& why) {
    return std::unexpected(base::Refusal(fmt::format("Nothing was seen: {} could not be drawn ({}).", name, why)));
  };
  if (!run) return not_drawn(run.error().sentence);

  base::Clock& clock = computer.clock();
  const auto started = clock.now();
  const std::string too_long = fmt::format("Nothing was seen: {} took too long to draw.", name);
  for (;;) {
    std::optional<bool> ended = (*run)->ended();
    if (ended == true) {
      if (auto failed = (*run)->failure()) return not_drawn(*failed);
      break;
    }
    // No answer on whether the browser has ended is treated like running out of time: it is told
    // to end and the look is refused.
    if (!ended || clock.now() - started >= kDrawingTime) {
      (*run)->end();
      return std::unexpected(base::Refusal(too_long));
    }
    clock.sleep_for(kAskEvery);
  }
  // The screenshot is read once two looks a moment apart find it the same size.
  std::uintmax_t last = 0;
  for (;;) {
    const std::uintmax_t size = size_now(screenshot);
    // Sizes of 0, 40000, 90000, 90000 stop at the fourth look. Without the test for 0, a missing
    // file would match the starting value of `last` at once.
    if (size != 0 && size == last) break;
    last = size;
    if (clock.now() - started >= kDrawingTime) return std::unexpected(base::Refusal(too_long));
    clock.sleep_for(kLookEvery);
  }

  auto image = pictures->decode(screenshot);
  if (!image) return std::unexpected(base::Refusal(fmt::format("Nothing was seen: {} could not be drawn.", name)));
  PixelSize fitted = fit_in_square({image->width, image->height}, kLookSide);
  platform::Image rgb = drop_alpha(*image);
  // drop_alpha keeps width and height, so `fitted`, worked out from the decoded picture, still
  // applies.
  if (fitted != PixelSize{rgb.width, rgb.height}) rgb = shrink_by_area(rgb, fitted.width, fitted.height);
  auto jpeg = pictures->encode_jpeg(rgb, 75);
  if (!jpeg) return std::unexpected(base::Refusal(fmt::format("Nothing was seen: {}", jpeg.error().sentence)));
  return image_answer(
      computer, file.path, name, file.facts,
      fmt::format("Looked at {}, drawn by {} with no script running; the top of a long page is what shows.", name,
                  *browser),
      *jpeg);
}

}  // namespace dovrik::computer::looks
