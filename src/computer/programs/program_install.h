#pragma once
// ProgramInstall: the maker's installer fetched and inspected in the background, its signature checked on a
// thread of its own, put to the member in a sign-off document, and opened in front of them once signed off.
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "computer/road/act.h"
#include "computer/road/answers.h"
#include "computer/works/fetched_program.h"
#include "computer/programs/program_sources.h"
#include "computer/programs/signoff_docs.h"

namespace dovrik::base {
class Runtime;
}
namespace dovrik::computer {
class Computer;
}
namespace dovrik::computer::works {
class Works;
}

namespace dovrik::computer::signoffs {
class UsedSignoffIds;
}

namespace dovrik::computer::programs {

using base::Json;

// The largest download: 30 GiB.
inline constexpr std::uint64_t kLargestDownload = 32'212'254'720ull;
inline constexpr std::chrono::seconds kFetchWait{90};
inline constexpr std::chrono::seconds kCheckWait{30};

using CheckOutcome = std::variant<ProgramFacts, road::Refusal>;

struct DownloadOptions {
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds idle{90'000};   // the longest wait for the next piece
  std::filesystem::path trusted;            // certificates a server must lead to; empty: the system's
};

// What installs keep between the sendings of their acts: the works of the fetches, the checks' outcomes and
// the checks still running. Each list has its own lock, held for one short look.
class ProgramInstalls : public std::enable_shared_from_this<ProgramInstalls> {
 public:
  ProgramInstalls(std::shared_ptr<Computer> computer, std::shared_ptr<works::Works> works, DownloadOptions options = {});

  Computer& computer() const { return *computer_; }
  works::Works& works() const { return *works_; }

  // The id of the work that serves the source: a running or finished one, else a fetch started now.
  std::string start_program_fetch(const ProgramSource& source);
  std::optional<CheckOutcome> checked_program(const std::string& key) const;
  // Starts the check of the key unless one runs already.
  void start_check(const FetchedProgram& fetched, const std::string& name, const std::string& key, const std::string& work);
  // Drops the work and every check of it.
  void forget_program_work(const std::string& work);
  // Waits, in real time, at most `limit` for the fetches and checks that run now to end; false when some run on.
  bool await_idle(std::chrono::milliseconds limit) const;

 private:
  void fetch_program(const std::string& id, const ProgramSource& source);
  void check_thread(const FetchedProgram& fetched, const std::string& name, const std::string& key, const std::string& work);

  std::shared_ptr<Computer> computer_;
  std::shared_ptr<works::Works> works_;
  DownloadOptions options_;
  mutable std::mutex checked_mutex_;
  std::vector<std::pair<std::string, CheckOutcome>> checked_;
  std::atomic<int> threads_{0};  // fetches and checks running now
  std::mutex running_mutex_;
  std::vector<std::string> running_;
};

// The facts of a fetched installer for the member, or the refusal of its check.
CheckOutcome check_program(const Computer& computer, const FetchedProgram& fetched, const std::string& name);

// Blocking: the signature tested once more, then the installer opened in front of the member.
Json open_installer(ProgramInstalls& installs, const std::string& work, const ProgramFacts& facts,
                    const FetchedProgram& fetched);

// The act's body; `open` runs the opening on a blocking worker and gives none when it could not run.
Json install_program(ProgramInstalls& installs, signoffs::UsedSignoffIds& used, const road::Act& act,
                     const std::function<std::optional<Json>(std::function<Json()>)>& on_worker);

}  // namespace dovrik::computer::programs
