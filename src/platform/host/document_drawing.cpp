#include "platform/host/document_drawing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/host/file_writes.h"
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

// A document may link pictures and other documents; in the drawing's profile nothing linked is fetched, from
// a file or from the network.
constexpr std::string_view kClosedProfile =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    "\n"
    R"(<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema">)"
    "\n"
    R"(<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="BlockUntrustedRefererLinks" )"
    R"(oor:op="fuse"><value>true</value></prop></item>)"
    "\n"
    R"(<item oor:path="/org.openoffice.Office.Writer/Content/Update"><prop oor:name="Link" oor:op="fuse">)"
    R"(<value>2</value></prop></item>)"
    "\n"
    R"(<item oor:path="/org.openoffice.Office.Calc/Content/Update"><prop oor:name="Link" oor:op="fuse">)"
    R"(<value>1</value></prop></item>)"
    "\n</oor:items>\n";

std::expected<void, std::string> write_profile(const std::filesystem::path& profile) {
  std::error_code error;
  std::filesystem::create_directories(profile / "user", error);
  if (error) return std::unexpected(error.message());
  auto file = HostFileWrites().create_new(profile / "user" / "registrymodifications.xcu", {});
  if (!file) return std::unexpected(file.error().message());
  if (auto failed = (*file)->write(kClosedProfile)) return std::unexpected(failed.message());
  return {};
}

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
  if (auto written = write_profile(work.path() / "profile"); !written) return written;
  ProgramRun run;
  run.program = *program;
  run.arguments = {"-env:UserInstallation=file://" + (work.path() / "profile").string(), "--headless",
                               "--invisible", "--norestore", "--nolockcheck", "--nodefault", "--convert-to", "pdf",
                               "--outdir", (work.path() / "written").string(), document.string()};
  const SandboxView view{work.path(), {document}, {"fonts", "libreoffice"}};
  const bool sandboxed = confinement_ == Confinement::sandbox;
  UniqueFd filter;
  if (sandboxed) {
    auto boxed = in_sandbox(run, view);
    if (!boxed) return std::unexpected(boxed.error());
    run = std::move(boxed->run);
    filter = std::move(boxed->filter);
  }
  auto child = WatchedChild::start(run);
  filter.reset();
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
  if (!std::filesystem::is_regular_file(written, error)) {
    if (auto fault = sandboxed ? sandbox_fault(view) : std::nullopt) return std::unexpected(*fault);
    return {};  // the caller says that nothing was written
  }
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

void LibreOfficeDrawing::remove_leftovers() const {
  const std::filesystem::path temp = temporary_folder();
  std::error_code error;
  std::filesystem::directory_iterator it(temp, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (!it->path().filename().string().starts_with("dovrik-see-")) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);  // links inside are removed, never followed
  }
}

}  // namespace dovrik::platform::host
