/*
 * Makes private work folders through the platform's service, passing its errors on as they are.
 */
#include "computer/looks/work_folder.h"

#include "base/try.h"
#include "computer/computer.h"

namespace dovrik::computer::looks {

std::expected<std::shared_ptr<platform::WorkFolder>, std::error_code> make_work_folder(const Computer& computer,
                                                                                       std::string_view prefix) {
  const auto& folders = computer.platform().work_folders;
  if (!folders) return std::unexpected(std::make_error_code(std::errc::not_supported));
  DOVRIK_TRY(made, folders->make(prefix));
  // Shared, so that copies of a LookedFile can hold the same folder as their files.
  return std::shared_ptr<platform::WorkFolder>(std::move(*made));
}

}  // namespace dovrik::computer::looks
