#include "links/command_rows.h"

namespace dovrik::links {

shell::CommandRows command_rows() {
  return {
      shell::not_reached("links_open", shell::Runs::inline_run, shell::RefusedIn::error,
                         shell::Arg<std::string>{"url"}),
  };
}

}  // namespace dovrik::links
