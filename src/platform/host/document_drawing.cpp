#include "platform/host/document_drawing.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/host/watched_child.h"

namespace dovrik::platform::host {
namespace {

using namespace std::chrono_literals;
constexpr auto kDrawingTime = 120s;

std::optional<std::filesystem::path> soffice() {
  if (auto found = find_on_path("soffice")) return found;
  return find_on_path("libreoffice");
}

// A private folder made here and now; gone with what is in it when this goes.
class PrivateFolder {
 public:
  explicit PrivateFolder(const std::filesystem::path& in) {
    std::string pattern = (in / "dovrik-see-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~PrivateFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::optional<std::string> LibreOfficeDrawing::app_for(std::string_view kind) const {
  if (kind != "docx" && kind != "xlsx" && kind != "pptx") return std::nullopt;
  if (!soffice()) return std::nullopt;
  return "LibreOffice";
}

std::expected<void, std::string> LibreOfficeDrawing::draw_pdf(const std::filesystem::path& document,
                                                              const std::filesystem::path& out) const {
  auto program = soffice();
  if (!program) return std::unexpected(std::string("LibreOffice is not on this computer"));
  PrivateFolder work(temporary_folder());
  if (work.path().empty()) return std::unexpected(std::string("no working folder could be made"));
  std::error_code error;
  std::filesystem::create_directory(work.path() / "written", error);
  if (error) return std::unexpected(error.message());
  ProgramRun run;
  run.program = *program;
  run.arguments = {"-env:UserInstallation=file://" + (work.path() / "profile").string(), "--headless",
                               "--invisible", "--norestore", "--nolockcheck", "--nodefault", "--convert-to", "pdf",
                               "--outdir", (work.path() / "written").string(), document.string()};
  auto child = WatchedChild::start(run);
  if (!child) return std::unexpected(child.error());
  const auto deadline = std::chrono::steady_clock::now() + kDrawingTime;
  while (!(*child)->ended()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      (*child)->end();
      return std::unexpected(std::string("it took too long"));
    }
    std::this_thread::sleep_for(100ms);
  }
  (*child)->end();
  std::filesystem::path written = work.path() / "written" / document.filename().replace_extension(".pdf");
  if (!std::filesystem::is_regular_file(written, error)) return {};  // the caller says that nothing was written
  std::filesystem::rename(written, out, error);
  if (error) return std::unexpected(error.message());
  return {};
}

std::filesystem::path LibreOfficeDrawing::temporary_folder() const {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : folder;
}

std::string LibreOfficeDrawing::exports_folder_name() const {
  return "dovrik-see-exports-" + std::to_string(::getpid());
}

}  // namespace dovrik::platform::host
