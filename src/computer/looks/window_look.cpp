/*
 * Takes a picture of an app's window. The app's name is resolved to a process, its window is
 * captured as raw pixels, and those are reordered, shrunk to fit and encoded as a JPEG.
 * look_at_window can also be called directly with a process already known.
 */
#include <fmt/format.h>

#include "base/encoding.h"
#include "base/text.h"
#include "base/try.h"
#include "computer/road/app_guards.h"
#include "computer/computer.h"
#include "computer/looks/roads.h"
#include "platform/pictures.h"
#include "platform/window_pictures.h"

namespace dovrik::computer::looks {
namespace {

struct WindowPicture {
  std::string jpeg;
  std::string title;
};

// The main window of the process as a JPEG whose longer side is at most `side`, and its title.
std::expected<WindowPicture, Refusal> picture_window(const Computer& computer, std::uint32_t pid, std::uint32_t side) {
  // Process 0 is answered here and never reaches the capture.
  if (pid == 0) return std::unexpected(Refusal("it has no window open"));
  const auto& windows = computer.platform().window_pictures;
  const auto& pictures = computer.platform().pictures;
  // Both services are used without a check, so look_at_window must have made sure of them first.
  DOVRIK_TRY(captured, windows->capture(pid));
  if (captured->width == 0 || captured->height == 0) return std::unexpected(Refusal("its window is not on screen"));
  std::string rgb = bgra_to_rgb(captured->bgra);
  const std::size_t wanted = static_cast<std::size_t>(captured->width) * captured->height * 3;
  // A capture of 100 by 50 needs 15000 bytes of RGB. With fewer, the copy below would run past the
  // end; bytes beyond that number are left out.
  if (rgb.size() < wanted) return std::unexpected(Refusal("its picture could not be made"));
  platform::Image image{captured->width, captured->height, 3,
                        std::vector<std::uint8_t>(rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(wanted))};
  PixelSize fitted = fit_in_square({image.width, image.height}, side);
  if (fitted != PixelSize{image.width, image.height}) image = shrink_by_area(image, fitted.width, fitted.height);
  DOVRIK_TRY(jpeg, pictures->encode_jpeg(image, 75));
  return WindowPicture{std::move(*jpeg), std::move(captured->title)};
}

}  // namespace

LookOutcome see_app(Computer& computer, std::string_view app) {
  DOVRIK_TRY(found, road::resolve_named_app(computer, app));
  road::AppTarget target = road::app_target(*found, app);
  return look_at_window(computer, target.name, target.pid);
}

LookOutcome look_at_window(const Computer& computer, std::string_view name, std::uint32_t pid) {
  if (!computer.platform().window_pictures || !computer.platform().pictures) return std::unexpected(not_reached());
  auto picture = picture_window(computer, pid, kLookSide);
  // The reasons from picture_window are fragments completed here, as in "Nothing was seen: Notes —
  // it has no window open."
  if (!picture)
    return std::unexpected(Refusal(fmt::format("Nothing was seen: {} \u2014 {}.", name, picture.error().sentence)));
  std::string_view title = base::trim_white_space(picture->title);
  // A title of nothing but white space counts as none, which avoids a label with empty quotes.
  std::string label = title.empty() ? fmt::format("{}'s window", name)
                                    : fmt::format("{}'s window \u201c{}\u201d", name, title);
  Json answer = road::done_answer(fmt::format("Looked at {}.", label), road::act_record("looked", name, false));
  answer["image"] = base::base64_encode(picture->jpeg);
  return answer;
}

}  // namespace dovrik::computer::looks
