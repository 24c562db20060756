/*
 * Runs the program's start inside the test process, on services built from a temporary home, a
 * fake clock and fake dialogs. The Started tests prepare those parts, call start() and then look
 * at the app and its main window; changes to the platform or the tray come before start(), which
 * builds the services from them. Each such run is stopped and must end with exit code 0. The
 * MainEntry tests call main_entry directly and judge it by its exit code, its log and what it
 * leaves behind.
 */
#include "startup/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>

#include "base/log.h"
#include "base/refusal.h"
#include "computer/computer.h"
#include "downloads/downloads.h"
#include "notify/notify.h"
#include "resident/resident.h"
#include "shell/host/local_socket.h"
#include "shell/plugins.h"
#include "shell/window.h"
#include "support/fake_dialogs.h"
#include "support/fake_looks.h"
#include "support/fake_window_host.h"
#include "support/own_threads.h"
#include "support/program_process.h"
#include "support/running_program.h"
#include "support/test_app.h"
#include "update/update.h"
#include "window/shape.h"

namespace dovrik::startup {
namespace {

// The order of the members matters: they are destroyed from last to first, so the window and the
// program go before the tray, dialogs, clock and home they were built on.
class Started : public ::testing::Test {
 protected:
  // The arguments begin with the program's name, as on a real command line. The build is checked
  // before the app is read, since a failed start has no app to point to.
  void start(std::vector<std::string> args = {"dovrik"}) {
    shell::Services services = testing::test_services(home, clock, dialogs);
    services.tray = tray;
    program.emplace(std::move(services), std::move(args));
    ASSERT_TRUE(program->built()) << program->build_error;
    app = &*program->app;
    main = app->window("main");
    ASSERT_TRUE(main);
  }
  void TearDown() override {
    // Empty when a test never started the program or has already stopped and reset it.
    if (program) {
      EXPECT_EQ(program->stop(), 0);
    }
  }

