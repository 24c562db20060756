/*
 * Turns a workspace path into a local file that is really there. The server's answer names the
 * workspace and path to use, the workspace's folder is looked up, and the joiner makes the local
 * path or turns it down. Then the place is poked and the disk is looked at repeatedly until the
 * item appears, the wait runs out or a stop is asked for. Each way to fail has its own word, which
 * callers can tell apart.
 */
#include "computer/finder/workspace_entry.h"

#include <fmt/format.h>

#include "base/json.h"
#include "computer/server/requests.h"
#include "computer/finder/finder.h"
#include "computer/finder/place_items.h"
#include "computer/finder/places.h"

namespace dovrik::computer::finder {
namespace fs = std::filesystem;
namespace {

base::Refusal failed(std::string_view sentence) { return base::Refusal("failed", sentence); }

}  // namespace

std::expected<fs::path, base::Refusal> locate_workspace_entry(base::Runtime& runtime, const Pairing& pairing,
                                                              std::string_view workspace, std::string_view path,
                                                              FinderState& state, const EntryJoiner& joiner,
                                                              std::stop_token stop) {
  server::Client client{std::chrono::duration_cast<std::chrono::milliseconds>(kEntryTimeout), stop, nullptr};
  server::ServerCall call;
  call.path = "/api/executor/entry";
  call.query = {{"path", std::string(path)}};
  call.workspace = std::string(workspace);
  auto sent = server::send_call(client, server::ServerAccess{pairing.api, pairing.token}, call);
  if (!sent) return std::unexpected(failed("dovrik could not be reached."));
  // Taken out ahead of the general failure test, because a missing entry has its own word,
  // "shown".
  if (sent->status == 404)
    return std::unexpected(
        base::Refusal("shown", "This file is not in the workspace's place on this computer, so dovrik shows it."));
  if (!server::is_success(sent->status)) {
    auto refusal = server::read_server_refusal(*sent);
    return std::unexpected(failed(refusal.message.value_or(fmt::format("dovrik refused ({}).", sent->status))));
  }
  auto answer = base::parse_json_strict(sent->body);
  if (!answer || sent->body_cut) return std::unexpected(failed("dovrik's answer could not be read."));
  // From here on the server's workspace and path count, not the ones asked for. A missing member
  // becomes empty text and goes through the same lookups.
  std::string at_workspace = base::text_member(*answer, "workspace").value_or("");
  std::string at_path = base::text_member(*answer, "path").value_or("");

  auto folder = place_path(runtime, state, at_workspace);
  if (!folder)
    return std::unexpected(base::Refusal(
        "place_explorer",
        "This workspace is not in File Explorer on this computer yet — turn it on in Settings → Desktop app."));
  // An empty joiner ends as "guarded" too, so no path is made without one.
  auto local = joiner ? joiner(*folder, at_path) : std::nullopt;
  if (!local)
    return std::unexpected(base::Refusal(
        "guarded", "dovrik opens documents, pictures, sound and film on this computer — not this kind of file."));

  // The place fetches what it lacks; its answer is not waited for beyond the poke itself.
  (void)runtime.wait_blocking([places = state.places, id = at_workspace] {
    poke_place(places.get(), id);
    return true;
  });
  base::Clock& clock = runtime.clock();
  auto deadline = clock.now() + kEntryArrivalWait;
  platform::CloudFiles* cloud = state.places ? state.places->cloud() : nullptr;
  // The look comes before the deadline test, so a file already there returns at once and one that
  // arrives during the last sleep is still found. With 8 seconds and a look every 400 ms, that is
  // about 20 sleeps. A stop also gets one last look before the refusal.
  while (!place_item_there(cloud, *local)) {
    if (clock.now() >= deadline || stop.stop_requested())
      return std::unexpected(failed("It has not reached this computer yet — try again in a moment."));
    clock.sleep_for(kEntryLookAgain, stop);
  }
  return *local;
}

}  // namespace dovrik::computer::finder
