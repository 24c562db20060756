// ComputerSaveFile: the target is checked here, the bytes are fetched from the workspace, and they are
// written here whole.
#include <fmt/format.h>

#include "computer/acts/answers.h"
#include "computer/executor/branches.h"
#include "computer/save/save_file.h"

namespace dovrik::computer::executor {
namespace {

inline constexpr std::chrono::seconds kSaveTimeout{120};

// The server's message is a status text: it may carry its reason word.
acts::Refusal save_refusal_text(const base::HttpResponse& response) {
  ServerRefusal refusal = read_server_refusal(response);
  if (refusal.message) return acts::Refusal::from_status("Nothing was saved: " + *refusal.message);
  return base::Refusal(fmt::format("Nothing was saved: dovrik would not hand over the file ({}).", refusal.status));
}

}  // namespace

Json save_branch(ActInputs& in, const ActCall&, std::string from, std::string to, std::string workspace) {
  auto plan = on_blocking_worker(in, [computer = in.computer, from, to] { return save::save_file_act(*computer, from, to); });
  if (!plan) return acts::refusal_answer(base::Refusal(kActCouldNotRun));
  if (!*plan) return acts::refusal_answer(plan->error());

  ServerCall call;
  call.path = "/api/executor/file";
  call.query = {{"path", from}, {"reading", "true"}};
  call.version = in.version;
  call.workspace = std::move(workspace);
  call.timeout = kSaveTimeout;
  // One byte past the limit tells a file that is too large from one that just fits.
  call.body_cap = save::kLargestSavedFile + 1;
  auto response = send_call(in.client, in.access, call);
  if (!response && is_success(response.error().status))
    return acts::refusal_answer(base::Refusal("Nothing was saved: the file did not arrive whole."));
  if (!response)
    return acts::refusal_answer(base::Refusal("Nothing was saved: dovrik could not be reached for the file."));
  if (!is_success(response->status)) return acts::refusal_answer(save_refusal_text(*response));
  if (response->body_cut || response->body.size() > save::kLargestSavedFile)
    return acts::refusal_answer(
        base::Refusal(fmt::format("Nothing was saved: {} is larger than the 100 MB dovrik saves on a computer.",
                                  (*plan)->target.filename().string())));

  auto stored = on_blocking_worker(in, [computer = in.computer, plan = std::move(**plan), body = std::move(response->body)] {
    return save::store_saved_file(*computer, plan.target, plan.facts, body);
  });
  if (!stored) return acts::refusal_answer(base::Refusal(kActCouldNotRun));
  if (!*stored) return acts::refusal_answer(stored->error());
  return std::move(**stored);
}

}  // namespace dovrik::computer::executor
