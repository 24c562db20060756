/*
 * Assembles the program, starts its parts and ends them. main_entry joins the builder, the
 * caller's services and the context into an app, installs the access check and runs the loop; the
 * builder's setup step starts the computer side before it builds the main window. Parts find each
 * other by type through app.manage and app.state, so a state must be managed before the step that
 * looks it up. While the loop runs, on_second_instance and on_deep_link bring later starts and
 * links to this copy, and on_run_event does the exit work.
 */
#include "startup/startup.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/log.h"
#include "base/refusal.h"
#include "base/tidy_line.h"
#include "base/try.h"
#include "computer/code/coding.h"
#include "computer/code/coding_stop.h"
#include "computer/computer.h"
#include "computer/executor/poll_loop.h"
#include "computer/executor/stop_hook.h"
#include "computer/finder/finder.h"
#include "computer/programs/program_install.h"
#include "computer/frame/frame_thread.h"
#include "computer/looks/pdf_looks.h"
#include "computer/share/share.h"
#include "computer/works/works.h"
#include "context/app_context.h"
#include "context/site.h"
#include "downloads/downloads.h"
#include "links/links.h"
#include "notify/click_slot.h"
#include "notify/notify.h"
#include "platform/document_drawing.h"
#include "platform/office_apps.h"
#include "platform/work_folders.h"
#include "platform/program_entry.h"
#include "resident/resident.h"
#include "shell/command_channel.h"
#include "shell/plugins.h"
#include "startup/command_table.h"
#include "startup/services.h"
#include "update/update.h"
#include "computer/set_up/plugin_follow.h"
#include "window/shape.h"

namespace dovrik::startup {
namespace {

// Files dragged from the file manager never replace the page, unless the page handles the drag itself.
constexpr const char* kFileDropRefusal = R"js((function () {
  function refuseFiles(event) {
    if (event.defaultPrevented) return;
    var transfer = event.dataTransfer;
    if (!transfer || !transfer.types) return;
    if (Array.prototype.indexOf.call(transfer.types, "Files") < 0) return;
    event.preventDefault();
    if (event.type === "dragover") transfer.dropEffect = "none";
  }
  window.addEventListener("dragover", refuseFiles);
  window.addEventListener("drop", refuseFiles);
})();)js";

// Only logs the message; the caller itself has to return the exit code.
void stop_with(const std::string& message) { base::log_line("dovrik", message); }

// The one line of a start: the version, the pairing's server or none, and the data folder.
std::string start_line(std::string_view version, const computer::Config& settings,
                       const std::filesystem::path& data_folder) {
  std::string paired = settings.pairing
                           ? "paired with the dovrik server at " + base::tidy_line(settings.pairing->api, 200)
                           : std::string("not paired");
  return fmt::format("dovrik {} started: {}; data folder {}.", version, paired,
                     base::tidy_line(data_folder.string(), 500));
}

}  // namespace

std::string app_url() { return context::web_interface_address(); }

shell::WindowSpec main_window_spec(bool hidden) {
  shell::WindowSpec plan;
  plan.label = "main";
  shell::open_through_start_page(plan, app_url());
  plan.title = "dovrik";
  plan.inner_size = {1280, 860};
  plan.min_inner_size = {380, 480};
  plan.on_new_window = links::open_link_outside;
  plan.on_download = downloads::on_download_done;
  // The script listens on window as the event bubbles up, so handlers on elements inside the page
  // run first, and a drag they accepted with preventDefault is left alone.
  plan.init_scripts.push_back(kFileDropRefusal);
  plan.visible = !hidden;
  return plan;
}

shell::Builder make_builder(computer::commands::CommandContext context) {
  shell::Builder builder;
  builder.plugin(shell::single_instance_plugin(on_second_instance))
      .plugin(shell::opener_plugin())
      .plugin(shell::deep_link_plugin())
      .plugin(shell::updater_plugin())
      .plugin(shell::dialog_plugin())
      .plugin(shell::autostart_plugin({"--hidden"}));
  builder.invoke_handler(invoke_dispatch(std::move(context)));
  // Each state is found again by its type. start_computer looks up the StopHook this way, so it
  // has to be managed before setup runs.
  builder.manage(std::make_shared<update::Pending>())
      .manage(std::make_shared<downloads::Saved>())
      .manage(std::make_shared<notify::Notify>())
      .manage(std::make_shared<update::Checking>())
      .manage(std::make_shared<window::Shape>(window::ShapeKind::full))
      .manage(std::make_shared<window::Pinned>())
      .manage(std::make_shared<notify::ClickSlot>())
      .manage(std::make_shared<computer::executor::StopHook>());
  builder.setup(setup);
  return builder;
}

