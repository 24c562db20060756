/*
 * Registers "links_open" for pages, passing the app handle and the page's "url" argument to the
 * function of that name.
 */
#include "links/command_rows.h"

#include "links/links.h"

namespace dovrik::links {

shell::CommandRows command_rows() {
  return {
      shell::command("links_open", shell::Runs::inline_run,
                     [](shell::App app, std::string url) { return links_open(app, url); }, shell::AppHandle{"app"},
                     shell::Arg<std::string>{"url"}),
  };
}

}  // namespace dovrik::links
