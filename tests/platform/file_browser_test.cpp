// Showing an item: the file manager's call on a private session bus, else the folder through the opener.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/host/file_browser.h"
#include "support/facility.h"
#include "support/session_bus.h"
#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

TEST(HostFileBrowser, AsksTheFileManagerOnTheSessionBus) {
  testing::SessionBus bus;
  if (bus.address().empty()) SKIP_OR_FAIL_UNDER_CI("no dbus-daemon on this machine");
  testing::FakeFileManager manager(bus.address());
  ASSERT_TRUE(manager.serving());
  testing::TempHome home;
  fs::path item = home.write("Docs/a b.txt", "x");

  // The opener does not exist, so a success can only have come over the bus.
  HostFileBrowser browser(bus.address(), (home.path() / "no-opener").string());
  ASSERT_TRUE(browser.show_item(item));
  // The path travels as a file URI, its space written as %20 and its slashes kept.
  EXPECT_EQ(manager.shown(), std::vector<std::string>{"file://" + home.path().string() + "/Docs/a%20b.txt"});
  ASSERT_TRUE(browser.open_folder(item.parent_path()));
  EXPECT_EQ(manager.folders(), std::vector<std::string>{"file://" + home.path().string() + "/Docs"});
  // Still one: opening a folder is a call of its own and is not also counted as showing an item.
  EXPECT_EQ(manager.shown().size(), 1u);
}

TEST(HostFileBrowser, WithoutAFileManagerOpensTheFolderOrSaysWhyNot) {
  testing::SessionBus bus;
  if (bus.address().empty()) SKIP_OR_FAIL_UNDER_CI("no dbus-daemon on this machine");
  testing::TempHome home;
  fs::path item = home.write("Docs/a.txt", "x");
  fs::path opened = home.path() / "opened";
  // The script writes to a ".part" file and then renames it, so the loops below, which wait for
  // the final name, cannot read a half-written result.
  fs::path opener = home.write("opener", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + opened.string() + ".part\" && mv \"" +
                                             opened.string() + ".part\" \"" + opened.string() + "\"\n");
  ::chmod(opener.c_str(), 0755);

  HostFileBrowser with_opener(bus.address(), opener.string());
  ASSERT_TRUE(with_opener.show_item(item));
  // The opener may still be running when the call returns, so this waits up to 500 times 10 ms,
  // five seconds in all.
  for (int i = 0; i < 500 && !fs::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_file(opened), (home.path() / "Docs").string());
  // Without this the next wait would end at once on the first call's result.
  fs::remove(opened);
  ASSERT_TRUE(with_opener.open_folder(home.path() / "Docs"));
  for (int i = 0; i < 500 && !fs::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_file(opened), (home.path() / "Docs").string());

  // Neither way is left: no socket stands at the bus address and the opener does not exist.
  HostFileBrowser neither("unix:path=" + (home.path() / "no-bus").string(), (home.path() / "no-opener").string());
  auto refused = neither.show_item(item);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNoFileBrowser);
  EXPECT_EQ(neither.open_folder(home.path()).error(), kNoFileBrowser);
}

TEST(HostFileBrowser, TheSessionBusInTheRuntimeFolderIsNamedInAddressForm) {
  testing::TempHome home;
  // The name holds a space, a colon, a comma and a two-byte letter, which all have to be escaped
  // in an address.
  const fs::path runtime = home.path() / "run x:1,é";
  fs::create_directories(runtime);
  const fs::path socket_path = runtime / "bus";
  // A real socket is bound at the path, but nothing listens on it: the test is about the address
  // alone.
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because the copy brings no ending zero; the last one comes from the zeroed
  // structure.
  ASSERT_LT(socket_path.native().size(), sizeof(address.sun_path));
  std::copy(socket_path.native().begin(), socket_path.native().end(), address.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  const char* saved_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* saved_runtime = std::getenv("XDG_RUNTIME_DIR");
  // The texts are copied because a pointer from getenv may no longer hold after the environment is
  // changed.
  const std::string bus_text = saved_bus != nullptr ? saved_bus : "", runtime_text = saved_runtime != nullptr ? saved_runtime : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  auto named = session_bus_address();
  // The environment belongs to the whole test process, so it is put back before the check. A
  // variable that was unset before stays unset and is not set to an empty text.
  if (saved_bus != nullptr) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_text.c_str(), 1);
  if (saved_runtime != nullptr) ::setenv("XDG_RUNTIME_DIR", runtime_text.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
  ::close(listener);

  // The separators of an address (",", ":", "=", ";"), spaces and bytes beyond ASCII are escaped.
  EXPECT_EQ(named, "unix:path=" + home.path().string() + "/run%20x%3A1%2C%C3%A9/bus");
}

}  // namespace
}  // namespace dovrik::platform::host
