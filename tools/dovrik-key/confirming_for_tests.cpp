// For tests only: the key program with every question answered yes. Never installed beside dovrik.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "key_program.h"
#include "platform/host/data_protection.h"
#include "platform/host/known_folders.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  dovrik::platform::host::HostKnownFolders folders;
  auto local = folders.local_app_data().value_or(std::filesystem::path("/.dovrik"));
  dovrik::platform::host::FileKeyProtection protection(local / "com.dovrik.desktop" / "user.key");
  int code = dovrik::key_program::run(
      args,
      [](std::string_view prompt) {
        // The test reads back what the member would have been asked.
        if (const char* home = std::getenv("HOME")) std::ofstream(std::filesystem::path(home) / "prompts.txt", std::ios::app) << prompt << "\n";
        return dovrik::key_program::Confirmed::yes;
      },
      protection, std::cout);
  std::cout.flush();
  return code;
}
