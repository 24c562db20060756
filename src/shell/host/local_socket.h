#pragma once
// The program's local socket, mode 0600 in the user's runtime folder. A later start hands its command line
// over it; a client that stays connected is the page of the `main` window: it invokes commands and receives
// that window's events, one JSON object per line.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/refusal.h"
#include "platform/host/unique_fd.h"
#include "shell/app.h"
#include "shell/single_instance.h"

namespace dovrik::shell::host {

class LocalSocket final : public SingleInstance {
 public:
  // Pages that may be connected at once; one more connection is kept for a later start's hand-over.
  static constexpr std::size_t kConnectionCap = 32;
  // Requests of one connection that may wait for their answers; beyond it the connection is not read.
  static constexpr std::size_t kQueuedCap = 16;
  // A connection that sends nothing and waits for nothing this long is closed.
  static constexpr std::chrono::seconds kIdleLimit{60};

  // `serves_pages` false: the windows are drawn and hold the pages; the socket takes only later starts.
  explicit LocalSocket(std::filesystem::path folder, bool serves_pages = true);
  ~LocalSocket() override;

  std::expected<bool, base::Refusal> claim(const std::vector<std::string>& args,
                                           const std::filesystem::path& working_folder) override;
  void serve(const App& app, SecondStart second) override;
  void stop() override;

  std::filesystem::path socket_path() const { return folder_ / "com.dovrik.desktop.sock"; }

 private:
  struct Connection;
  struct Waker;
  struct Ticket;

  std::expected<bool, base::Refusal> hand_over(const std::vector<std::string>& args,
                                               const std::filesystem::path& working_folder);
  void io_loop(std::stop_token stop);
  void watch_loop(std::stop_token stop);
  void accept_one();
  bool read_from(const std::shared_ptr<Connection>& c);
  bool take_lines(const std::shared_ptr<Connection>& c);
  bool handle_line(const std::shared_ptr<Connection>& c, std::string_view line);
  void close_connection(const std::shared_ptr<Connection>& c);
  void close_idle();
  void publish_deadline();

  std::filesystem::path folder_;
  bool serves_pages_;
  platform::host::UniqueFd lock_fd_;
  platform::host::UniqueFd listen_fd_;
  std::shared_ptr<Waker> waker_;
  base::Clock* clock_ = nullptr;
  std::weak_ptr<AppCore> app_;
  SecondStart second_;
  std::vector<std::shared_ptr<Connection>> connections_;  // the I/O thread's own
  // The earliest moment a connection falls idle, for the watch thread that waits on the clock.
  std::atomic<base::Clock::TimePoint> deadline_{base::Clock::TimePoint::max()};
  std::atomic<bool> deadline_changed_{false};
  std::atomic<bool> deadline_passed_{false};
  std::jthread io_;
  std::jthread watch_;
  std::once_flag stopped_;
};

}  // namespace dovrik::shell::host
