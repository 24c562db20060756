// ComputerSee of a workspace file: fetched from the server, laid out under its own name in a private folder, and
// looked at as a file of this computer is.
#include <fmt/format.h>

#include "base/text.h"
#include "computer/computer.h"
#include "computer/looks/looks.h"
#include "computer/looks/work_folder.h"
#include "computer/road/gates.h"
#include "computer/road/member_paths.h"
#include "computer/server/requests.h"

namespace dovrik::computer::looks {
namespace {

inline constexpr std::chrono::seconds kWorkspaceFileTimeout{120};
// The most a workspace file brought for a look may hold; one byte more tells it did not arrive whole.
inline constexpr std::size_t kLargestSeenFile = 512u << 20;

// The last part of the workspace path, with NUL, ":" and "\" made "-"; none when empty or hidden.
std::optional<std::string> workspace_file_name(std::string_view from) {
  while (from.ends_with('/')) from.remove_suffix(1);
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so a bare name is taken whole.
  // "plans/a:b.pdf/" becomes "a-b.pdf".
  std::string name(from.substr(from.rfind('/') + 1));
  // On Windows a backslash separates folders and a colon has a meaning of its own in paths, so
  // neither can stay in a name joined to the work folder.
  for (char& c : name)
    if (c == '\0' || c == ':' || c == '\\') c = '-';
  // The test for a leading dot also turns away "." and "..".
  if (name.empty() || name.starts_with('.')) return std::nullopt;
  return name;
}

// Writes the fetched bytes under their name and looks at them. `folder` stays in scope until the
// look returns, because own_file does not hold it.
LookOutcome witness_picture(Computer& computer, const road::Act& act, const std::string& name,
                            const std::string& bytes) {
  auto folder = make_work_folder(computer);
  if (!folder) return std::unexpected(Refusal(fmt::format("Nothing was seen: {}", folder.error().message())));
  const std::filesystem::path path = (*folder)->path() / name;
  auto copy = (*folder)->folder().create_new(name, nullptr);
  if (!copy || (*copy)->write(bytes))
    return std::unexpected(Refusal("Nothing was seen: the file could not be laid out here."));
  // Lets go of the written file before it is opened again for its facts and the look.
  copy->reset();
  const LookedFile file = own_file(computer, path);
  // look_at_pages has no road for SVG, so a whole SVG goes through look_at_file, which draws it.
  const bool whole = road::read(act, road::arg::Flag{"whole"}) && road::file_kind(name) != "svg";
  if (whole) return look_at_pages(computer, file);
  Json slide = road::read(act, road::arg::Value{"slide"});
  return look_at_file(computer, file, slide_argument(&slide));
}

}  // namespace

road::ActAnswer see_workspace_file(road::ActContext& c) {
  // The ComputerSee row leaves the switched-off answer to its handler, so it is given here before
  // anything is sent.
  if (!c.computer.config_snapshot().enabled)
    return std::unexpected(Refusal(std::string(road::kSwitchedOffSentence)));
  const std::string from = road::read(c.act, road::arg::Text{"from"});
  auto name = workspace_file_name(from);
  if (!name) return std::unexpected(Refusal("Nothing was seen: name the workspace file to look at."));
  const server::ServerLink& link = c.server();
  server::ServerCall call;
  call.path = "/api/executor/file";
  call.query = {{"path", std::string(base::trim_white_space(from))}, {"reading", "true"}};
  call.version = link.version;
  call.workspace = road::read(c.act, road::arg::Text{"workspace"});
  call.timeout = kWorkspaceFileTimeout;
  // A file of exactly 512 MiB fits under the cap, while a larger one can reach the extra byte and
  // is refused below.
  call.body_cap = kLargestSeenFile + 1;
  auto response = server::send_call(link.client, link.access, call);
  // A success status on a failed call means the server answered but the body did not come through,
  // which is told apart from not reaching it.
  if (!response && server::is_success(response.error().status))
    return std::unexpected(Refusal("Nothing was seen: the file did not arrive whole."));
  if (!response) return std::unexpected(Refusal("Nothing was seen: dovrik could not be reached for the file."));
  if (!server::is_success(response->status))
    return std::unexpected(server::server_refusal(
        *response, {.before = "Nothing was seen: ", .otherwise = "Nothing was seen: dovrik would not hand over the "
                                                                  "file ({})."}));
  if (response->body_cut || response->body.size() > kLargestSeenFile)
    return std::unexpected(Refusal("Nothing was seen: the file did not arrive whole."));
  // The work gets its own act, name and bytes; only the computer is shared by reference.
  auto answer = c.blocking([&computer = c.computer, act = c.act, name = *name, bytes = std::move(response->body)] {
    return witness_picture(computer, act, name, bytes);
  });
  // An empty outer result means the work did not run; a refusal by the look itself is inside
  // `*answer`.
  if (!answer) return std::unexpected(Refusal(std::string(road::kActCouldNotRun)));
  return std::move(*answer);
}

}  // namespace dovrik::computer::looks
