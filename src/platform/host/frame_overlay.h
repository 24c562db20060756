#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/app_windows.h"
#include "platform/frame_overlay.h"
#include "platform/host/modules.h"
#include "platform/host/pill_picture.h"

namespace dovrik::platform::host {

// Override-redirect ARGB windows on the X display `display`, stacked just above the app's window: the line
// lets every click through, the pill takes the member's clicks. Its thread is "dovrik-frame".
class XcbFrameOverlay final : public FrameOverlay {
 public:
  XcbFrameOverlay(std::string display, std::shared_ptr<const AppWindows> windows);
  ~XcbFrameOverlay() override;

  bool start(Hooks hooks) override;
  void wake() override;
  void close_all() override;
  std::uint64_t paints() const override { return paints_.load(); }
  std::uint64_t drawings() const override { return drawings_.load(); }

  struct State;

 private:
  std::string display_;
  std::shared_ptr<const AppWindows> windows_;
  std::shared_ptr<State> state_;
  std::atomic<bool> started_{false};
  // Runs for the whole life of the overlay, which ends it.
  std::thread thread_;
  std::atomic<std::uint64_t> paints_{0};
  std::atomic<std::uint64_t> drawings_{0};
};

}  // namespace dovrik::platform::host
