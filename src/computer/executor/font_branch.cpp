// FontRead, FontInstall and FontRemove: each body runs on a blocking worker; an install first fetches its
// font file from the workspace.
#include <charconv>

#include <fmt/format.h>

#include "base/text.h"
#include "computer/acts/run_act.h"
#include "computer/executor/branches.h"
#include "computer/fonts/font_acts.h"

namespace dovrik::computer::executor {
namespace {

// Bounds the whole call for the font file, and is set on this call alone.
inline constexpr std::chrono::seconds kFontFetchTimeout{120};
// The server's account of a refusal is short; more is not read.
inline constexpr std::size_t kFontRefusalBodyCap = 1u << 20;

// Turns the empty result of a failed worker into a refusal, so each caller has an answer to return
// and needs no catch of its own.
template <class F>
Json blocking_answer(ActInputs& in, F&& job) {
  auto answer = on_blocking_worker(in, std::forward<F>(job));
  return answer ? std::move(*answer) : acts::refusal_answer(base::Refusal(kActCouldNotRun));
}

// Gives a length only when the whole header is one number that fits 64 bits: "1200" gives 1200,
// while "12a", an empty value or a number too long gives none. None means not known, and the
// caller then relies on counting the bytes.
std::optional<std::uint64_t> declared_length(const base::HttpResponse& head) {
  auto length = head.header("content-length");
  if (!length) return std::nullopt;
  std::uint64_t bytes = 0;
  auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), bytes);
  if (error != std::errc() || end != length->data() + length->size()) return std::nullopt;
  return bytes;
}

// `too_large` is kept apart from the status, because the server may answer with success and still
// send more than a font may hold.
struct FetchedFont {
  base::HttpResponse response;
  bool too_large = false;
};

// The font file, read piece by piece: its declared size is judged before any byte is kept, and the reading
// stops one byte past the largest font.
std::expected<FetchedFont, base::HttpError> fetch_font_bytes(ActInputs& in, const std::string& from,
                                                             std::string workspace) {
  ServerCall call;
  call.path = "/api/executor/file";
  call.query = {{"path", from}, {"reading", "true"}};
  call.version = in.version;
  call.workspace = std::move(workspace);
  call.timeout = kFontFetchTimeout;
  base::HttpRequest request = server_request(in.client, in.access, call);
  FetchedFont fetched;
  std::string& body = fetched.response.body;
  bool judged = false;
  // Borrows this function's locals by reference, so the request must not be used after the
  // function returns. Returning false ends the reading.
  request.on_piece = [&](std::string_view piece, const base::HttpResponse& head) {
    bool ok = is_success(head.status);
    // The exchange lets the declared length be judged on the first piece of a successful answer
    // only; later pieces go straight to the counting.
    if (ok && !std::exchange(judged, true))
      if (auto length = declared_length(head); length && *length > fonts::kLargestFont) {
        fetched.too_large = true;
        return false;
      }
    // The extra byte tells a font of exactly the largest size from a larger one. Were the limit
    // 10, the cap would be 11: with 8 bytes held, a piece of 5 finds room for 3, is cut and marks
    // the file too large. A refusal's body has its own cap.
    std::size_t cap = ok ? fonts::kLargestFont + 1 : kFontRefusalBodyCap;
    // Taking the smaller of the two keeps the unsigned subtraction from wrapping round.
    std::size_t room = cap - std::min(cap, body.size());
    body.append(piece.substr(0, std::min(room, piece.size())));
    if (piece.size() > room) {
      fetched.response.body_cut = true;
      // Only a font can be too large; a refusal cut at its cap is still read for its message.
      fetched.too_large = ok;
      return false;
    }
    return true;
  };
  auto sent = base::http_send(request);
  if (!sent) return std::unexpected(sent.error());
  // The body was gathered by the callback above, so only the status and the headers are taken over
  // from the result.
  fetched.response.status = sent->status;
  fetched.response.headers = std::move(sent->headers);
  // Catches the size the callback lets through: a body that ends exactly one byte past the limit
  // fills the room without exceeding it.
  if (body.size() > fonts::kLargestFont) fetched.too_large = true;
  return fetched;
}

// Every leading "/workspace/" goes, again and again.
std::string workspace_name(std::string from) {
  // "/workspace//workspace/a.ttf" becomes "/workspace/a.ttf" and then "a.ttf"; one pass would
  // leave a prefix in the name.
  constexpr std::string_view prefix = "/workspace/";
  while (from.starts_with(prefix)) from.erase(0, prefix.size());
  return from;
}

Json fetch_font_file(ActInputs& in, const ActCall& act, const std::filesystem::path& folder) {
  std::string from = acts::read(act, acts::arg::Trimmed{"from"});
  if (from.empty())
    return acts::refusal_answer(acts::Refusal(
        "no_means", "Nothing was installed: name the face the look holds, as design/fonts/{file}.ttf or .otf."));
  auto fetched = fetch_font_bytes(in, from, acts::read(act, acts::arg::Trimmed{"workspace"}));
  // A failure after a successful status means the file broke off on its way; every other failure
  // falls to the next test and is told as a server out of reach.
  if (!fetched && fetched.error().answer_started && is_success(fetched.error().status))
    return acts::refusal_answer(base::Refusal("Nothing was installed: the font file did not arrive whole."));
  if (!fetched)
    return acts::refusal_answer(base::Refusal("Nothing was installed: dovrik could not be reached for the font file."));
  // The status is judged before the size, so the server's own reason is passed on when it gave
  // one, and the bare status otherwise.
  if (!is_success(fetched->response.status)) {
    ServerRefusal refusal = read_server_refusal(fetched->response);
    if (refusal.message)
      return acts::refusal_answer(acts::Refusal::from_status("Nothing was installed: " + *refusal.message));
    return acts::refusal_answer(
        base::Refusal(fmt::format("Nothing was installed: dovrik would not hand over the file ({}).", refusal.status)));
  }
  if (fetched->too_large)
    return acts::refusal_answer(acts::Refusal("no_means", "Nothing was installed: that file is larger than a font is."));
  // The server was asked with the path as given; the install gets the name without its prefix. The
  // act is borrowed, which holds only because blocking_answer waits for the job, and the bytes are
  // moved to spare a copy of the font.
  return blocking_answer(in, [computer = in.computer, folder, &act, name = workspace_name(from),
                              bytes = std::move(fetched->response.body)] {
    return fonts::font_install(*computer, folder, act, name, bytes);
  });
}

}  // namespace

Json font_branch(ActInputs& in, const ActCall& act) {
  if (!in.computer->is_switched_on()) return acts::switched_off_answer();
  auto folder = fonts::user_fonts_folder(*in.computer);
  if (!folder) return acts::not_reached_answer();
  if (act.name == "FontRead")
    return blocking_answer(in, [computer = in.computer, &act] { return fonts::font_read(*computer, act.arguments); });
  if (act.name == "FontRemove")
    return blocking_answer(in, [computer = in.computer, folder = *folder, &act] {
      return fonts::font_remove(*computer, folder, act, acts::read(act, acts::arg::Text{"font"}));
    });
  // The fetch happens on the act's task, and only the install itself goes to a blocking worker.
  if (act.name == "FontInstall") return fetch_font_file(in, act, *folder);
  return acts::refusal_answer(base::Refusal(fmt::format("{} is not an act this computer performs.", act.name)));
}

}  // namespace dovrik::computer::executor
