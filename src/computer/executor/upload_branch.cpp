// ComputerUploadFile: the file is read whole here and posted to the act's upload call.
#include <fmt/format.h>

#include "computer/acts/answers.h"
#include "computer/acts/upload.h"
#include "computer/executor/branches.h"

namespace dovrik::computer::executor {
namespace {

// One bound of 300 seconds, five minutes, covers the call that carries the whole file.
inline constexpr std::chrono::seconds kUploadTimeout{300};

// The server's message is a status text: it may carry its reason word.
acts::Refusal upload_refusal_text(const base::HttpResponse& response) {
  ServerRefusal refusal = read_server_refusal(response);
  // The ended turn is tested first, so a 404 gets this sentence even when the server sent a
  // message of its own.
  if (refusal.status == 404)
    return base::Refusal("Nothing was put in the workspace: the turn that asked for this has ended.");
  if (refusal.message) return acts::Refusal::from_status("Nothing was put in the workspace: " + *refusal.message);
  return base::Refusal(
      fmt::format("Nothing was put in the workspace: dovrik would not take the file ({}).", refusal.status));
}

}  // namespace

Json upload_branch(ActInputs& in, const ActCall& act, std::string from) {
  // The closure holds its own copies of the computer and the path. The result is two-layered: the
  // outer value says whether the worker ran it, the inner one whether the file could be read.
  auto source = on_blocking_worker(in, [computer = in.computer, from] { return acts::read_upload(*computer, from); });
  if (!source) return acts::refusal_answer(base::Refusal(kActCouldNotRun));
  if (!*source) return acts::refusal_answer(source->error());

  ServerCall call;
  call.method = "POST";
  call.path = act_path(act.call_id, "/upload");
  call.query = {{"nonce", act.nonce_text()}};
  call.version = in.version;
  call.timeout = kUploadTimeout;
  base::HttpRequest request = server_request(in.client, in.access, call);
  // The bytes are moved, not copied, so from here on the source passed to upload_done_answer no
  // longer holds them.
  request.body = std::move((*source)->bytes);
  request.content_type = "application/octet-stream";
  auto response = base::http_send(request);
  request.body.reset();
  // An error can still carry a success status. The file may then have arrived, so that case must
  // not say nothing was put in the workspace; it falls through to the unreadable answer below.
  if (!response && !is_success(response.error().status))
    return acts::refusal_answer(
        base::Refusal("Nothing was put in the workspace: dovrik could not be reached with the file."));
  if (response && !is_success(response->status)) return acts::refusal_answer(upload_refusal_text(*response));
  std::optional<Json> reply;
  // A body that was cut off is not parsed and leaves the reply empty, like one that is no JSON.
  if (response && !response->body_cut)
    if (auto parsed = base::parse_json_strict(response->body)) reply = std::move(*parsed);
  if (!reply)
    return acts::refusal_answer(
        base::Refusal("dovrik's answer could not be read \u2014 look in the workspace before trying again."));
  return acts::upload_done_answer(*in.computer, **source, *reply);
}

}  // namespace dovrik::computer::executor
