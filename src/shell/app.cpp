/*
 * Keeps the application's shared parts in one core, to which the App handles point. Builder::build
 * fills the core and starts the plugins; run then does the setup step, works off posted jobs until
 * an exit is asked for, and shuts down. States, windows, listeners and the loop have a mutex each,
 * so other threads can post, emit or look things up while the loop runs. Event callbacks and jobs
 * are called with these locks released and may therefore call back into App.
 */
#include "shell/app.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "base/refusal.h"
#include "base/try.h"
#include "shell/command_channel.h"
#include "shell/dialogs.h"
#include "shell/quit_signals.h"
#include "shell/single_instance.h"
#include "shell/window.h"
#include "shell/window_host.h"

namespace dovrik::shell {

// The fields down to `setup` are filled in by Builder::build before a plugin sees the handle and
// are then read here without a lock. The groups that open with a mutex are, once plugins start,
// touched here only under it.
struct AppCore {
  Services services;
  context::AppContext context;
  std::vector<std::string> args;
  std::unique_ptr<base::Runtime> runtime;
  std::unique_ptr<CommandChannel> channel;
  SetupStep setup;

  std::mutex states_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  std::mutex windows_mutex;
  std::vector<std::shared_ptr<Window>> windows;

  struct Listener {
    ListenerId id;
    std::string event;
    std::function<void(const base::Json&)> handler;
  };
  struct Page {
    ListenerId id;
    std::string label;
    PageSink sink;
  };
  std::mutex listeners_mutex;
  std::vector<Listener> listeners;
  std::vector<Page> pages;
  // One counter serves listeners and pages, so an id belongs to a single entry across both lists.
  ListenerId next_listener = 1;

  std::mutex loop_mutex;
  std::condition_variable loop_cv;
  std::deque<std::function<void()>> jobs;
  bool exiting = false;
  bool ended_early = false;
  int exit_code = 0;

  std::once_flag shut_down;
};

std::shared_ptr<void> App::find_state(std::type_index type) const {
  std::lock_guard lock(core_->states_mutex);
  auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second;
}

bool App::put_state(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(core_->states_mutex);
  return core_->states.emplace(type, std::move(value)).second;
}

// The lock spans the label check, the opening and the listing, so two calls with the same label
// cannot both pass the check. The host's `open` therefore must not call window() or build_window()
// on this thread, which would lock the same mutex again.
std::expected<std::shared_ptr<Window>, base::Refusal> App::build_window(WindowSpec plan) const {
  std::lock_guard lock(core_->windows_mutex);
  for (const auto& w : core_->windows)
    if (w->label() == plan.label)
      return std::unexpected(base::Refusal(fmt::format("a window labelled `{}` already exists", plan.label)));
  DOVRIK_TRY_DO(core_->services.windows->open(plan));
  auto window = std::make_shared<Window>(std::move(plan), core_, core_->services.windows);
  core_->windows.push_back(window);
  return window;
}

std::shared_ptr<Window> App::window(std::string_view label) const {
  std::lock_guard lock(core_->windows_mutex);
  for (const auto& w : core_->windows)
    if (w->label() == label) return w;
  return nullptr;
}

// Copies the callbacks under the lock and calls them after its release, so a handler may itself
// listen, emit or remove a listener. A callback removed by another thread after the copy can still
// get this one event.
void App::emit(std::string_view event, const base::Json& payload) const {
  std::vector<std::function<void(const base::Json&)>> handlers;
  std::vector<PageSink> sinks;
  {
    std::lock_guard lock(core_->listeners_mutex);
    for (const auto& l : core_->listeners)
      if (l.event == event) handlers.push_back(l.handler);
    for (const auto& p : core_->pages) sinks.push_back(p.sink);
  }
  for (const auto& h : handlers) h(payload);
  for (const auto& s : sinks) s(event, payload);
}

void App::emit_to(std::string_view label, std::string_view event, const base::Json& payload) const {
  std::vector<PageSink> sinks;
  {
    std::lock_guard lock(core_->listeners_mutex);
    for (const auto& p : core_->pages)
      if (p.label == label) sinks.push_back(p.sink);
  }
  for (const auto& s : sinks) s(event, payload);
}

ListenerId App::listen(std::string event, std::function<void(const base::Json&)> handler) const {
  std::lock_guard lock(core_->listeners_mutex);
  ListenerId id = core_->next_listener++;
  core_->listeners.push_back({id, std::move(event), std::move(handler)});
  return id;
}

ListenerId App::add_page(std::string label, PageSink sink) const {
  std::lock_guard lock(core_->listeners_mutex);
  ListenerId id = core_->next_listener++;
  core_->pages.push_back({id, std::move(label), std::move(sink)});
  return id;
}

void App::remove_listener(ListenerId id) const {
  std::lock_guard lock(core_->listeners_mutex);
  std::erase_if(core_->listeners, [&](const auto& l) { return l.id == id; });
  std::erase_if(core_->pages, [&](const auto& p) { return p.id == id; });
}

CommandChannel& App::commands() const { return *core_->channel; }
Dialogs& App::dialogs() const { return *core_->services.dialogs; }
Tray& App::tray() const { return *core_->services.tray; }
Notifications& App::notifications() const { return *core_->services.notifications; }
LoginItem* App::login_item() const { return core_->services.login_item.get(); }
platform::UpdateInstaller* App::update_installer() const { return core_->services.update_installer.get(); }
base::Runtime& App::runtime() const { return *core_->runtime; }
base::Clock& App::clock() const { return *core_->services.clock; }
const platform::Platform& App::platform() const { return core_->services.platform; }
const context::AppContext& App::context() const { return core_->context; }
const std::vector<std::string>& App::args() const { return core_->args; }
std::shared_ptr<SingleInstance> App::single_instance_host() const { return core_->services.single_instance; }

void App::post(std::function<void()> job) const {
  {
    std::lock_guard lock(core_->loop_mutex);
    if (core_->exiting) return;
    core_->jobs.push_back(std::move(job));
  }
  core_->loop_cv.notify_all();
}

void App::exit(int code) const {
  {
    std::lock_guard lock(core_->loop_mutex);
    // The first exit decides the code: after exit(0), an exit(3) changes nothing and run answers
    // 0.
    if (core_->exiting) return;
    core_->exiting = true;
    core_->exit_code = code;
  }
  core_->loop_cv.notify_all();
}

// Wakes nobody, as no loop is waiting yet; run sees `ended_early` and returns the code at once.
void App::end_before_start(int code) const {
  std::lock_guard lock(core_->loop_mutex);
  core_->ended_early = true;
  core_->exiting = true;
  core_->exit_code = code;
}

std::expected<int, base::Refusal> App::run(const std::function<void(const App&, RunEvent)>& on_event) const {
  {
    std::lock_guard lock(core_->loop_mutex);
    if (core_->ended_early) return core_->exit_code;
  }
  // Jobs posted during setup wait in the queue until the loop starts; an exit asked for here ends
  // the loop before its first job.
  if (core_->setup) {
    if (auto done = core_->setup(*this); !done) {
      shutdown();
      return std::unexpected(done.error());
    }
  }
  if (core_->services.quit_signals) {
    // The core owns `quit_signals`, so a strong pointer in its callback could form a cycle that
    // keeps the core alive.
    std::weak_ptr<AppCore> weak = core_;
    core_->services.quit_signals->start([weak] {
      if (auto core = weak.lock()) App(core).exit(0);
    });
  }
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(core_->loop_mutex);
      core_->loop_cv.wait(lock, [&] { return core_->exiting || !core_->jobs.empty(); });
      // Exit is looked at before the queue, so jobs still waiting are not run.
      if (core_->exiting) break;
      job = std::move(core_->jobs.front());
      core_->jobs.pop_front();
    }
    job();
  }
  // The exit event comes before shutdown, while states and windows can still be found.
  if (on_event) on_event(*this, RunEvent::exit);
  shutdown();
  std::lock_guard lock(core_->loop_mutex);
  return core_->exit_code;
}

