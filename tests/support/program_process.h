#pragma once
// The real program in a process of its own, under a temporary home with XDG folders inside it.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dovrik::testing {

class ProgramProcess {
 public:
  // Starts `binary` with `args` (the program path is added first); HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
  // XDG_RUNTIME_DIR, XDG_DATA_DIRS (.xdg-data) and XDG_CONFIG_DIRS (.xdg-config) point into `home`, no display is
  // set, it has no controlling terminal, standard input is /dev/null and standard error goes to a file.
  // Where its standard error goes: a file (error_output), or a pipe that nobody reads until unread_errors().
  enum class Errors { file, unread_pipe };
  // `environment` ("NAME=value") is given last and takes the place of any setting of the same name (a display).
  ProgramProcess(const std::filesystem::path& binary, const std::filesystem::path& home,
                 const std::vector<std::string>& args, Errors errors = Errors::file,
                 const std::vector<std::string>& environment = {});
  ~ProgramProcess();  // kills the process if it still runs

  bool running();
  pid_t pid() const { return pid_; }
  void signal(int sig);
  // The exit code once it ended within `limit`; none when it still runs (or did not exit normally: -1).
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(5));
  std::string error_output() const;
  // What the unread pipe holds now, read without waiting.
  std::string unread_errors();

  static std::filesystem::path runtime_folder(const std::filesystem::path& home) { return home / ".run"; }
  static std::filesystem::path socket(const std::filesystem::path& home) {
    return runtime_folder(home) / "com.dovrik.desktop.sock";
  }
  static std::filesystem::path settings(const std::filesystem::path& home) {
    return home / ".config" / "com.dovrik.desktop" / "computer.json";
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
  std::filesystem::path stderr_file_;
  int unread_ = -1;  // the pipe's end to read
};

// A process that the system lists under `name` and that does nothing until it is dropped: a copy of sleep laid
// under that name in `home`'s bin folder. Returns once the process runs under its name.
std::unique_ptr<ProgramProcess> process_named(const std::filesystem::path& home, const std::string& name);

// Waits in real time, at most `limit`, until `ready()` holds.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace dovrik::testing
