#pragma once
// No office app on this machine takes automation: none registers what it holds open, so every document reads as
// not open in its app.
#include "base/refusal.h"
#include "platform/office_apps.h"

namespace dovrik::platform::host {

class NoOfficeAutomation final : public OfficeApps {
 public:
  std::vector<std::filesystem::path> open_document_paths() const override { return {}; }
  std::expected<OpenDocState, base::Refusal> save_open_document(std::string_view,
                                                                const std::filesystem::path&) const override {
    return OpenDocState::no;
  }
  std::expected<OpenDocState, base::Refusal> close_open_document(std::string_view, const std::filesystem::path&,
                                                                 bool) const override {
    return OpenDocState::no;
  }
};

}  // namespace dovrik::platform::host
