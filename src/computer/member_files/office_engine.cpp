// The office engine branch: the file is prepared here, read or changed by the server's engine, and the
// engine's answer is put in place here.
#include "computer/member_files/office_engine.h"

#include <fmt/format.h>

#include "computer/member_files/office_road.h"
#include "computer/road/gates.h"
#include "computer/server/requests.h"
#include "computer/services.h"

namespace dovrik::computer::member_files {

namespace {

using server::is_success;

inline constexpr std::chrono::seconds kOfficeTimeout{120};

// The server's message is a status text: it may carry its reason word.
road::Refusal office_refusal_text(const base::HttpResponse& response) {
  return server::server_refusal(
      response, {.ended = "Nothing was done: the turn that asked for this has ended.",
                 .otherwise = "Nothing was done: dovrik could not work on the file just now ({}).",
                 .passed_statuses = {413, 422}});
}

}  // namespace

Json office_engine_act(road::ActContext& c, bool is_edit) {
  const road::Act& act = c.act;
  const server::ServerLink& link = c.server();
  auto prepared = c.blocking([&computer = c.computer, &frames = *c.services.frame_registry, &act, is_edit] {
    return member_files::prepare_office_task(act, computer, frames, is_edit);
  });
  if (!prepared) return road::could_not_run_answer();
  if (!*prepared) return road::refusal_answer(prepared->error());
  // The claim, when the gate gave one, is let go however the branch ends.
  auto task = std::make_shared<member_files::PreparedOfficeTask>(std::move(**prepared));

  server::ServerCall call;
  call.method = "POST";
  call.path = server::act_path(act.call_id, "/office");
  call.query = {{"nonce", act.nonce_text()}};
  call.version = link.version;
  call.timeout = kOfficeTimeout;
  base::HttpRequest request = server::server_request(link.client, link.access, call);
  request.body = std::move(task->act.bytes);
  request.content_type = "application/octet-stream";
  auto response = base::http_send(request);
  request.body.reset();
  if (!response && is_success(response.error().status))
    return road::refusal_answer(base::Refusal("Nothing was done: dovrik's answer did not arrive whole."));
  if (!response)
    return road::refusal_answer(base::Refusal("Nothing was done: dovrik could not be reached with the file."));
  if (!is_success(response->status)) return road::refusal_answer(office_refusal_text(*response));
  if (response->body_cut)
    return road::refusal_answer(base::Refusal("Nothing was done: dovrik's answer did not arrive whole."));

  auto answered = c.blocking([&computer = c.computer, task, body = std::move(response->body)] {
    return member_files::answer_office_task(computer, task->act, body);
  });
  if (!answered) return road::could_not_run_answer();
  if (!*answered) return road::refusal_answer(answered->error());
  return std::move(**answered);
}

}  // namespace dovrik::computer::member_files
