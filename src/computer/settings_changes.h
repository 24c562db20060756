#pragma once
// The only operations that change the member's settings; each saves through the one save rule.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer/computer.h"

namespace dovrik::computer {

// True when an entry of `list` names the same folder as `folder` (component by component).
bool folder_listed(const std::vector<std::string>& list, std::string_view folder);

// These four give the system's error text when the change could not be saved (it holds for this run only).
std::optional<std::string> add_folder(Computer& c, const std::string& folder);
std::optional<std::string> remove_folder(Computer& c, const std::string& folder);
std::optional<std::string> switch_on(Computer& c, const std::string& home);
std::optional<std::string> switch_off(Computer& c);
void set_never_app(Computer& c, const std::string& app, bool never);
void add_server(Computer& c, const std::string& server);
void remove_server(Computer& c, const std::string& server);
void add_coding_folder(Computer& c, const std::string& folder_text, const std::filesystem::path& folder);
void add_coding_full_folder(Computer& c, const std::string& folder);
// `stop_sessions` stops the coding sessions in that folder once the save is done.
void remove_coding_full_folder(Computer& c, const std::string& folder,
                               const std::function<void(std::string_view folder)>& stop_sessions);
void forget_pairing(Computer& c);
void set_finder_off(Computer& c, bool enabled);
void set_pairing(Computer& c, const std::string& token, const std::string& api, const std::string& user);

// The key of a folder argument: Unicode white space trimmed, every final "/" removed.
std::string folder_key(std::string_view argument);

}  // namespace dovrik::computer
