// ComputerUploadFile: the file is read whole here and posted to the act's upload call.
#include "computer/member_files/upload_act.h"

#include <fmt/format.h>

#include "computer/member_files/upload.h"
#include "computer/road/gates.h"
#include "computer/server/requests.h"

namespace dovrik::computer::member_files {
namespace {

using server::is_success;

// Five minutes, as the body may be as large as kLargestUpload.
inline constexpr std::chrono::seconds kUploadTimeout{300};

// The server's message is a status text: it may carry its reason word.
road::Refusal upload_refusal_text(const base::HttpResponse& response) {
  return server::server_refusal(
      response, {.before = "Nothing was put in the workspace: ",
                 .ended = "Nothing was put in the workspace: the turn that asked for this has ended.",
                 .otherwise = "Nothing was put in the workspace: dovrik would not take the file ({})."});
}

}  // namespace

Json upload_act(ActContext& c, std::string from) {
  const Act& act = c.act;
  const server::ServerLink& link = c.server();
  // Two layers come back: the outer is empty when the worker gave no result, the inner holds
  // read_upload's refusal. They are checked in that order, since the inner one exists only if the
  // outer does.
  auto source = c.blocking([&computer = c.computer, from] { return member_files::read_upload(computer, from); });
  if (!source) return road::could_not_run_answer();
  if (!*source) return road::refusal_answer(source->error());

  server::ServerCall call;
  call.method = "POST";
  call.path = server::act_path(act.call_id, "/upload");
  call.query = {{"nonce", act.nonce_text()}};
  call.version = link.version;
  call.timeout = kUploadTimeout;
  base::HttpRequest request = server::server_request(link.client, link.access, call);
  // Moved, not copied, as it may be 100 MB. The source's bytes must not be used after this; the
  // final answer needs only its path, name and facts.
  request.body = std::move((*source)->bytes);
  request.content_type = "application/octet-stream";
  auto response = base::http_send(request);
  // Frees the file's bytes as soon as the call is over, before the reply is parsed.
  request.body.reset();
  // An error that still carries a success status is let through: the server may have taken the
  // file, so saying that nothing was put there could be false.
  if (!response && !is_success(response.error().status))
    return road::refusal_answer(
        base::Refusal("Nothing was put in the workspace: dovrik could not be reached with the file."));
  if (response && !is_success(response->status)) return road::refusal_answer(upload_refusal_text(*response));
  std::optional<Json> reply;
  // A reply that was cut short is not parsed, and counts as unreadable like one that is not strict
  // JSON.
  if (response && !response->body_cut)
    if (auto parsed = base::parse_json_strict(response->body)) reply = std::move(*parsed);
  // The copy may already be in the workspace, so the sentence asks for a look there before another
  // try.
  if (!reply)
    return road::refusal_answer(
        base::Refusal("dovrik's answer could not be read \u2014 look in the workspace before trying again."));
  return member_files::upload_done_answer(c.computer, **source, *reply);
}

}  // namespace dovrik::computer::member_files
