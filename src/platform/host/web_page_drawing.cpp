#include "platform/host/web_page_drawing.h"

#include <unistd.h>

#include "platform/host/watched_child.h"

namespace dovrik::platform::host {
namespace {

std::optional<std::filesystem::path> chromium() {
  if (auto found = find_on_path("chromium")) return found;
  return find_on_path("chromium-browser");
}

class ChromiumRun final : public BrowserRun {
 public:
  explicit ChromiumRun(std::unique_ptr<WatchedChild> child) : child_(std::move(child)) {}
  std::optional<bool> ended() override { return child_->ended(); }
  void end() override { child_->end(); }

 private:
  std::unique_ptr<WatchedChild> child_;
};

}  // namespace

std::optional<std::string> ChromiumPageDrawing::browser() const {
  if (!chromium()) return std::nullopt;
  return "Chromium";
}

std::expected<std::unique_ptr<BrowserRun>, std::string> ChromiumPageDrawing::start(
    const std::vector<std::string>& arguments) {
  auto program = chromium();
  if (!program) return std::unexpected(std::string("Chromium is not on this computer"));
  ProgramRun run;
  run.program = *program;
  // The browser refuses to run for the superuser inside its own sandbox; the page it draws runs no script and
  // reaches no network.
  if (::geteuid() == 0) run.arguments.push_back("--no-sandbox");
  run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
  auto child = WatchedChild::start(run);
  if (!child) return std::unexpected(child.error());
  return std::make_unique<ChromiumRun>(std::move(*child));
}

}  // namespace dovrik::platform::host