  testing::TempHome home;
  base::FakeClock clock;
  std::shared_ptr<testing::FakeDialogs> dialogs = std::make_shared<testing::FakeDialogs>();
  std::shared_ptr<testing::FakeTray> tray = std::make_shared<testing::FakeTray>();
  std::optional<testing::RunningProgram> program;
  const shell::App* app = nullptr;
  std::shared_ptr<shell::Window> main;
};

// The work folders of an earlier run that did not quit go at the start; this run's kept drawings go at its quit.
TEST_F(Started, TheWorkFoldersLeaveNothingPastTheRun) {
  auto drawing = std::make_shared<testing::FakeDocumentDrawing>();
  // Must come before start(), which hands the platform's parts to the program.
  home.platform.document_drawing = drawing;
  const std::filesystem::path left = home.write(
      ".run/com.dovrik.desktop/dovrik-see-1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633c/deck.pptx", "slides");
  start();
  // There is no polling here: the old folder has to be gone by the time the start returns.
  EXPECT_FALSE(std::filesystem::exists(left.parent_path()));
  std::filesystem::path kept;
  {
    auto& drawings = drawing->kept();
    // The kept folder is shared with the program and set under its lock. The block releases the
    // lock before the program is told to stop.
    std::lock_guard lock(drawings.mutex);
    auto made = home.platform.work_folders->make("dovrik-see-exports-");
    ASSERT_TRUE(made);
    kept = (*made)->path();
    // Ownership moves to the kept drawings, so the folder lives on after this block and only the
    // quit takes it away.
    drawings.folder = std::move(*made);
  }
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_EQ(program->stop(), 0);
  // The program was stopped by hand, so it is reset to keep TearDown from stopping it again.
  program.reset();
  EXPECT_FALSE(std::filesystem::exists(kept));
  // The place that holds the work folders stays; only the folders in it go.
  EXPECT_TRUE(std::filesystem::exists(home.work_place()));
}

TEST_F(Started, SetupSharesTheComputerAndTheStatesAndOpensTheMainWindow) {
  start();
  auto computer = app->state<computer::Computer>();
  ASSERT_TRUE(computer);
  EXPECT_TRUE(std::filesystem::exists(home.settings_file()));
  EXPECT_EQ(computer->config_snapshot().schema, 1u);
  EXPECT_TRUE(app->state<update::Pending>() && app->state<downloads::Saved>() && app->state<notify::Notify>() &&
              app->state<update::Checking>() && app->state<window::Shape>() && app->state<window::Pinned>());
  // A start at login gets this argument and so keeps its window hidden.
  EXPECT_EQ(app->state<shell::Autostart>()->args, std::vector<std::string>{"--hidden"});

  EXPECT_EQ(main->url(), shell::app_page("index.html"));
  // The order is fixed: the first script gives the page the app's address, the second refuses
  // things dragged onto it.
  ASSERT_EQ(main->init_scripts().size(), 2u);
  EXPECT_EQ(main->init_scripts()[0], "window.__DOVRIK_APP_URL__ = \"" DOVRIK_SITE_ADDRESS "/desktop\";");
  EXPECT_NE(main->init_scripts()[1].find("\"dragover\""), std::string::npos);
  EXPECT_NE(main->init_scripts()[1].find("dropEffect = \"none\""), std::string::npos);
  EXPECT_EQ(main->title(), "dovrik");
  EXPECT_EQ(main->inner_size(), (shell::Size{1280, 860}));
  EXPECT_EQ(main->min_inner_size(), (shell::Size{380, 480}));
  EXPECT_TRUE(main->is_visible());
  EXPECT_TRUE(main->is_focused());
  // A page may not open a window of its own, while a download is let through.
  EXPECT_FALSE(main->request_new_window("https://example.com/", base::Json::object()));
  EXPECT_TRUE(main->request_download({}));
}

TEST_F(Started, SetupRegistersTheResidentStateBeforeThePagesCall) {
  start();
  EXPECT_TRUE(app->state<resident::Resident>());
  auto status = app->commands().invoke("main", std::string(DOVRIK_SITE_ADDRESS) + "/desktop", "resident_status",
                                       base::Json::object());
  // The wait has a limit, because get() on an answer that never comes would block the whole test
  // run.
  ASSERT_EQ(status.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto answer = status.get();
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_TRUE(answer.value.contains("login")) << answer.value;
}

TEST_F(Started, SetupPutsTheTrayIconInPlace) {
  start();
  EXPECT_TRUE(tray->icon_shown());
}

TEST_F(Started, ADesktopWithoutATrayStillStartsWithTheMainWindow) {
  // The lack of a tray must not fail the build, which start() asserts along with the main window.
  // The window stays hidden even though there is no icon.
  tray->without_place();
  start({"dovrik", "--hidden"});
  EXPECT_FALSE(tray->icon_shown());
  EXPECT_FALSE(main->is_visible());
}

TEST_F(Started, AHiddenStartKeepsTheMainWindowInvisibleAndUnfocused) {
  start({"dovrik", "--hidden"});
  EXPECT_FALSE(main->is_visible());
  EXPECT_FALSE(main->is_focused());
}

TEST_F(Started, ASecondStartShowsTheMainWindowUnlessItSharesFiles) {
  start({"dovrik", "--hidden"});
  // Called directly, with the command line and working folder that a later start would hand over.
  // Sharing files is done without bringing up the window.
  on_second_instance(*app, {"dovrik", "--share", "/tmp/a.txt"}, "/");
  EXPECT_FALSE(main->is_visible());
  (void)main->minimize();
  // The window is hidden and has been minimized by now, so this start has to undo both and take
  // the focus too.
  on_second_instance(*app, {"dovrik"}, "/");
  EXPECT_TRUE(main->is_visible());
  EXPECT_FALSE(main->is_minimized());
  EXPECT_TRUE(main->is_focused());
}

TEST_F(Started, ADeepLinkOfALaterStartReachesEveryPage) {
  start({"dovrik", "--hidden"});
  std::vector<std::string> seen;
  // Stands in for a page and collects the links in the order in which they arrive, one string for
  // each event.
  app->add_page("main", [&](std::string_view event, const base::Json& payload) {
    if (event == "deep-link") seen.push_back(payload.get<std::string>());
  });
  on_second_instance(*app, {"dovrik", "dovrik://auth/session?browser=edge"}, "/");
  EXPECT_EQ(seen, std::vector<std::string>{"dovrik://auth/session?browser=edge"});
  EXPECT_TRUE(main->is_visible());

  (void)main->hide();
  // The app-wide event must be an array of strings only. One wrong element drops the whole event,
  // the good link included, and so does a bare string; neither shows the window.
  app->emit(shell::kDeepLinkEvent, base::Json::array({"dovrik://a", 3}));
  app->emit(shell::kDeepLinkEvent, "dovrik://b");
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_FALSE(main->is_visible());
  // Several links in one event reach the page as separate events, in their order.
  app->emit(shell::kDeepLinkEvent, base::Json::array({"dovrik://a", "dovrik://b"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"dovrik://auth/session?browser=edge", "dovrik://a", "dovrik://b"}));
}

// The log while it lives: the standard error stream goes to a pipe that the test reads.
class LogCapture {
 public:
  // If the pipe cannot be made, both ends stay -1 and standard error is left alone. Otherwise the
  // old stream is kept in a copy, so that it can be put back.
  LogCapture() {
    if (::pipe2(ends_, O_CLOEXEC) != 0) return;
    saved_ = ::dup(2);
    ::dup2(ends_[1], 2);
  }
  ~LogCapture() {
    // Standard error is restored before the pipe closes, so that later log lines do not go to a
    // pipe without a reader.
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
    for (int fd : ends_)
      if (fd >= 0) ::close(fd);
  }
  // What came so far, read until `text` is among it or a few seconds passed (the log has a writer of its own).
  std::string until(std::string_view text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[4096];
    // The search covers all the text so far, so a message split over two reads is still found.
    while (seen_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{ends_[0], POLLIN, 0};
      // This object holds the write end open, so a read on an empty pipe would block. Polling for
      // at most 100 ms at a time lets the deadline be checked again.
      if (::poll(&ready, 1, 100) != 1) continue;
      ssize_t n = ::read(ends_[0], buffer, sizeof buffer);
      if (n > 0) seen_.append(buffer, static_cast<std::size_t>(n));
    }
    return seen_;
  }

 private:
  int ends_[2] = {-1, -1};
  int saved_ = -1;
  std::string seen_;
};

// A start that cannot go on ends with exit code 101 and says why, and leaves nothing running: no thread of its
// own, and no socket that would take a later start's command line.
TEST(MainEntry, AStartThatCannotGoOnEndsWith101AndSaysWhy) {
  // One way to make a start fail: what to break in the services or the window host, and the exact
  // line that the log must then hold.
  struct Case {
    std::string name;
    std::function<void(shell::Services&, testing::FakeWindowHost&)> spoil;
    std::string said;
  };
  // The failures come at different steps: the thread for the start, the application context, the
  // building of the shell and the set-up with the main window.
  const std::vector<Case> cases = {
      {"no start-up thread",
       [](shell::Services& s, testing::FakeWindowHost&) {
         s.run_on_stack = [](std::size_t, std::function<void()>) -> std::expected<void, base::Refusal> {
           return std::unexpected(base::Refusal("Resource temporarily unavailable"));
         };
       },
       "[dovrik] unable to create thread with 8MiB stack: Resource temporarily unavailable\n"},
      {"no application context", [](shell::Services& s, testing::FakeWindowHost&) { s.platform.icon = nullptr; },
       "[dovrik] The generated application context failed during creation.\n"},
      {"a service of the shell missing",
       [](shell::Services& s, testing::FakeWindowHost&) { s.notifications = nullptr; },
       "[dovrik] error while building dovrik: the shell is missing a service of this machine\n"},
      {"no main window",
       [](shell::Services&, testing::FakeWindowHost& windows) { windows.fail_with("the display went away"); },
       "[dovrik] Failed to setup app: the display went away\n"},
  };
  // Otherwise the first case would start the writer's thread after the count and take it for one
  // left behind.
  base::log_line("test", "the log's writer runs before the threads are counted");
  for (const auto& c : cases) {
    testing::TempHome home;
    base::FakeClock clock;
    const std::size_t threads_before = testing::threads_of_this_process();
    shell::Services services = testing::test_services(home, clock, std::make_shared<testing::FakeDialogs>());
    auto windows = std::make_shared<testing::FakeWindowHost>();
    auto tray = std::make_shared<testing::FakeTray>();
    services.windows = windows;
    services.tray = tray;
    // A real socket in this case's own runtime folder, so that a claim left behind would be
    // noticed by the later start below.
    services.single_instance = std::make_shared<shell::host::LocalSocket>(*home.folders->runtime);
    // Comes after the services are filled in, or the assignments above could undo the damage.
    c.spoil(services, *windows);
    // A new capture for each case, so that a message from an earlier one cannot satisfy the
    // search.
    LogCapture log;
    int code = main_entry({"dovrik"}, [&] { return std::move(services); });
    EXPECT_EQ(code, 101) << c.name;
    EXPECT_NE(log.until(c.said).find(c.said), std::string::npos) << c.name;
    EXPECT_FALSE(tray->icon_shown()) << c.name;
    // Threads may take a moment to end, so the count is polled. Fewer than before is accepted too,
    // as only added threads matter.
    EXPECT_TRUE(testing::eventually([&] { return testing::threads_of_this_process() <= threads_before; }))
        << c.name << ": " << testing::threads_of_this_process() << " threads, " << threads_before << " before";
    // A later start is the first one, not handed to a copy that ended.
    shell::host::LocalSocket later(*home.folders->runtime);
    // True means that the claim was won. A socket still held by the failed start would have taken
    // this command line instead.
    EXPECT_EQ(later.claim({"dovrik"}, home.path()), true) << c.name;
  }
}

TEST(MainEntry, RemovePlacesEndsBeforeAnythingStarts) {
  // Set only if main_entry asks for the services, which shows whether the start got that far. The
  // argument must be acted on before then, even when --hidden stands in front of it.
  bool started = false;
  auto services = [&] {
    started = true;
    return shell::Services{};
  };
  EXPECT_EQ(main_entry({"dovrik", "--hidden", "--remove-places"}, services), 0);
  EXPECT_FALSE(started);
}

}  // namespace
}  // namespace dovrik::startup
