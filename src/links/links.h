#pragma once
// Links and the member's chosen browser. links.json and the browser are not reached on this computer yet.
#include <string>

#include "base/json.h"
#include "shell/app.h"

namespace dovrik::links {

void load_links(const shell::App& app);
void take_deep_link(const std::string& url);
// A page's request for a new window: no window ever opens (answers false).
bool open_link_outside(const std::string& url, const base::Json& features);

}  // namespace dovrik::links