int main_entry(const std::vector<std::string>& args, const std::function<shell::Services()>& services,
               const std::function<platform::Platform()>& removal) {
  // Found anywhere among the arguments, the switch ends the run before the builder or the services
  // exist, so no window opens; the exit code is 0 even without `removal`.
  if (std::find(args.begin(), args.end(), "--remove-places") != args.end()) {
    if (removal) computer::finder::remove_places(removal());
    return 0;
  }
  shell::Builder builder = make_builder();
  shell::Services made = services();
  std::optional<context::AppContext> context;
  // Leaves `context` empty when there is no icon or the context cannot be made; the check further
  // down reports both. It writes to locals of this function, so run_on_stack must not return
  // before it has finished.
  auto build_context = [&] {
    if (!made.platform.icon) return;
    if (auto built = context::app_context(*made.platform.icon)) context = std::move(*built);
  };
  // A default expected<void> counts as success, so the direct call passes the check below. Only
  // run_on_stack can put an error here; kContextStack is 8 * 1024 * 1024 bytes, the 8MiB of the
  // message.
  std::expected<void, base::Refusal> started;
  if (made.run_on_stack) started = made.run_on_stack(kContextStack, build_context);
  else build_context();
  if (!started) {
    stop_with("unable to create thread with 8MiB stack: " + started.error().sentence);
    return 101;
  }
  if (!context) {
    stop_with("The generated application context failed during creation.");
    return 101;
  }
  // The context and the services are moved into the app; from here on they are reached through it.
  auto app = builder.build(std::move(*context), std::move(made), args);
  if (!app) {
    stop_with("error while building dovrik: " + app.error().sentence);
    return 101;
  }
  // In place before the loop runs, so that no page can send a command ahead of the check.
  install_access_check(*app);
  auto code = app->run(on_run_event);
  if (!code) {
    stop_with("Failed to setup app: " + code.error().sentence);
    return 101;
  }
  // The loop's own exit code; the failures above all answer 101.
  return *code;
}

// Permission depends on the window, the page and the command together, while the second callback
// asks only whether the name exists, which keeps an unknown command apart from a forbidden one.
// Both hold a reference to the app's context, so the context must outlive the command channel.
void install_access_check(const shell::App& app) {
  const context::AppContext& tables = app.context();
  app.commands().set_access_check(
      [&tables](std::string_view window, std::string_view page, std::string_view command) {
        return tables.may_call(window, page, command);
      },
      [&tables](std::string_view command) { return tables.knows(command); });
}

// The order carries the dependencies: the computer comes first, then Finder, then the works with
// the coding and installs that use them, then the services made from all of these. Polling for
// acts waits until the services and the stop hook are ready.
void start_computer(const shell::App& app) {
  auto computer = open_computer(app.platform(), app.clock());
  app.manage(computer);
  computer::share::prepare_share_folder(app, computer);
  computer::finder::finder_start(app, computer);
  std::string version = app.context().version.text();
  base::log_line("dovrik", start_line(version, computer->config_snapshot(), computer->settings_file().parent_path()));
  // Power throttling is a Windows matter; nothing on this machine slows a process whose windows are hidden.
  auto works = std::make_shared<computer::works::Works>(app.clock());
  // The coding and the installs get the same Works, which the services also ask for recently done
  // works.
  auto coding = std::make_shared<computer::code::Coding>(computer, works);
  app.manage(works);
  auto installs = std::make_shared<computer::programs::ProgramInstalls>(computer, works);
  app.manage(installs);
  app.manage(coding);
  auto services = std::make_shared<computer::Services>(make_services(app, computer, works, coding, installs));
  app.manage(services);
  // The closure starts the frame thread on the registry that the paused gate uses, and does
  // nothing on a platform without a frame overlay.
  computer::executor::install_stop_hook(app, version, computer, [&app, registry = services->frame_registry] {
    if (const auto& overlay = app.platform().frame_overlay) computer::frame::start_frame_thread(*registry, *overlay);
  });
  // Passes a stop from the frame registry, with its nonce, to the managed hook. It is wired before
  // polling starts, so the first act can already be stopped this way.
  if (auto hook = app.state<computer::executor::StopHook>())
    services->frame_registry->set_stop_hook([hook](std::string nonce) { hook->call(std::move(nonce)); });
  // What a run that ended without quitting left in its work folders goes before any act starts.
  if (const auto& work = app.platform().work_folders) work->remove_leftovers();
  computer::executor::spawn_poll_acts(app.runtime(), computer, version, services);
  // Takes the lock held in the services, so that this task and whatever else uses the services'
  // plugin files share one lock.
  plugins::spawn_plugin_follow(app, services->plugin_files_lock);
}

