#pragma once
// A home folder with granted folders and the Computer that the file acts work on.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "computer/road/answers.h"
#include "computer/computer.h"
#include "computer/services.h"
#include "support/faulty_file_writes.h"
#include "support/temp_home.h"
#include "startup/services.h"

namespace dovrik::computer::member_files {

using namespace road;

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
  static Json refusal_of(const std::expected<Json, Refusal>& result) {
    EXPECT_FALSE(result.has_value());
    return result ? Json() : refusal_answer(result.error());
  }
  // The receipt of the answer, or of the refusal the act runner would make of it.
  static std::string receipt_of(const std::expected<Json, Refusal>& result) {
    return (result ? *result : refusal_answer(result.error()))["receipt"].get<std::string>();
  }

  // A Computer on the same home whose file writes fail where `faulty_writes` says.
  Computer& faulty() {
    if (!faulty_) {
      platform::Platform platform = home.platform;
      platform.writes = faulty_writes;
      faulty_ = std::make_unique<Computer>(home.settings_file(), Config{}, platform, clock);
    }
    return *faulty_;
  }

  testing::TempHome home;
  base::FakeClock clock;
  Computer computer;
  // For every Computer of this home: they share its data folder.
  Services services = startup::make_services(computer);
  std::vector<std::string> folders;
  std::shared_ptr<testing::FaultyFileWrites> faulty_writes = std::make_shared<testing::FaultyFileWrites>();

 private:
  std::unique_ptr<Computer> faulty_;
};

}  // namespace dovrik::computer::member_files
