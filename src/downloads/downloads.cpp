#include "downloads/downloads.h"

namespace dovrik::downloads {

bool on_download_done(const shell::Window&, const shell::DownloadEvent&) { return true; }

}  // namespace dovrik::downloads
