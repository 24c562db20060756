#include "downloads/command_rows.h"

#include "downloads/downloads.h"

namespace dovrik::downloads {

shell::CommandRows command_rows() {
  return {
      shell::not_reached("download_reveal", shell::Runs::inline_run, shell::RefusedIn::error,
                         shell::State<Saved>{"saved"}, shell::Arg<std::string>{"id"}),
  };
}

}  // namespace dovrik::downloads
