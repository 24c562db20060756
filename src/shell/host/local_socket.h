#pragma once
// The program's local socket, mode 0600 in the user's runtime folder. A later start hands its command line
// over it; a client that stays connected is the page of the `main` window: it invokes commands and receives
// that window's events, one JSON object per line.
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/single_instance.h"

namespace dovrik::shell::host {

class LocalSocket final : public SingleInstance {
 public:
  explicit LocalSocket(std::filesystem::path folder);
  ~LocalSocket() override;

  std::expected<bool, std::string> claim(const std::vector<std::string>& args,
                                         const std::filesystem::path& working_folder) override;
  void serve(const App& app, SecondStart second) override;
  void stop() override;

  std::filesystem::path socket_path() const { return folder_ / "com.dovrik.desktop.sock"; }

 private:
  struct Connection;

  std::expected<bool, std::string> hand_over(const std::vector<std::string>& args,
                                             const std::filesystem::path& working_folder);
  void io_loop(std::stop_token stop);
  void accept_one();
  bool read_from(const std::shared_ptr<Connection>& c);
  void handle_line(const std::shared_ptr<Connection>& c, std::string_view line);
  void close_connection(const std::shared_ptr<Connection>& c);

  std::filesystem::path folder_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::weak_ptr<AppCore> app_;
  SecondStart second_;
  std::vector<std::shared_ptr<Connection>> connections_;  // the I/O thread's own
  std::jthread io_;
  std::once_flag stopped_;
};

}  // namespace dovrik::shell::host
