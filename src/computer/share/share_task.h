#pragma once
// The share task: every second it sweeps old hand-offs and reports, keeps workspaces.json current while the
// member is paired, and uploads each waiting hand-off into the workspace's "Downloads/uploads", leaving a report
// in `out` for it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "computer/computer.h"
#include "computer/server/requests.h"
#include "computer/share/share_folder.h"

namespace dovrik::computer::share {

inline constexpr std::chrono::seconds kSharePassWait{1};
inline constexpr std::chrono::seconds kShareBackOff{30};
inline constexpr std::chrono::seconds kHandOffAge{86400};
inline constexpr std::chrono::seconds kReportAge{600};
inline constexpr std::uint64_t kLargestShared = 104'857'600;
inline constexpr int kNamesTried = 50;
inline constexpr std::chrono::seconds kUploadTimeout{300};
// The task's client waits this long for the workspace list, so that a silent server never stalls it.
inline constexpr std::chrono::seconds kShareClientTimeout{60};
inline constexpr std::string_view kUploadsFolder = "Downloads/uploads";

// The report of one hand-off, compact JSON in `out`: {ok, said}, {ok, why: "signed_out"} or
// {ok, workspace, added, refused}.
using ShareReport = base::Json;
ShareReport signed_out_report();

// The name tried at the n-th attempt: "report.pdf", then "report 2.pdf", "report 3.pdf", ...
std::string numbered_name(std::string_view name, int n);

// The finished hand-off folders of `in` (no dotted names, no links), oldest first, equal times by path.
std::vector<std::filesystem::path> list_hand_offs(platform::FileWrites& writes, const std::filesystem::path& in);

// Removes entries of `in` older than 86400 s and of `out` older than 600 s; failures are passed over.
void sweep_share_folders(platform::FileWrites& writes, const std::filesystem::path& share_folder,
                         std::chrono::system_clock::time_point now);

// Writes the report as out/{id}.json and removes the hand-off; failures are passed over.
void finish_hand_off(platform::FileWrites& writes, const std::filesystem::path& share_folder,
                     const std::filesystem::path& hand_off, const ShareReport& report);

// Uploads one hand-off whole; none when it must be tried again later (no answer, 429 or 5xx).
std::optional<ShareReport> upload_shared_item(platform::FileWrites& writes, const std::filesystem::path& hand_off,
                                              const std::filesystem::path& share_folder,
                                              const server::Client& client, const Pairing& pairing,
                                              std::string_view version);

class ShareTask {
 public:
  ShareTask(std::string version, std::shared_ptr<ShareFolder> share, std::shared_ptr<Computer> computer,
            std::stop_token stop = {});
  // One pass: the sweep, then, unless a back-off lies ahead, the workspace list and the waiting hand-offs.
  void pass();
  std::optional<base::Clock::TimePoint> back_off() const { return back_off_; }

 private:
  std::string version_;
  std::shared_ptr<ShareFolder> share_;
  std::shared_ptr<Computer> computer_;
  std::stop_token stop_;
  server::Client client_;
  std::optional<base::Clock::TimePoint> back_off_;
};

// Passes a second apart until `stop`.
void run_share_task(std::string version, std::shared_ptr<ShareFolder> share, std::shared_ptr<Computer> computer,
                    std::stop_token stop);

}  // namespace dovrik::computer::share
