#include "links/links.h"

namespace dovrik::links {

void load_links(const shell::App&) {}

void take_deep_link(const std::string&) {}

bool open_link_outside(const std::string&, const base::Json&) { return false; }

}  // namespace dovrik::links
