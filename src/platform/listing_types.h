#pragma once
// Abilities of the file services that let a walk over many entries look at none of them one by one. A service
// that has them derives from them as well; a caller asks for them and otherwise looks at each entry.
#include <functional>
#include <string_view>
#include <system_error>

#include "platform/file_info.h"

namespace dovrik::platform {

// An OpenFolder whose listing tells each entry's type.
class TypedListing {
 public:
  virtual ~TypedListing() = default;
  // Hands each entry (links not followed) to `take` until it gives false. Its info tells only the type, whether
  // it is a link and the hidden mark (no size, no times): from the listing itself where the system tells them,
  // else from one look at the entry. Entries that cannot be read are passed over.
  virtual std::error_code list_types(
      const std::function<bool(std::string_view name, const FileInfo& info)>& take) const = 0;
};

// A FileInformation whose hidden mark lies in an item's name alone, so that what a listing told of an entry is
// all there is to the entry's mark.
class HiddenMarkInName {
 public:
  virtual ~HiddenMarkInName() = default;
};

}  // namespace dovrik::platform
