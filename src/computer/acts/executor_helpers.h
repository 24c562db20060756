#pragma once
// The tests with which the executor picks its own branches before the act runner.
#include <string_view>

#include "base/json.h"

namespace dovrik::computer::acts {

// True when the act's `name` is a text equal to `name`, byte for byte.
bool act_name_is(const base::Json& act, std::string_view name);
// The value at "/arguments/" followed by `key`; null when absent.
const base::Json* act_argument(const base::Json& act, std::string_view key);

// ComputerOpen with a `workspace_file`, or ComputerSee with a `from`, that is a text not empty once trimmed.
bool act_uses_workspace_file(const base::Json& act);
bool is_relay_act(const base::Json& act);
bool is_upload_act(const base::Json& act);

}  // namespace dovrik::computer::acts
