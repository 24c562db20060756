#include "computer/share/share.h"

#include <algorithm>

#include "base/log.h"

namespace dovrik::computer::share {

void prepare_share_folder(const shell::App&, const std::shared_ptr<Computer>&) {}

bool hand_off_shared_files(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), "--share") == args.end()) return false;
  base::log_line("dovrik", "Nothing was shared: sharing files is not reached on this computer yet.");
  return true;
}

}  // namespace dovrik::computer::share
