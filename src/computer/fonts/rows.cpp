// FontRead, FontInstall and FontRemove: each body runs on a blocking worker; an install first fetches its
// font file from the workspace.
#include "computer/fonts/rows.h"

#include <charconv>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/fonts/font_acts.h"
#include "computer/road/gates.h"
#include "computer/server/requests.h"
#include "computer/services.h"

namespace dovrik::computer::fonts {
namespace {

using road::ActContext;
using server::is_success;

inline constexpr std::chrono::seconds kFontFetchTimeout{120};
// The server's account of a refusal is short; more is not read.
inline constexpr std::size_t kFontRefusalBodyCap = 1u << 20;

// Turns a job that never gave an answer into the "could not run" answer, so the bodies below hand
// back a Json either way. The lambdas passed in borrow the act context by reference, which holds
// because the answer is taken here, before that context goes out of scope.
template <class F>
Json blocking_answer(ActContext& c, F&& job) {
  auto answer = c.blocking(std::forward<F>(job));
  return answer ? std::move(*answer) : road::could_not_run_answer();
}

// Nothing means "size unknown", not "size zero": a missing, malformed or overflowing header leaves
// the judging to the byte count in fetch_font_bytes.
std::optional<std::uint64_t> declared_length(const base::HttpResponse& head) {
  auto length = head.header("content-length");
  if (!length) return std::nullopt;
  std::uint64_t bytes = 0;
  auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), bytes);
  // from_chars stops at the first character that is no digit, so "123abc" would pass as 123
  // without the test on end.
  if (error != std::errc() || end != length->data() + length->size()) return std::nullopt;
  return bytes;
}

struct FetchedFont {
  base::HttpResponse response;
  bool too_large = false;
};

// The font file, read piece by piece: its declared size is judged before any byte is kept, and the reading
// stops one byte past the largest font.
std::expected<FetchedFont, base::HttpError> fetch_font_bytes(const server::ServerLink& link, const std::string& from,
                                                             std::string workspace) {
  server::ServerCall call;
  call.path = "/api/executor/file";
  call.query = {{"path", from}, {"reading", "true"}};
  call.version = link.version;
  call.workspace = std::move(workspace);
  call.timeout = kFontFetchTimeout;
  base::HttpRequest request = server::server_request(link.client, link.access, call);
  FetchedFont fetched;
  std::string& body = fetched.response.body;
  bool judged = false;
  // Returning false stops the reading. The pieces go straight into fetched.response.body, which is
  // why only status and headers are copied over after the send.
  request.on_piece = [&](std::string_view piece, const base::HttpResponse& head) {
    bool ok = is_success(head.status);
    // The exchange makes the declared size count once, on the first piece of a successful answer.
    // The declared size of a refusal is not judged, since its text is still wanted.
    if (ok && !std::exchange(judged, true))
      if (auto length = declared_length(head); length && *length > fonts::kLargestFont) {
        fetched.too_large = true;
        return false;
      }
    std::size_t cap = ok ? fonts::kLargestFont + 1 : kFontRefusalBodyCap;
    // The inner min keeps the unsigned subtraction from wrapping. With a cap of 101, 90 bytes held
    // and a piece of 20, room is 11: 11 bytes are kept, and 20 > 11 ends the reading as cut.
    std::size_t room = cap - std::min(cap, body.size());
    body.append(piece.substr(0, std::min(room, piece.size())));
    if (piece.size() > room) {
      fetched.response.body_cut = true;
      fetched.too_large = ok;
      return false;
    }
    return true;
  };
  DOVRIK_TRY(sent, base::http_send(request));
  fetched.response.status = sent->status;
  fetched.response.headers = std::move(sent->headers);
  // Catches the one case on_piece lets through: a last piece that exactly fills the cap leaves
  // kLargestFont + 1 bytes without ever exceeding room.
  if (body.size() > fonts::kLargestFont) fetched.too_large = true;
  return fetched;
}

