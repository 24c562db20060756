/*
 * Takes hand-offs from `in`, sends their files to the server and leaves one report for each in
 * `out`. ShareTask::pass drives it: sweep, back-off check, workspace list, then the hand-offs one
 * after another through upload_shared_item and finish_hand_off. An upload without a final result
 * yields no report; the hand-off then stays on disk, and the pass ends with a back-off. State
 * between passes lives in the folders, the back-off time and the shared ShareFolder.
 */
#include "computer/share/share_task.h"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

#include "base/text.h"
#include "computer/files/plain_file.h"
#include "computer/files/replace_file.h"
#include "computer/files/remove_tree.h"
#include "computer/server/workspaces.h"
#include "computer/share/hand_off.h"
#include "computer/share/workspaces_file.h"

namespace dovrik::computer::share {
namespace {

namespace fs = std::filesystem;
using base::Json;

// For a hand-off that fails as a whole before any upload; failures of single files go into the
// `refused` list instead.
ShareReport said_report(std::string_view said) {
  Json report = Json::object();
  report["ok"] = false;
  report["said"] = said;
  return report;
}

Json refusal(std::string_view name, std::string said) {
  Json refused = Json::object();
  refused["name"] = name;
  refused["said"] = std::move(said);
  return refused;
}

// `added` and `refused` settle one file and let the next one follow. `signed_out` ends the
// hand-off with a report, and `again` ends it without one, to be retried.
enum class Sent { added, refused, signed_out, again };

// One file under the first free name of "Downloads/uploads".
Sent upload_file(const SharedItem::Entry& entry, std::string content, const std::string& workspace,
                 const server::Client& client, const Pairing& pairing, std::string_view version, Json& added,
                 Json& refused) {
  server::ServerCall call;
  call.method = "POST";
  call.path = "/api/executor/file";
  call.version = std::string(version);
  call.workspace = workspace;
  call.timeout = kUploadTimeout;
  call.body_cap = server::kRefusalBodyCap;
  const server::ServerAccess access{pairing.api, pairing.token};
  base::HttpRequest request = server::server_request(client, access, call);
  request.body = std::move(content);
  request.content_type = "application/octet-stream";
  // The body stays in the request and only the URL changes between tries. Status 409 alone moves
  // on to the next name; any other outcome leaves the loop.
  for (int n = 1; n <= kNamesTried; ++n) {
    std::string target = fmt::format("{}/{}", kUploadsFolder, numbered_name(entry.name, n));
    call.query = {{"path", target}};
    request.url = server::call_url(pairing.api, call);
    auto sent = base::http_send(request);
    if (!sent) return Sent::again;
    long status = sent->status;
    if (server::is_success(status)) {
      // A cut or unreadable answer does not undo the success: the path asked for is reported in
      // place of the server's.
      Json answer = Json();
      if (!sent->body_cut)
        if (auto parsed = base::parse_json_strict(sent->body)) answer = std::move(*parsed);
      added.push_back(base::text_member(answer, "path").value_or(target));
      return Sent::added;
    }
    if (status == 409) continue;
    if (status == 401) return Sent::signed_out;
    // Too many requests and server errors may pass, so they are not written down as refusals.
    if (status == 429 || status >= 500) return Sent::again;
    auto server = server::read_server_refusal(*sent);
    refused.push_back(refusal(entry.name, server.message.value_or(fmt::format("dovrik would not take it ({}).", status))));
    return Sent::refused;
  }
  refused.push_back(refusal(entry.name, fmt::format("Every name like {} is taken in Downloads.", entry.name)));
  return Sent::refused;
}

}  // namespace

ShareReport signed_out_report() {
  Json report = Json::object();
  report["ok"] = false;
  report["why"] = "signed_out";
  return report;
}

// The number goes before the last dot: "a.tar.gz" with 2 gives "a.tar 2.gz". A name without a dot,
// or with its only dot in front, gets it at the end: ".env" gives ".env 2".
std::string numbered_name(std::string_view name, int n) {
  if (n <= 1) return std::string(name);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0)
    return fmt::format("{} {}.{}", name.substr(0, dot), n, name.substr(dot + 1));
  return fmt::format("{} {}", name, n);
}

// A folder that cannot be opened gives an empty list, the same as no hand-offs waiting.
std::vector<fs::path> list_hand_offs(platform::FileWrites& writes, const fs::path& in) {
  struct Found {
    fs::path path;
    std::chrono::system_clock::time_point modified;
  };
  std::vector<Found> found;
  auto folder = writes.open_folder(in);
  if (!folder) return {};
  (void)(*folder)->list([&](std::string_view name, const platform::FileInfo& info) {
    if (base::utf8_lossy(name).starts_with('.') || !info.is_folder() || info.link) return true;
    // A folder without a modification time counts as the clock's epoch, so it sorts ahead of newer
    // ones.
    found.push_back({in / std::string(name), info.modified.value_or(std::chrono::system_clock::time_point{})});
    return true;
  });
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
  });
  std::vector<fs::path> paths;
  for (Found& f : found) paths.push_back(std::move(f.path));
  return paths;
}

