// The background fetch of a maker's installer: streamed over https into the source's own folder of the
// programs cache, its progress in the works list, then inspected.
#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "base/http.h"
#include "computer/computer.h"
#include "computer/programs/program_install.h"
#include "computer/works/works.h"
#include "platform/file_details.h"
#include "platform/file_writes.h"

namespace dovrik::computer::programs {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTooLarge = "it is larger than dovrik will fetch; the member can download it themselves.";

std::string nothing_installed(std::string_view inner) { return fmt::format("Nothing was installed: {}", inner); }

// One download into one file; every piece is judged before it is written.
struct Download {
  ProgramInstalls* installs = nullptr;
  std::string id;
  fs::path folder;
  std::unique_ptr<platform::OpenFolder> holder;
  std::unique_ptr<platform::NewFile> file;
  std::optional<std::uint64_t> total;
  std::uint64_t got = 0;
  std::optional<std::string> failure;  // set when the download ends early on our side

  // The response's head is judged once, when its first piece (or its end) comes.
  bool open_file(const base::HttpResponse& head) {
    if (file) return true;
    if (auto length = head.header("content-length")) {
      std::uint64_t bytes = 0;
      auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), bytes);
      if (error == std::errc() && end == length->data() + length->size()) total = bytes;
    }
    if (total && *total > kLargestDownload) {
      failure = nothing_installed(kTooLarge);
      return false;
    }
    auto made = holder->create_new("download", nullptr);
    if (!made) {
      failure = nothing_installed(fmt::format("it could not be kept ({}).", made.error().message()));
      return false;
    }
    file = std::move(*made);
    return true;
  }

  bool take(std::string_view piece, const base::HttpResponse& head) {
    // The status decides; the body of a refusal is not kept.
    if (head.status < 200 || head.status > 299) return false;
    if (!open_file(head)) return false;
    if (got + piece.size() > kLargestDownload) {
      failure = nothing_installed(kTooLarge);
      return false;
    }
    if (std::error_code error = file->write(piece)) {
      failure = nothing_installed(fmt::format("it could not be kept ({}).", error.message()));
      return false;
    }
    got += piece.size();
    installs->works().set_work_state(id, works::Fetching{total, got});
    return true;
  }
};

}  // namespace

void ProgramInstalls::fetch_program(const std::string& id, const ProgramSource& source) {
  // A sentence of this fetch, or the refusal of the step that failed.
  auto fail = [&](auto why) { works_->set_work_state(id, works::Failed{road::Refusal(std::move(why))}); };
  std::string key = source_key(source);
  fs::path folder = download_folder(*computer_, key);
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directories(folder, error);
  if (error) return fail(nothing_installed(fmt::format("no room was made for it ({}).", error.message())));

  fs::path installer;
  std::string from, site;
  if (const auto* https = std::get_if<HttpsSource>(&source)) {
    Download d;
    d.installs = this;
    d.id = id;
    d.folder = folder;
    auto holder = computer_->platform().writes->open_folder(folder);
    if (!holder) return fail(nothing_installed(fmt::format("no room was made for it ({}).", holder.error().message())));
    d.holder = std::move(*holder);
    base::HttpRequest request;
    request.url = https->url;
    // https only, also after a redirect; ten redirects at most; certificates checked.
    request.https_only = true;
    request.redirects = 10;
    request.trusted = options_.trusted;
    request.compressed = false;
    request.connect_timeout = options_.connect;
    // No overall limit: a download that keeps flowing is never cut; one that stalls ends after the idle wait.
    request.timeout = std::chrono::milliseconds(0);
    request.idle_timeout = options_.idle;
    request.on_piece = [&d](std::string_view piece, const base::HttpResponse& head) { return d.take(piece, head); };
    auto sent = base::http_send(request);
    if (d.failure) {
      d.file.reset();
      return fail(*d.failure);
    }
    if (sent && (sent->status < 200 || sent->status > 299))
      return fail(nothing_installed(fmt::format("{} answered {}.", https->url, sent->status)));
    if (!sent) {
      std::string why = sent.error().detail.empty() ? sent.error().message : sent.error().detail;
      if (d.file) {
        d.file.reset();
        return fail(nothing_installed(fmt::format("the download stopped ({}).", why)));
      }
      return fail(nothing_installed(fmt::format("it could not be fetched ({}).", why)));
    }
    if (!d.open_file(*sent)) return fail(*d.failure);  // a body of no bytes
    if (std::error_code flushed = d.file->flush())
      return fail(nothing_installed(fmt::format("it could not be kept ({}).", flushed.message())));
    // The mark of where it came from, as the desktop's own downloads carry it; a failure is no matter.
    if (const auto& details = computer_->platform().details)
      details->write_zone_identifier(*d.file, platform::OriginMark{https->url, std::nullopt});
    d.file.reset();
    installer = folder / "download";
    from = https->url;
    site = site_of(https->url);
  } else {
    installer = std::get<FileSource>(source).path;
    from = computer_->display_path(installer.string());
    // A file the member downloaded themselves names where it came from in its own mark.
    if (const auto& details = computer_->platform().details)
      if (auto holder = computer_->platform().writes->open_folder(installer.parent_path()))
        if (auto file = (*holder)->open_file(installer.filename()))
          if (auto mark = details->read_zone_identifier(**file);
              mark && mark->host_url && mark->host_url->size() > 3 && mark->host_url->starts_with("http")) {
            from = *mark->host_url;
            site = site_of(from);
          }
  }
  auto fetched = build_fetched_program(*computer_, installer, folder, from, site);
  if (!fetched) return fail(fetched.error());
  works_->set_work_state(id, works::Fetched{std::move(*fetched)});
}

}  // namespace dovrik::computer::programs
