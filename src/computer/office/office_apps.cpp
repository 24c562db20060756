/*
 * Looks up document kinds in the fixed table by exact match; the pointers returned point into that
 * table and need no freeing.
 */
#include "computer/office/office_apps.h"

#include <algorithm>

#include "platform/office_apps.h"

namespace dovrik::computer::office {

const OfficeApp* office_app_for_extension(std::string_view kind) {
  for (const OfficeApp& row : OFFICE_APPS)
    if (std::find(row.kinds.begin(), row.kinds.end(), kind) != row.kinds.end()) return &row;
  return nullptr;
}

// With "docx" and automation that drives only LibreOffice Writer, the Word row is passed over and
// Writer's is returned.
const OfficeApp* office_app_here(const platform::OfficeApps* automation, std::string_view kind) {
  if (automation != nullptr)
    for (const OfficeApp& row : OFFICE_APPS)
      if (std::find(row.kinds.begin(), row.kinds.end(), kind) != row.kinds.end() && automation->drives(row.app))
        return &row;
  return office_app_for_extension(kind);
}

bool is_office_extension(std::string_view kind) {
  // An empty kind would otherwise match the empty text that marks a row without imports.
  if (kind.empty()) return false;
  return std::any_of(OFFICE_APPS.begin(), OFFICE_APPS.end(), [&](const OfficeApp& row) {
    return std::find(row.kinds.begin(), row.kinds.end(), kind) != row.kinds.end() ||
           std::find(row.imports.begin(), row.imports.end(), kind) != row.imports.end();
  });
}

}  // namespace dovrik::computer::office