// An extra that never holds up the start: without entry support, program lookup or a known path of
// its own executable it returns quietly, and a failure is only logged.
void lay_program_entry(const shell::App& app) {
  const auto& platform = app.platform();
  if (!platform.program_entry || !platform.programs) return;
  auto program = platform.programs->own_executable();
  if (!program) return;
  if (auto laid = platform.program_entry->lay_when_missing(*program); !laid)
    base::log_line("dovrik", "The program's desktop entry could not be laid: " + laid.error().sentence);
}

namespace {

// The member's office app takes automation on this member's own pipe from its next start.
void lay_office_bridge(const shell::App& app) {
  // No office support means nothing to set; a failure is logged and the start goes on.
  const auto& office = app.platform().office_apps;
  if (!office) return;
  if (auto laid = office->accept_automation(); !laid)
    base::log_line("dovrik", "LibreOffice was not set to take dovrik's automation: " + laid.error().sentence);
}

}  // namespace

// Only the main window and the tray can fail the start; the other steps give no error back or have
// it logged or ignored. Shared files from the arguments are handed off after start_computer, which
// prepares the share folder.
std::expected<void, base::Refusal> setup(const shell::App& app) {
  links::load_links(app);
  // The first poll goes out before what can wait for it.
  start_computer(app);
  lay_program_entry(app);
  lay_office_bridge(app);
  update::start_update_task(app);
  (void)computer::share::hand_off_shared_files(app, app.args());
  notify::install_notify_click(app);
  // One answer decides both whether the window is built visible and whether it asks for focus.
  bool hidden = resident::load_resident_notes(app);
  DOVRIK_TRY(main, app.build_window(main_window_spec(hidden)));
  if (!hidden) (void)(*main)->set_focus();
  // The handlers below outlive this call, and a strong pointer in them could keep the app alive
  // for good. After shutdown the lock gives nothing and the event is dropped.
  std::weak_ptr<shell::AppCore> weak = app.core();
  (*main)->on_event([weak](shell::Window& window, shell::WindowEvent event) {
    if (auto core = weak.lock()) resident::still_here_notice(shell::App(core), window, event);
  });
  if (auto tray = resident::start_resident(app); !tray) return tray;
  app.listen(std::string(shell::kDeepLinkEvent), [weak](const base::Json& urls) {
    if (auto core = weak.lock()) on_deep_link(shell::App(core), urls);
  });
  return {};
}

// Acts on the exit event alone. The update install comes last, after the overlays, the kept
// drawings and the coding sessions have been dealt with.
void on_run_event(const shell::App& app, shell::RunEvent event) {
  if (event != shell::RunEvent::exit) return;
  computer::frame::close_frame_overlays(app.platform().frame_overlay.get());
  if (const auto& drawing = app.platform().document_drawing) computer::looks::end_kept_drawings(*drawing);
  computer::code::stop_sessions_at_quit(app);
  update::install_at_quit(app);
}

// Runs in the copy that is already open, with the new start's arguments and working folder; the
// folder is passed on because relative file names belong to that start.
void on_second_instance(const shell::App& app, std::vector<std::string> args, std::filesystem::path working_folder) {
  if (auto links = app.state<shell::DeepLinks>()) links->handle_cli_args(app, args);
  // A second start without files to share just brings up the main window. setup ignores the same
  // answer, because it builds the window either way.
  if (!computer::share::hand_off_shared_files(app, args, working_folder)) resident::show_main_window(app);
}

void on_deep_link(const shell::App& app, const base::Json& urls) {
  // One entry that is not a string drops the whole list: ["dovrik:a", 5] takes no link. An empty
  // list passes but does nothing, so the window is not shown either.
  if (!urls.is_array() || !std::all_of(urls.begin(), urls.end(), [](const base::Json& u) { return u.is_string(); }))
    return;
  // Links are handled one by one in list order: two links give two "deep-link" events, each sent
  // after links::take_deep_link has had its link and the window has been asked to show.
  for (const auto& u : urls) {
    std::string url = u.get<std::string>();
    links::take_deep_link(app, url);
    resident::show_main_window(app);
    app.emit("deep-link", url);
  }
}

}  // namespace dovrik::startup
