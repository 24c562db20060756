#pragma once
// The member's workspaces as the server lists them, for the places and the share folder.
#include <optional>

#include "base/json.h"
#include "computer/config.h"
#include "computer/server/requests.h"

namespace dovrik::computer::server {

// The `workspaces` array of GET /api/executor/workspaces; none on any failure.
std::optional<base::Json> fetch_workspaces(const Client& client, const Pairing& pairing);

}  // namespace dovrik::computer::server
