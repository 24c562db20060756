/*
 * Sends one GET through send_call and hands back the answer's array as a copy, treating a
 * transport error, a status outside 200 to 299, a cut body and unexpected JSON alike, so callers
 * cannot tell them apart.
 */
#include "computer/server/workspaces.h"

namespace dovrik::computer::server {

std::optional<base::Json> fetch_workspaces(const Client& client, const Pairing& pairing) {
  ServerCall call;
  call.path = "/api/executor/workspaces";
  auto sent = send_call(client, ServerAccess{pairing.api, pairing.token}, call);
  if (!sent || !is_success(sent->status) || sent->body_cut) return std::nullopt;
  auto answer = base::parse_json_strict(sent->body);
  if (!answer) return std::nullopt;
  const base::Json* workspaces = base::member(*answer, "workspaces");
  if (workspaces == nullptr || !workspaces->is_array()) return std::nullopt;
  return *workspaces;
}

}  // namespace dovrik::computer::server