void App::shutdown() const {
  std::call_once(core_->shut_down, [&] {
    {
      std::lock_guard lock(core_->loop_mutex);
      core_->exiting = true;
      core_->jobs.clear();
    }
    auto& s = core_->services;
    if (s.quit_signals) s.quit_signals->stop();
    if (s.single_instance) s.single_instance->stop();
    if (s.dialogs) s.dialogs->close_all();
    // The runtime is told to shut down before handlers, windows and states are let go, since its
    // work may look them up through App.
    core_->runtime->shutdown();
    // Handlers hold copies of the handle; letting them go ends the cycle through the core.
    core_->channel->set_handler({});
    core_->channel->set_access_check({}, {});
    {
      std::lock_guard lock(core_->listeners_mutex);
      core_->listeners.clear();
      core_->pages.clear();
    }
    {
      std::lock_guard lock(core_->windows_mutex);
      core_->windows.clear();
    }
    // Held until the lambda ends: a state whose last owner is this map is destroyed under the
    // lock, so its destructor must not call state() or manage().
    std::lock_guard lock(core_->states_mutex);
    core_->states.clear();
  });
}

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(std::function<bool(const Invocation&)> handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

std::expected<App, base::Refusal> Builder::build(context::AppContext context, Services services,
                                                 std::vector<std::string> args) const {
  if (services.clock == nullptr || !services.dialogs || !services.windows || !services.tray ||
      !services.notifications || !services.platform.folders || !services.platform.protection)
    return std::unexpected(base::Refusal("the shell is missing a service of this machine"));
  auto core = std::make_shared<AppCore>();
  // Reads the clock and `give_back_memory` before the next line moves `services` away.
  core->runtime = std::make_unique<base::Runtime>(*services.clock, base::PoolSizes{.after_retire = services.give_back_memory});
  core->services = std::move(services);
  core->context = std::move(context);
  core->args = std::move(args);
  core->setup = setup_;
  core->channel = std::make_unique<CommandChannel>(core);
  core->channel->set_handler(handler_);
  core->services.windows->attach(core);
  // Registered before the plugins start so that their init can find them; for a type added twice
  // the first value stays.
  for (const auto& [type, value] : states_) core->states.emplace(type, value);
  App app(core);
  for (const auto& p : plugins_) {
    if (auto done = p.init(app); !done) {
      app.shutdown();
      return std::unexpected(base::Refusal(fmt::format("plugin {}: {}", p.name, done.error().sentence)));
    }
    // The lock ends with each pass, so init runs unlocked. If the second of three plugins calls
    // end_before_start(0), the third is not started, build still succeeds and run answers 0.
    std::lock_guard lock(core->loop_mutex);
    if (core->ended_early) break;
  }
  return app;
}

}  // namespace dovrik::shell
