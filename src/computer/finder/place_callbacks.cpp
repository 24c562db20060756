#include "computer/finder/place_callbacks.h"

#include "computer/finder/workspace_calls.h"

namespace dovrik::computer::finder {
namespace fs = std::filesystem;
namespace {

void fetch_placeholder_data(Places& places, Place& place, const platform::CloudRequest& request) {
  auto& cloud = *places.cloud();
  auto workspace_path = workspace_path_in(place.folder, request.path);
  if (!workspace_path) {
    (void)cloud.fail_transfer(request, 0, request.file_size);
    return;
  }
  auto pairing = current_pairing(&places);
  bool done = false;
  if (pairing) {
    auto client = place_client(kDownloadTimeout, place.stop.get_token(), places.connections());
    TransferSink sink = [&](std::uint64_t offset, std::string_view bytes) {
      return cloud.transfer(request, offset, bytes).has_value();
    };
    done = download_to_placeholder(*pairing, *workspace_path, place.id, client, sink, request.file_size).has_value();
  }
  if (done) return;
  (void)cloud.fail_transfer(request, 0, request.file_size);
  place.wake_up();
}

// The program's own pull and push rename and remove items too; only the member's changes wake the place.
void acknowledged(Place& place, const platform::CloudRequest& request) {
  if (!request.by_this_program) place.wake_up();
}

}  // namespace

std::optional<std::string> workspace_path_in(const fs::path& folder, const fs::path& item) {
  fs::path base = folder.lexically_normal(), path = item.lexically_normal();
  auto p = path.begin();
  for (const auto& part : base) {
    if (part.empty()) continue;  // the last part of a folder written with a final "/"
    if (p == path.end() || *p != part) return std::nullopt;
    ++p;
  }
  std::string out;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (*p == ".." || *p == ".") return std::nullopt;
    if (!out.empty()) out += '/';
    out += p->string();
  }
  if (out.empty()) return std::nullopt;
  return out;
}

platform::CloudCallbacks place_callbacks(Places& places, std::shared_ptr<Place> place) {
  platform::CloudCallbacks callbacks;
  callbacks.fetch_data = [&places, place](const platform::CloudRequest& request, std::uint64_t, std::uint64_t) {
    fetch_placeholder_data(places, *place, request);
  };
  callbacks.notify_delete = [&places, place](const platform::CloudRequest& request) {
    (void)places.cloud()->ack_delete(request, true);
    acknowledged(*place, request);
  };
  callbacks.notify_rename = [&places, place](const platform::CloudRequest& request, const fs::path&) {
    (void)places.cloud()->ack_rename(request, true);
    acknowledged(*place, request);
  };
  // A cancelled fetch is let run: the download goes on until it ends or a piece is refused.
  return callbacks;
}

}  // namespace dovrik::computer::finder
