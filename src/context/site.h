#pragma once
// The maker's site and the updater's key are build settings; everything that names them asks here.
#include <string>
#include <string_view>

namespace dovrik::context {

// The site's address without a trailing slash, as "https://dovrik.com".
std::string_view site_address();
// The web interface the main window opens: the site's "/desktop".
std::string web_interface_address();
// The release manifest the updater reads.
std::string update_endpoint();
// Base64 of the two-line public-key text that every update package is signed under.
std::string_view updater_public_key();

}  // namespace dovrik::context
