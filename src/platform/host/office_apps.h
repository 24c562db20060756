#pragma once
// The office apps' automation on this desktop: the member's LibreOffice over its UNO bridge, on a pipe of this
// user's own, reached by a short Python program of Debian's UNO binding for each question.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/json.h"
#include "base/refusal.h"
#include "platform/office_apps.h"
#include "platform/programs.h"

namespace dovrik::platform::host {

// No office app on this machine takes automation: none registers what it holds open, so every document reads as
// not open in its app.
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

// The bridge's pipe for the member whose settings live in `config_home`: one name per member, so neither another
// member's nor a test's LibreOffice answers in its place.
std::string office_pipe_name(const std::filesystem::path& config_home);
// The member's LibreOffice settings file below `config_home`.
std::filesystem::path office_profile_settings(const std::filesystem::path& config_home);
// The settings file's text with LibreOffice told to take connections on `pipe`, all else kept; none when it is
// already so; a refusal, changing nothing, when the file cannot be read as settings or the member has LibreOffice
// take connections of another kind.
std::expected<std::optional<std::string>, base::Refusal> with_bridge_setting(std::optional<std::string_view> settings,
                                                                             std::string_view pipe);

class LibreOfficeAutomation final : public OfficeApps {
 public:
  struct Options {
    std::shared_ptr<const Programs> programs;
    std::shared_ptr<base::Clock> clock;
    std::filesystem::path settings;  // the member's registrymodifications.xcu
    std::string pipe;
    std::filesystem::path python = "/usr/bin/python3";  // Debian's UNO binding is built for this one alone
  };
  explicit LibreOfficeAutomation(Options options) : options_(std::move(options)) {}

  std::vector<std::filesystem::path> open_document_paths() const override;
  std::expected<OpenDocState, base::Refusal> save_open_document(std::string_view app,
                                                                const std::filesystem::path& path) const override;
  std::expected<OpenDocState, base::Refusal> close_open_document(std::string_view app,
                                                                 const std::filesystem::path& path,
                                                                 bool close) const override;
  bool drives(std::string_view app) const override;
  std::expected<bool, base::Refusal> export_open_document_pdf(const std::filesystem::path& document,
                                                              const std::filesystem::path& pdf) const override;
  std::expected<void, base::Refusal> accept_automation() const override;

  // Where LibreOffice listens on the pipe; there only while one listens (or one was killed).
  std::filesystem::path pipe_socket() const;

 private:
  // The bridge's answer to `request`; none when no LibreOffice listens or the bridge cannot be had.
  std::expected<std::optional<base::Json>, base::Refusal> ask(base::Json request) const;

  Options options_;
};

}  // namespace dovrik::platform::host
