/*
 * Builds the site's addresses from one build setting, cutting trailing slashes first so that
 * appending "/desktop" or "/download/latest.json" does not double the slash.
 */
#include "context/site.h"

namespace dovrik::context {

std::string_view site_address() {
  std::string_view site = DOVRIK_SITE_ADDRESS;
  while (site.ends_with('/')) site.remove_suffix(1);
  return site;
}

std::string web_interface_address() { return std::string(site_address()) + "/desktop"; }

std::string update_endpoint() { return std::string(site_address()) + "/download/latest.json"; }

std::string_view updater_public_key() { return DOVRIK_UPDATER_PUBKEY; }

}  // namespace dovrik::context
