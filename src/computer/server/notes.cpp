/*
 * Posts three small notes through send_call and drops each result, so a note that fails to arrive
 * is not reported to the caller. tell_asking uses the client it is handed, while tell_own and
 * tell_stop each build one with their own timeout and stop token.
 */
#include "computer/server/notes.h"

namespace dovrik::computer::server {

void tell_asking(const Client& client, const ServerAccess& access, std::string_view version, const ActCall& act,
                 const std::optional<std::string>& question) {
  std::string nonce = act.nonce_text();
  // An empty call id would leave a gap in the path: "/api/executor/acts//asking".
  if (act.call_id.empty() || nonce.empty()) return;
  ServerCall call;
  call.method = "POST";
  call.path = act_path(act.call_id, "/asking");
  call.query = {{"nonce", nonce}};
  call.version = std::string(version);
  call.json = asking_note(question);
  call.timeout = kAskingTimeout;
  call.body_cap = kRefusalBodyCap;
  (void)send_call(client, access, call);
}

void tell_own(const ServerAccess& access, std::string_view machine, Json changes,
              const std::optional<std::string>& workspace, std::string_view account, std::stop_token stop) {
  Client client{kOwnReportTimeout, std::move(stop), nullptr};
  ServerCall call;
  call.method = "POST";
  call.path = "/api/executor/own";
  // An absent workspace becomes empty text, which still counts as set, so server_request adds the
  // workspace header with an empty value.
  call.workspace = workspace.value_or("");
  call.json = own_report(machine, account, std::move(changes));
  call.body_cap = kRefusalBodyCap;
  (void)send_call(client, access, call);
}

namespace {

ServerCall stop_call(std::string_view nonce, std::string_view version) {
  ServerCall call;
  call.method = "POST";
  call.path = "/api/executor/stop";
  call.version = std::string(version);
  call.json = stop_note(nonce);
  call.body_cap = kRefusalBodyCap;
  return call;
}

}  // namespace

StopRequest stop_request(std::string_view base, std::string_view nonce) {
  // The version only ends up in a header, so leaving it empty changes neither the URL nor the body
  // returned here. stop_call fills `json` on every call, which the dereference below relies on.
  ServerCall call = stop_call(nonce, "");
  return StopRequest{call_url(base, call), std::move(*call.json)};
}

void tell_stop(const ServerAccess& access, std::string_view nonce, std::string_view version, std::stop_token stop) {
  (void)send_call(Client{kStopTimeout, std::move(stop), nullptr}, access, stop_call(nonce, version));
}

}  // namespace dovrik::computer::server
