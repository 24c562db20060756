/*
 * Registers "download_reveal" for pages: the shell supplies the app, the shared Saved state and
 * the page's "id", and the lambda passes them on.
 */
#include "downloads/command_rows.h"

#include "downloads/downloads.h"

namespace dovrik::downloads {

shell::CommandRows command_rows() {
  return {
      shell::command("download_reveal", shell::Runs::inline_run,
                     [](shell::App app, std::shared_ptr<Saved> saved, std::string id) {
                       return download_reveal(app, *saved, id);
                     },
                     shell::AppHandle{"app"}, shell::State<Saved>{"saved"}, shell::Arg<std::string>{"id"}),
  };
}

}  // namespace dovrik::downloads
