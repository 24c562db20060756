/*
 * Finds the account's base folders from environment variables first, then from the password
 * database and the usual folders under home. The lookups chain: roaming_app_data() and
 * local_app_data() fall back on profile(), and runtime_folder() falls back on roaming_app_data().
 */
#include "platform/host/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace dovrik::platform::host {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // A relative or empty value counts as unset: HOME=work gives nothing, so profile() goes on to
  // the password entry.
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace

std::optional<std::filesystem::path> HostKnownFolders::profile() const {
  if (auto home = env_path("HOME")) return home;
  if (passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/')
    return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> HostKnownFolders::roaming_app_data() const {
  if (auto v = env_path("XDG_CONFIG_HOME")) return v;
  if (auto home = profile()) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> HostKnownFolders::local_app_data() const {
  if (auto v = env_path("XDG_DATA_HOME")) return v;
  if (auto home = profile()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> HostKnownFolders::runtime_folder() const {
  if (auto v = env_path("XDG_RUNTIME_DIR")) return v;
  auto data = roaming_app_data();
  if (!data) return std::nullopt;
  // With HOME=/home/a and neither XDG_RUNTIME_DIR nor XDG_CONFIG_HOME set, this is
  // /home/a/.config/com.dovrik.desktop/run.
  std::filesystem::path folder = *data / "com.dovrik.desktop" / "run";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  return folder;
}

}  // namespace dovrik::platform::host
