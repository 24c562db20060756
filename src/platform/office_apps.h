#pragma once
// The office apps' own automation: the documents they hold open, saving one, and closing one that has nothing
// unsaved.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"

namespace dovrik::platform {

// "no": no app has the file open; "clean": open with nothing unsaved; "saved": had changes, now saved;
// "unsaved": open with changes not saved.
enum class OpenDocState { no, clean, saved, unsaved };

class OfficeApps {
 public:
  virtual ~OfficeApps() = default;
  // The full paths of existing files that running apps have registered as open, in their order.
  virtual std::vector<std::filesystem::path> open_document_paths() const = 0;
  // Has `app` save its open document at `path`: no, clean or saved; else the app's refusal text.
  virtual std::expected<OpenDocState, base::Refusal> save_open_document(std::string_view app,
                                                                        const std::filesystem::path& path) const = 0;
  // Whether `app` holds the document open and clean (no, clean, unsaved); with `close`, a clean one is closed.
  virtual std::expected<OpenDocState, base::Refusal> close_open_document(std::string_view app,
                                                                         const std::filesystem::path& path,
                                                                         bool close) const = 0;
  // Whether this computer's automation drives `app`, so that the app's own answers name it.
  virtual bool drives(std::string_view) const { return false; }
  // Has the app that holds `document` open write it, as it stands there, as a PDF at `pdf`: true once written,
  // false when no app holds it open; else the app's refusal text.
  virtual std::expected<bool, base::Refusal> export_open_document_pdf(const std::filesystem::path&,
                                                                      const std::filesystem::path&) const {
    return false;
  }
  // Lays what the member's apps need to take automation at their next start.
  virtual std::expected<void, base::Refusal> accept_automation() const { return {}; }
};

}  // namespace dovrik::platform
