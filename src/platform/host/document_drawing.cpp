/*
 * Turns a docx, xlsx or pptx document into a PDF by running a windowless soffice process for each
 * drawing. app_for tells whether that can be tried at all. draw_pdf makes a work folder, writes a
 * closed profile into it, wraps the command in the sandbox unless confinement is off, waits for
 * the child within a time limit and moves the finished PDF to the path the caller asked for.
 */
#include "platform/host/document_drawing.h"

#include <chrono>
#include <cstdlib>

#include "base/refusal.h"
#include "base/try.h"
#include "platform/host/watched_child.h"

namespace dovrik::platform::host {
namespace {

using namespace std::chrono_literals;
constexpr auto kDrawingTime = 120s;

std::optional<std::filesystem::path> soffice() {
  if (auto found = find_on_path("soffice")) return found;
  return find_on_path("libreoffice");
}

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

// The program reads its settings from user/registrymodifications.xcu below the folder named by
// UserInstallation. These names therefore have to agree with the argument in draw_pdf, and the
// file has to exist before the child starts.
std::expected<void, base::Refusal> write_profile(OpenFolder& work) {
  auto user = work.make_folders("profile/user");
  if (!user) return std::unexpected(base::Refusal(user.error().message()));
  auto file = (*user)->create_new("registrymodifications.xcu", nullptr);
  if (!file) return std::unexpected(base::Refusal(file.error().message()));
  if (auto failed = (*file)->write(kClosedProfile)) return std::unexpected(base::Refusal(failed.message()));
  return {};
}

}  // namespace

// The kind is compared exactly, so "docx" matches while "DOCX" and ".docx" get none.
std::optional<std::string> LibreOfficeDrawing::app_for(std::string_view kind) const {
  if (kind != "docx" && kind != "xlsx" && kind != "pptx") return std::nullopt;
  if (!soffice()) return std::nullopt;
  return "LibreOffice";
}

std::expected<void, base::Refusal> LibreOfficeDrawing::draw_pdf(const std::filesystem::path& document,
                                                                const std::filesystem::path& out) const {
  auto program = soffice();
  if (!program) return std::unexpected(base::Refusal("LibreOffice is not on this computer"));
  if (!work_) return std::unexpected(base::Refusal("no working folder could be made"));
  auto work = work_->make("dovrik-see-");
  if (!work) return std::unexpected(base::Refusal("no working folder could be made (" + work.error().message() + ")"));
  const std::filesystem::path& folder = (*work)->path();
  if (auto made = (*work)->folder().make_folder("written"); !made)
    return std::unexpected(base::Refusal(made.error().message()));
  if (auto written = write_profile((*work)->folder()); !written) return written;
  ProgramRun run;
  run.program = *program;
  // A profile of its own also keeps this run apart from an office window the user has open, which
  // would otherwise take over the request.
  run.arguments = {"-env:UserInstallation=file://" + (folder / "profile").string(), "--headless",
                               "--invisible", "--norestore", "--nolockcheck", "--nodefault", "--convert-to", "pdf",
                               "--outdir", (folder / "written").string(), document.string()};
  const SandboxView view{folder, {document}, {"fonts", "libreoffice"}};
  const bool sandboxed = confinement_ == Confinement::sandbox;
  UniqueFd filter;
  if (sandboxed) {
    DOVRIK_TRY(boxed, in_sandbox(run, view));
    run = std::move(boxed->run);
    filter = std::move(boxed->filter);
  }
  auto child = WatchedChild::start(run);
  // The filter's descriptor is needed only until the child has started, so it is closed here and
  // not held through the wait.
  filter.reset();
  DOVRIK_TRY_DO(child);
  if (!(*child)->wait_ended(std::chrono::steady_clock::now() + kDrawingTime)) {
    (*child)->end();
    return std::unexpected(base::Refusal("it took too long"));
  }
  (*child)->end();
  std::error_code error;
  // The converter names its output after the document: report.docx becomes written/report.pdf.
  std::filesystem::path written = folder / "written" / document.filename().replace_extension(".pdf");
  // Success is judged by the file being there; the child's exit status is not consulted.
  if (!std::filesystem::is_regular_file(written, error)) {
    if (auto fault = sandboxed ? sandbox_fault(view) : std::nullopt) return std::unexpected(base::Refusal(*fault));
    return {};  // the caller says that nothing was written
  }
  // A rename replaces an existing file but works only within one file system, so `out` has to lie
  // on the same one as the work folder.
  std::filesystem::rename(written, out, error);
  if (error) return std::unexpected(base::Refusal(error.message()));
  return {};
}

}  // namespace dovrik::platform::host
