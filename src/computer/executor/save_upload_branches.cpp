// The two branches that move a whole file between the workspace and this computer.
#include <fmt/format.h>

#include "computer/acts/answers.h"
#include "computer/acts/upload.h"
#include "computer/executor/act_helpers.h"
#include "computer/executor/branches.h"
#include "computer/save/save_file.h"

namespace dovrik::computer::executor {
namespace {

inline constexpr std::chrono::seconds kSaveTimeout{120};
inline constexpr std::chrono::seconds kUploadTimeout{300};

std::string save_refusal_text(const base::HttpResponse& response) {
  ServerRefusal refusal = read_server_refusal(response);
  if (refusal.message) return "Nothing was saved: " + *refusal.message;
  return fmt::format("Nothing was saved: dovrik would not hand over the file ({}).", refusal.status);
}

// A 404 is tested before the message, so it yields the ended-turn text even when the server sent
// its own words. Otherwise the message wins, and a bare 503 ends in "(503)".
std::string upload_refusal_text(const base::HttpResponse& response) {
  ServerRefusal refusal = read_server_refusal(response);
  if (refusal.status == 404) return "Nothing was put in the workspace: the turn that asked for this has ended.";
  if (refusal.message) return "Nothing was put in the workspace: " + *refusal.message;
  return fmt::format("Nothing was put in the workspace: dovrik would not take the file ({}).", refusal.status);
}

}  // namespace

bool is_save_file_act(const ActCall& act) { return save::is_save_file_act(act); }

Json save_branch(ActInputs& in, const ActCall& act) {
  // The result has two layers: an empty outer one means the job gave no result, an inner error is
  // the refusal from the check itself. The check comes before the request, so a refused target
  // costs no download.
  auto plan = on_blocking_worker(in, [computer = in.computer, copy = act] { return save::save_file_act(*computer, copy); });
  if (!plan) return acts::refusal_answer(kActCouldNotRun);
  if (!*plan) return acts::refusal_answer(plan->error());

  ServerCall call;
  call.path = "/api/executor/file";
  call.query = {{"path", act_argument_trimmed(act, "from")}, {"reading", "true"}};
  call.version = in.version;
  call.workspace = save::act_text_argument(act, "workspace");
  call.timeout = kSaveTimeout;
  // One byte past the limit tells a file that is too large from one that just fits.
  call.body_cap = save::kLargestSavedFile + 1;
  auto response = send_call(in.client, in.access, call);
  // A failed call can still carry a success status, when the server agreed but the body broke off.
  // This test must precede the plain failure below, which would otherwise report the server as
  // unreachable.
  if (!response && is_success(response.error().status))
    return acts::refusal_answer("Nothing was saved: the file did not arrive whole.");
  if (!response) return acts::refusal_answer("Nothing was saved: dovrik could not be reached for the file.");
  if (!is_success(response->status)) return acts::refusal_answer(save_refusal_text(*response));
  // A body of exactly kLargestSavedFile bytes passes; one byte more, or a body cut at the cap, is
  // refused before anything is written.
  if (response->body_cut || response->body.size() > save::kLargestSavedFile)
    return acts::refusal_answer(fmt::format("Nothing was saved: {} is larger than the 100 MB dovrik saves on a computer.",
                                            (*plan)->target.filename().string()));

  // The plan and the body are moved into the job, so neither may be used after this point; the
  // refusal above that names the target has to come earlier. The facts gathered by the check
  // travel along to the store step.
  auto stored = on_blocking_worker(in, [computer = in.computer, plan = std::move(**plan), body = std::move(response->body)] {
    return save::store_saved_file(*computer, plan.target, plan.facts, body);
  });
  if (!stored) return acts::refusal_answer(kActCouldNotRun);
  if (!*stored) return acts::refusal_answer(stored->error());
  return std::move(**stored);
}

Json upload_branch(ActInputs& in, const ActCall& act) {
  // The file is read whole before the server is contacted, so a refused source sends nothing.
  auto source = on_blocking_worker(in, [computer = in.computer, copy = act] { return acts::read_upload(*computer, copy); });
  if (!source) return acts::refusal_answer(kActCouldNotRun);
  if (!*source) return acts::refusal_answer(source->error());

  ServerCall call;
  call.method = "POST";
  call.path = act_path(act_call_id(act), "/upload");
  // The nonce ties the upload to the turn that asked for it; a 404 in reply is reported as that
  // turn having ended.
  call.query = {{"nonce", act_nonce_text(act)}};
  call.version = in.version;
  call.timeout = kUploadTimeout;
  base::HttpRequest request = server_request(in.client, in.access, call);
  // The bytes are moved rather than copied, so a large file is not held twice; `source` stays in
  // use below for the final answer, but no longer for its bytes.
  request.body = std::move((*source)->bytes);
  request.content_type = "application/octet-stream";
  auto response = base::http_send(request);
  // Lets go of the file's bytes as soon as the send is over, before the reply is parsed.
  request.body.reset();
  // An error that carries a success status is let through on purpose: the server may already have
  // taken the file, so saying it could not be reached would mislead.
  if (!response && !is_success(response.error().status))
    return acts::refusal_answer("Nothing was put in the workspace: dovrik could not be reached with the file.");
  if (response && !is_success(response->status)) return acts::refusal_answer(upload_refusal_text(*response));
  // Stays empty in three cases: the call broke off after a success status, the body was cut, or it
  // is not strict JSON. Each leads to the advice to look in the workspace before trying again,
  // since a repeat could put the file there twice.
  std::optional<Json> reply;
  if (response && !response->body_cut)
    if (auto parsed = base::parse_json_strict(response->body)) reply = std::move(*parsed);
  if (!reply)
    return acts::refusal_answer("dovrik's answer could not be read \u2014 look in the workspace before trying again.");
  return acts::upload_done_answer(*in.computer, **source, *reply);
}

}  // namespace dovrik::computer::executor
