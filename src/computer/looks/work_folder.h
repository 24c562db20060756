#pragma once
// The private folders in which looks, prints and readers leave their work files.
#include <expected>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/work_folders.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::looks {

// A new work folder "{prefix}…" of this computer's, for this user alone; errc::not_supported where there is none.
std::expected<std::shared_ptr<platform::WorkFolder>, std::error_code> make_work_folder(
    const Computer& computer, std::string_view prefix = "dovrik-see-");

}  // namespace dovrik::computer::looks
