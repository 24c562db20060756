// ComputerSaveFile: the target is checked here, the bytes are fetched from the workspace, and they are
// written here whole.
#include "computer/save/rows.h"

#include <fmt/format.h>

#include "computer/road/gates.h"
#include "computer/save/save_file.h"
#include "computer/server/requests.h"

namespace dovrik::computer::save {
namespace {

using server::is_success;

inline constexpr std::chrono::seconds kSaveTimeout{120};

// The server's message is a status text: it may carry its reason word.
road::Refusal save_refusal_text(const base::HttpResponse& response) {
  return server::server_refusal(
      response, {.before = "Nothing was saved: ",
                 .otherwise = "Nothing was saved: dovrik would not hand over the file ({})."});
}

Json save_act(road::ActContext& c, std::string from, std::string to, std::string workspace) {
  const server::ServerLink& link = c.server();
  auto plan = c.blocking([&computer = c.computer, from, to] { return save::save_file_act(computer, from, to); });
  if (!plan) return road::could_not_run_answer();
  if (!*plan) return road::refusal_answer(plan->error());

  server::ServerCall call;
  call.path = "/api/executor/file";
  call.query = {{"path", from}, {"reading", "true"}};
  call.version = link.version;
  call.workspace = std::move(workspace);
  call.timeout = kSaveTimeout;
  // One byte past the limit tells a file that is too large from one that just fits.
  call.body_cap = save::kLargestSavedFile + 1;
  auto response = server::send_call(link.client, link.access, call);
  if (!response && is_success(response.error().status))
    return road::refusal_answer(base::Refusal("Nothing was saved: the file did not arrive whole."));
  if (!response)
    return road::refusal_answer(base::Refusal("Nothing was saved: dovrik could not be reached for the file."));
  if (!is_success(response->status)) return road::refusal_answer(save_refusal_text(*response));
  if (response->body_cut || response->body.size() > save::kLargestSavedFile)
    return road::refusal_answer(
        base::Refusal(fmt::format("Nothing was saved: {} is larger than the 100 MB dovrik saves on a computer.",
                                  (*plan)->target.path.filename().string())));

  auto stored = c.blocking([&computer = c.computer, plan = std::move(**plan), body = std::move(response->body)] {
    return save::store_saved_file(computer, plan, body);
  });
  if (!stored) return road::could_not_run_answer();
  if (!*stored) return road::refusal_answer(stored->error());
  return std::move(**stored);
}

}  // namespace

road::ActRows rows() {
  return {
      {.name = "ComputerSaveFile",
       .handler = road::runs(save_act, road::arg::Trimmed{"from"}, road::arg::Text{"to"}, road::arg::Text{"workspace"}),
       .runs_on = road::RunsOn::task,
       .off = road::OffAnswer::sentence_only}};
}

}  // namespace dovrik::computer::save
