#include "platform/host/running_apps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace dovrik::platform::host {
namespace {

std::string read_small(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void add_name(RunningApp& app, std::string name) {
  if (name.empty() || name == app.name) return;
  if (std::find(app.names.begin(), app.names.end(), name) == app.names.end()) app.names.push_back(std::move(name));
}

}  // namespace

std::vector<RunningApp> ProcRunningApps::list() const {
  std::vector<RunningApp> apps;
  std::error_code ec;
  uid_t me = ::getuid();
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string dir = it->path().filename().string();
    std::uint32_t pid = 0;
    auto [ptr, err] = std::from_chars(dir.data(), dir.data() + dir.size(), pid);
    if (err != std::errc() || ptr != dir.data() + dir.size()) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != me) continue;
    std::error_code link_ec;
    auto exe = std::filesystem::read_symlink(it->path() / "exe", link_ec);
    if (link_ec) continue;  // a kernel thread or a process that just ended
    RunningApp app;
    app.pid = pid;
    app.name = read_small(it->path() / "comm");
    while (!app.name.empty() && (app.name.back() == '\n' || app.name.back() == '\0')) app.name.pop_back();
    std::string exe_name = exe.filename().string();
    // A replaced program shows as "name (deleted)".
    if (exe_name.ends_with(" (deleted)")) exe_name.resize(exe_name.size() - 10);
    if (app.name.empty()) app.name = exe_name;
    add_name(app, exe_name);
    std::string cmdline = read_small(it->path() / "cmdline");
    std::string first = cmdline.substr(0, cmdline.find('\0'));
    add_name(app, std::filesystem::path(first).filename().string());
    apps.push_back(std::move(app));
  }
  std::sort(apps.begin(), apps.end(), [](const RunningApp& a, const RunningApp& b) { return a.pid < b.pid; });
  return apps;
}

}  // namespace dovrik::platform::host
