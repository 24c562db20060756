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

namespace dovrik::platform {

// The PDFs drawn in this run, kept for the next look at an unchanged document. The looks keep its rules;
// it lives as long as the service that draws.
struct KeptDrawings {
  struct Entry {
    std::filesystem::path pdf;  // the copy in the exports folder
    std::uintmax_t size = 0;
    std::int64_t modified = 0;  // the document's last-write time, in the file system's ticks
    std::string app;
    std::uint64_t used = 0;
  };
  std::mutex mutex;
  bool started = false;  // the earlier runs' folders are cleared at the first use
  bool ended = false;    // the run has quit: nothing more is kept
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
  virtual std::expected<void, std::string> draw_pdf(const std::filesystem::path& document,
                                                    const std::filesystem::path& out) const = 0;
  // Where the drawings and the kept copies' folder go.
  virtual std::filesystem::path temporary_folder() const = 0;
  // The name of this run's folder of kept copies; it starts with "dovrik-see-exports-".
  virtual std::string exports_folder_name() const = 0;
  // Removes what earlier runs of this user left in the temporary folder when they ended without quitting (the
  // entries whose names start with "dovrik-see-"), without following links; another user's stay.
  virtual void remove_leftovers() const = 0;

  KeptDrawings& kept() const { return kept_; }

 private:
  mutable KeptDrawings kept_;
};

}  // namespace dovrik::platform
