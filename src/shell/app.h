#pragma once
// The application handle of the desktop shell: managed state found by type, windows by label, events to the
// pages, the command channel, dialogs, the async runtime, and the event loop of the main thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/refusal.h"
#include "base/runtime.h"
#include "context/app_context.h"
#include "platform/platform.h"
#include "platform/update_installer.h"

namespace dovrik::shell {

class CommandChannel;
class Dialogs;
class Notifications;
class LoginItem;
class Tray;
class WindowHost;
class SingleInstance;
class QuitSignals;
class Window;
struct WindowSpec;
struct AppCore;
struct Invocation;

// What the shell needs of the machine: main builds the host services, a test builds fakes.
struct Services {
  base::Clock* clock = nullptr;  // outlives the application
  platform::Platform platform;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<WindowHost> windows;
  std::shared_ptr<Tray> tray;
  std::shared_ptr<Notifications> notifications;
  std::shared_ptr<LoginItem> login_item;            // none: start at login is not on this computer
  std::shared_ptr<platform::UpdateInstaller> update_installer;  // none: no update is installed here
  std::shared_ptr<SingleInstance> single_instance;  // none: every start runs
  std::shared_ptr<QuitSignals> quit_signals;        // none: only App::exit ends the loop
  // Runs a body on a thread with a stack of the given size and waits for it; none: on the caller's thread.
  std::function<std::expected<void, base::Refusal>(std::size_t, std::function<void()>)> run_on_stack;
  // Gives the system back the memory freed since; run as idle worker threads end. None: nothing is given back.
  std::function<void()> give_back_memory;
};

enum class RunEvent { exit };

using PageSink = std::function<void(std::string_view event, const base::Json& payload)>;
using ListenerId = std::uint64_t;

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Managed state: one value per type, registered once; none when the type is not registered.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(find_state(typeid(T)));
  }
  // False (and nothing changes) when a value of that type is registered already.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return put_state(typeid(T), std::move(value));
  }

  std::expected<std::shared_ptr<Window>, base::Refusal> build_window(WindowSpec plan) const;
  std::shared_ptr<Window> window(std::string_view label) const;

  // To every listener of the program and every page of every window. Never fails here.
  void emit(std::string_view event, const base::Json& payload) const;
  // To the pages of one window.
  void emit_to(std::string_view label, std::string_view event, const base::Json& payload) const;
  ListenerId listen(std::string event, std::function<void(const base::Json&)> handler) const;
  // A page of the window `label`: it receives the events emitted to that window.
  ListenerId add_page(std::string label, PageSink sink) const;
  void remove_listener(ListenerId id) const;

  CommandChannel& commands() const;
  Dialogs& dialogs() const;
  Tray& tray() const;
  Notifications& notifications() const;
  // None when this computer has no start at login.
  LoginItem* login_item() const;
  // None when updates are not installed on this computer.
  platform::UpdateInstaller* update_installer() const;
  base::Runtime& runtime() const;
  base::Clock& clock() const;
  const platform::Platform& platform() const;
  const context::AppContext& context() const;
  // The command line as the process received it, the program path first.
  const std::vector<std::string>& args() const;
  std::shared_ptr<SingleInstance> single_instance_host() const;

  // Runs `job` on the event loop's thread.
  void post(std::function<void()> job) const;
  // Ends the event loop; the exit steps follow on the loop's thread.
  void exit(int code) const;
  // Before the loop runs: the process ends with `code` without setup, loop or exit steps.
  void end_before_start(int code) const;

  // The main thread's part: setup, then the loop until exit, then the exit event, then shutdown.
  // Answers the exit code, or the setup step's error.
  std::expected<int, base::Refusal> run(const std::function<void(const App&, RunEvent)>& on_event) const;
  // Stops the host parts and the runtime and lets go of windows, listeners and states.
  void shutdown() const;

  const std::shared_ptr<AppCore>& core() const { return core_; }

 private:
  std::shared_ptr<void> find_state(std::type_index type) const;
  bool put_state(std::type_index type, std::shared_ptr<void> value) const;

  std::shared_ptr<AppCore> core_;
};

struct Plugin {
  std::string name;
  std::function<std::expected<void, base::Refusal>(const App&)> init;
};

using SetupStep = std::function<std::expected<void, base::Refusal>(const App&)>;

class Builder {
 public:
  Builder& plugin(Plugin plugin);
  Builder& invoke_handler(std::function<bool(const Invocation&)> handler);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states_.emplace_back(typeid(T), std::move(value));
    return *this;
  }
  Builder& setup(SetupStep step);

  // Makes the application; the plugins start in the order they were added.
  std::expected<App, base::Refusal> build(context::AppContext context, Services services,
                                          std::vector<std::string> args) const;

 private:
  std::vector<Plugin> plugins_;
  std::function<bool(const Invocation&)> handler_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
  SetupStep setup_;
};

}  // namespace dovrik::shell
