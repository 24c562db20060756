#pragma once
// What a place answers the cloud-files service: a file's data fetched from the server in 1 MiB pieces, and
// every delete and rename let through, waking the place when the member made it.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "computer/finder/places.h"
#include "platform/cloud_files.h"

namespace dovrik::computer::finder {

// The workspace path of an item of the place's folder, its parts compared whole; none for the folder itself
// or anything outside it.
std::optional<std::string> workspace_path_in(const std::filesystem::path& folder, const std::filesystem::path& item);

// The connection holds the place for as long as it stays connected.
platform::CloudCallbacks place_callbacks(Places& places, std::shared_ptr<Place> place);

}  // namespace dovrik::computer::finder