// An entry goes only when strictly older than its limit: a report of 12:00:00 is still kept at
// 12:10:00. Entries without a time, or with one in the future, stay. Dotted names are not spared,
// so folders left half-made in `in` go here too.
void sweep_share_folders(platform::FileWrites& writes, const fs::path& share_folder,
                         std::chrono::system_clock::time_point now) {
  for (const auto& [name, age] : {std::pair{"in", kHandOffAge}, std::pair{"out", kReportAge}}) {
    auto folder = writes.open_folder(share_folder / name);
    if (!folder) continue;
    // Names are gathered first and removed afterwards, so the folder does not change while it is
    // being listed.
    std::vector<std::string> old;
    (void)(*folder)->list([&](std::string_view entry, const platform::FileInfo& info) {
      if (info.modified && *info.modified <= now && now - *info.modified > age) old.emplace_back(entry);
      return true;
    });
    for (const std::string& entry : old) (void)files::remove_tree(**folder, entry);
  }
}

// The report is written before the hand-off is removed, so whoever waits for it does not find both
// gone in between. The removal follows even if the report could not be written.
void finish_hand_off(platform::FileWrites& writes, const fs::path& share_folder, const fs::path& hand_off,
                     const ShareReport& report) {
  std::string id = base::utf8_lossy(hand_off.filename().native());
  (void)files::replace_file(writes, share_folder / "out" / (id + ".json"), base::to_compact(report));
  if (auto in = writes.open_folder(hand_off.parent_path())) (void)files::remove_tree(**in, hand_off.filename().native());
}

std::optional<ShareReport> upload_shared_item(platform::FileWrites& writes, const fs::path& hand_off,
                                              const fs::path& share_folder, const server::Client& client,
                                              const Pairing& pairing, std::string_view version) {
  auto item = read_shared_item(writes, hand_off);
  if (!item) return said_report(item.error().sentence);
  Json added = Json::array();
  Json refused = Json::array();
  for (const SharedItem::Entry& entry : item->files) {
    // The limit is 100 * 1024 * 1024 = 104,857,600 bytes. A file that is too large or unreadable
    // is noted as refused, and the other files still go.
    auto content = files::read_plain_file(writes, entry.path, kLargestShared);
    if (!content) {
      bool large = content.error() == std::make_error_code(std::errc::file_too_large);
      refused.push_back(refusal(entry.name, large ? fmt::format("{} is larger than the 100 MB a workspace takes.", entry.name)
                                                  : fmt::format("{} could not be read.", entry.name)));
      continue;
    }
    Sent sent = upload_file(entry, std::move(*content), item->workspace, client, pairing, version, added, refused);
    if (sent == Sent::again) return std::nullopt;
    if (sent == Sent::signed_out) return signed_out_report();
  }
  Json report = Json::object();
  // One refusal is enough for false: with two files added and one refused, `ok` is false while
  // `added` still names the two.
  report["ok"] = refused.empty();
  report["workspace"] = read_workspaces_file(share_folder, item->workspace);
  report["added"] = std::move(added);
  report["refused"] = std::move(refused);
  return report;
}

// stop_ is copied before the body moves the parameter into the client, so both hold the same stop
// state. The connections belong to the task and are shared by its passes.
ShareTask::ShareTask(std::string version, std::shared_ptr<ShareFolder> share, std::shared_ptr<Computer> computer,
                     std::stop_token stop)
    : version_(std::move(version)), share_(std::move(share)), computer_(std::move(computer)), stop_(stop) {
  client_.timeout = kShareClientTimeout;
  client_.stop = std::move(stop);
  client_.connections = std::make_shared<base::HttpConnections>(1);
}

void ShareTask::pass() {
  platform::FileWrites& writes = *computer_->platform().writes;
  base::Clock& clock = computer_->clock();
  // The sweep comes before the back-off check, so old entries go even while uploads wait. It takes
  // wall time because it compares with file times; the back-off uses now().
  sweep_share_folders(writes, share_->path, clock.wall_now());
  if (back_off_ && clock.now() < *back_off_) return;
  back_off_.reset();
  // Read once, so every hand-off of this pass goes out under the same pairing even if the settings
  // change meanwhile.
  std::optional<Pairing> pairing = computer_->config_snapshot().pairing;
  // A failed fetch sets no back-off; the list stays unconfirmed and the next pass that gets this
  // far asks again.
  if (pairing && !share_->workspaces_current())
    if (auto list = server::fetch_workspaces(client_, *pairing)) write_workspaces_file(writes, *share_, *list);
  for (const fs::path& hand_off : list_hand_offs(writes, share_->in())) {
    if (stop_.stop_requested()) return;
    // Without a pairing, hand-offs are not kept for later: each is reported as signed out and
    // removed.
    if (!pairing) {
      finish_hand_off(writes, share_->path, hand_off, signed_out_report());
      continue;
    }
    auto report = upload_shared_item(writes, hand_off, share_->path, client_, *pairing, version_);
    if (!report) {
      // The rest of the waiting hand-offs are left too. For 30 s, passes only sweep; after that
      // the list is taken from the oldest again.
      back_off_ = clock.now() + kShareBackOff;
      return;
    }
    finish_hand_off(writes, share_->path, hand_off, *report);
  }
}

void run_share_task(std::string version, std::shared_ptr<ShareFolder> share, std::shared_ptr<Computer> computer,
                    std::stop_token stop) {
  // Taken before `computer` is moved into the task, which leaves the pointer empty; the task then
  // keeps the object alive.
  base::Clock& clock = computer->clock();
  ShareTask task(std::move(version), std::move(share), std::move(computer), stop);
  while (!stop.stop_requested()) {
    task.pass();
    // The wait starts when a pass has ended, so a long upload delays the next pass and passes
    // never overlap.
    clock.sleep_for(kSharePassWait, stop);
  }
}

}  // namespace dovrik::computer::share
