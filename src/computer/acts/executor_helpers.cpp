#include "computer/acts/executor_helpers.h"

#include "base/text.h"

namespace dovrik::computer::acts {
namespace {

bool argument_has_text(const base::Json& act, std::string_view key) {
  const base::Json* value = act_argument(act, key);
  return value != nullptr && value->is_string() && !base::trim_white_space(value->get_ref<const std::string&>()).empty();
}

}  // namespace

bool act_name_is(const base::Json& act, std::string_view name) {
  const base::Json* n = base::member(act, "name");
  return n != nullptr && n->is_string() && n->get_ref<const std::string&>() == name;
}

const base::Json* act_argument(const base::Json& act, std::string_view key) {
  const base::Json* arguments = base::member(act, "arguments");
  return arguments == nullptr ? nullptr : base::member(*arguments, key);
}

bool act_uses_workspace_file(const base::Json& act) {
  return (act_name_is(act, "ComputerOpen") && argument_has_text(act, "workspace_file")) ||
         (act_name_is(act, "ComputerSee") && argument_has_text(act, "from"));
}

bool is_relay_act(const base::Json& act) { return act_name_is(act, "Relay"); }

bool is_upload_act(const base::Json& act) { return act_name_is(act, "ComputerUploadFile"); }

}  // namespace dovrik::computer::acts
