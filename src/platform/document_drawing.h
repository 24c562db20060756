#pragma once
// An office app of this computer that writes a document as PDF, and the drawings kept for reuse.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "platform/work_folders.h"

namespace dovrik::platform {

// The PDFs drawn in this run, kept for the next look at an unchanged document, in a work folder of their own that
// is written and read again only through its descriptor. The looks keep its rules; it lives as long as the
// service that draws.
struct KeptDrawings {
  struct Entry {
    std::string pdf;  // the copy's name in `folder`
    std::uintmax_t size = 0;
    std::int64_t modified = 0;  // the document's last-write time, in the file system's ticks
    std::string app;
    std::uint64_t used = 0;
  };
  std::mutex mutex;
  std::unique_ptr<WorkFolder> folder;  // made at the first copy kept
  bool ended = false;                  // the run has quit: nothing more is kept
  std::uint64_t counter = 0;
  std::map<std::filesystem::path, Entry> entries;
};

class DocumentDrawing {
 public:
  virtual ~DocumentDrawing() = default;
  // The name of the app that draws documents of the lower-case extension, or none when no app here does.
  virtual std::optional<std::string> app_for(std::string_view kind) const = 0;
  // Has the app write the document as a PDF at `out`, within its time limit. Fails with the app's or the
  // system's text; `out` may then be missing.
  virtual std::expected<void, base::Refusal> draw_pdf(const std::filesystem::path& document,
                                                      const std::filesystem::path& out) const = 0;

  KeptDrawings& kept() const { return kept_; }

 private:
  mutable KeptDrawings kept_;
};

}  // namespace dovrik::platform
