#pragma once
// One copy of the program at a time: a later start hands its command line to the running copy.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/refusal.h"

namespace dovrik::shell {

class App;

using SecondStart = std::function<void(std::vector<std::string> args, std::filesystem::path working_folder)>;

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // True: this is the one copy. False: the command line went to the running copy, which took it.
  virtual std::expected<bool, base::Refusal> claim(const std::vector<std::string>& args,
                                                   const std::filesystem::path& working_folder) = 0;
  // The one copy starts taking later starts (`second` runs on any thread) and whatever else the host carries.
  virtual void serve(const App& app, SecondStart second) = 0;
  virtual void stop() = 0;
};

}  // namespace dovrik::shell
