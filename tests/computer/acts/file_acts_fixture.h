#pragma once
// A home folder with granted folders and the Computer that the file acts work on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "computer/acts/answers.h"
#include "computer/computer.h"
#include "support/temp_home.h"

namespace dovrik::computer::acts {

class FileActsTest : public ::testing::Test {
 protected:
  FileActsTest() : computer(home.settings_file(), Config{}, home.platform, clock) {
    for (const char* name : {"Docs", "Backup"}) {
      std::filesystem::create_directories(at(name));
      folders.push_back(at(name).string());
    }
  }

  std::filesystem::path at(const std::string& relative) const { return home.path() / relative; }
  std::string read(const std::string& relative) const { return home.read(relative); }

  // The refusal's sentence and reason as the act runner would answer it.
  static Json refusal_of(const std::expected<Json, StatusText>& result) {
    EXPECT_FALSE(result.has_value());
    return result ? Json() : refusal_answer(result.error());
  }

  testing::TempHome home;
  base::FakeClock clock;
  Computer computer;
  std::vector<std::string> folders;
};

}  // namespace dovrik::computer::acts