// Every leading "/workspace/" goes, again and again.
std::string workspace_name(std::string from) {
  // "/workspace//workspace/a.ttf" becomes "a.ttf", while "workspace/a.ttf", without the leading
  // slash, stays as it is.
  constexpr std::string_view prefix = "/workspace/";
  while (from.starts_with(prefix)) from.erase(0, prefix.size());
  return from;
}

// Fetches first and installs second, so a failure on the way returns before font_install has been
// called. The path goes to the server as given; only the name passed to the install is stripped.
Json fetch_font_file(ActContext& c, const std::filesystem::path& folder) {
  const road::Act& act = c.act;
  std::string from = road::read(act, road::arg::Trimmed{"from"});
  if (from.empty())
    return road::refusal_answer(road::Refusal(
        "no_means", "Nothing was installed: name the face the look holds, as design/fonts/{file}.ttf or .otf."));
  auto fetched = fetch_font_bytes(c.server(), from, road::read(act, road::arg::Trimmed{"workspace"}));
  // An error after a successful status means the body broke off midway. It has to be told apart
  // before the next test, which reports every other error as not reached.
  if (!fetched && fetched.error().answer_started && is_success(fetched.error().status))
    return road::refusal_answer(base::Refusal("Nothing was installed: the font file did not arrive whole."));
  if (!fetched)
    return road::refusal_answer(base::Refusal("Nothing was installed: dovrik could not be reached for the font file."));
  if (!is_success(fetched->response.status))
    return road::refusal_answer(server::server_refusal(
        fetched->response, {.before = "Nothing was installed: ",
                            .otherwise = "Nothing was installed: dovrik would not hand over the file ({})."}));
  if (fetched->too_large)
    return road::refusal_answer(
        road::Refusal("no_means", "Nothing was installed: that file is larger than a font is."));
  // The computer, the sign-offs and the act are borrowed for the length of the blocking call; the
  // folder is copied, and the font's bytes are moved in to spare a second copy of a large file.
  return blocking_answer(c, [&computer = c.computer, &used = *c.services.used_signoffs, folder, &act,
                             name = workspace_name(from), bytes = std::move(fetched->response.body)] {
    return fonts::font_install(computer, used, folder, act, name, bytes);
  });
}

// Every font act needs the member's fonts folder.
road::ActHandler in_fonts_folder(Json (*body)(ActContext&, const std::filesystem::path& folder)) {
  // The handler keeps only a plain function pointer, so a body must be a function or a lambda
  // without captures. The folder is looked up anew on every call, and without one the body does
  // not run, so nothing is fetched.
  return [body](ActContext& c) -> road::ActAnswer {
    auto folder = fonts::user_fonts_folder(c.computer);
    if (!folder) return road::not_reached_answer();
    return body(c, *folder);
  };
}

}  // namespace

road::ActRows rows() {
  // Reading ignores the folder, yet still goes through in_fonts_folder and is refused like the
  // others when there is none.
  auto read = [](ActContext& c, const std::filesystem::path&) {
    return blocking_answer(c, [&c] { return fonts::font_read(c.computer, c.act.arguments); });
  };
  auto remove = [](ActContext& c, const std::filesystem::path& folder) {
    return blocking_answer(c, [&c, folder] {
      return fonts::font_remove(c.computer, *c.services.used_signoffs, folder, c.act,
                                road::read(c.act, road::arg::Text{"font"}));
    });
  };
  constexpr road::RunsOn task = road::RunsOn::task;
  return {
      {.name = "FontRead", .handler = in_fonts_folder(read), .runs_on = task},
      {.name = "FontInstall", .handler = in_fonts_folder(fetch_font_file), .runs_on = task},
      {.name = "FontRemove", .handler = in_fonts_folder(remove), .runs_on = task},
  };
}

}  // namespace dovrik::computer::fonts
