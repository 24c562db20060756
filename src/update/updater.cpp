/*
 * Finds a newer release and fetches its package. make takes the address and key out of the
 * settings, check reads the manifest and compares versions, and download fetches the package that
 * check's record points to and tests its signature. The manifest is taken as a hint: the version
 * that counts in the end is the one in the signed comment. Refusals carry a sentence that callers
 * can log or show.
 */
#include "update/updater.h"

#include <fmt/format.h>

#include "base/http.h"
#include "base/refusal.h"
#include "base/try.h"

namespace dovrik::update {
namespace {

std::string user_agent() { return fmt::format("dovrik-updater/{}", DOVRIK_VERSION); }

// An error without a message still gets a sentence, so the log and the page have something to
// show.
base::Refusal failure_text(const base::HttpError& error) {
  return base::Refusal(error.message.empty() ? std::string("the request failed") : error.message);
}

}  // namespace

std::expected<Updater, base::Refusal> Updater::make(const base::Json& settings, context::SemVer current,
                                                    UpdaterOptions options) {
  const base::Json* endpoints = base::member(settings, "endpoints");
  // The first endpoint is the one used; further entries are ignored, even when the first does not
  // answer.
  if (endpoints == nullptr || !endpoints->is_array() || endpoints->empty() || !(*endpoints)[0].is_string())
    return std::unexpected(base::Refusal("the updater has no endpoint"));
  auto pubkey = base::text_member(settings, "pubkey");
  if (!pubkey) return std::unexpected(base::Refusal("the updater has no public key"));
  DOVRIK_TRY(key, read_updater_key(*pubkey));
  Updater u;
  u.endpoint_ = (*endpoints)[0].get<std::string>();
  u.key_ = std::move(*key);
  u.current_ = current;
  u.options_ = std::move(options);
  return u;
}

std::expected<std::optional<UpdateRecord>, base::Refusal> Updater::check() const {
  base::HttpRequest request;
  request.url = endpoint_;
  request.headers = {{"Accept", "application/json"}, {"User-Agent", user_agent()}};
  request.timeout = options_.manifest_wait;
  request.connect_timeout = options_.connect;
  request.idle_timeout = options_.idle;
  request.https_only = true;
  // 1 MiB. A manifest beyond it is refused below through body_cut, even if the part that arrived
  // would parse.
  request.body_cap = 1u << 20;
  request.trusted = options_.trusted;
  auto answer = base::http_send(request);
  if (!answer) return std::unexpected(failure_text(answer.error()));
  // 204 is the site's way to say there is no release to offer, so it is a result and not an error.
  if (answer->status == 204) return std::nullopt;
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(base::Refusal(fmt::format("the release manifest answered with status {}", answer->status)));
  auto manifest = base::parse_json_strict(answer->body);
  if (answer->body_cut || !manifest || !manifest->is_object())
    return std::unexpected(base::Refusal("the release manifest does not read"));
  auto version_text = base::text_member(*manifest, "version");
  // Starts out as an error, so a missing version and one that does not parse end in the same
  // refusal.
  std::expected<context::SemVer, base::Refusal> version = std::unexpected(base::Refusal());
  if (version_text) version = context::parse_semver(*version_text);
  if (!version) return std::unexpected(base::Refusal("the release manifest has no version"));
  // Strictly newer: the same version gives none. This comes before the platform lookup, so a
  // release that is not newer raises no error for lacking a package for this computer.
  if (!(*version > current_)) return std::nullopt;
  // Without "platforms" the manifest itself holds "url" and "signature"; with it, they are read
  // from the entry for this platform.
  const base::Json* entry = &*manifest;
  if (const base::Json* platforms = base::member(*manifest, "platforms")) {
    entry = base::member(*platforms, options_.platform);
    if (entry == nullptr)
      return std::unexpected(base::Refusal(fmt::format("the release has no package for {}", options_.platform)));
  }
  auto url = base::text_member(*entry, "url");
  auto signature = base::text_member(*entry, "signature");
  if (!url || !signature) return std::unexpected(base::Refusal("the release manifest has no package"));
  return UpdateRecord{*version_text, *url, *signature};
}

std::expected<std::string, base::Refusal> Updater::download(const UpdateRecord& update) const {
  if (!update.url.starts_with("https://")) return std::unexpected(base::Refusal("the package's address is not https"));
  base::HttpRequest request;
  request.url = update.url;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent()}};
  request.timeout = std::chrono::milliseconds(0);
  request.connect_timeout = options_.connect;
  request.idle_timeout = options_.idle;
  request.https_only = true;
  request.redirects = 5;
  request.compressed = false;
  request.body_cap = options_.package_cap;
  request.trusted = options_.trusted;
  auto answer = base::http_send(request);
  if (!answer) return std::unexpected(failure_text(answer.error()));
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(base::Refusal(fmt::format("the package answered with status {}", answer->status)));
  // Tested before the signature: a cut package would fail there too, but with a reason that hides
  // its size.
  if (answer->body_cut) return std::unexpected(base::Refusal("the package is larger than an update may be"));
  DOVRIK_TRY(comment, check_package_signature(answer->body, update.signature, key_));
  // The manifest's version is not signed: the signature's own names the release, so an older release's package,
  // signed in its day, is never taken for a newer one.
  auto signed_text = signed_version(*comment);
  if (!signed_text) return std::unexpected(base::Refusal("the package's signature names no version"));
  auto signed_as = context::parse_semver(*signed_text);
  auto listed_as = context::parse_semver(update.version);
  // Compared as parsed versions and not as text. A manifest that lists 0.15.0 but points to a
  // package signed as 0.13.0 stops here.
  if (!signed_as || !listed_as || *signed_as != *listed_as)
    return std::unexpected(base::Refusal(
        fmt::format("the package is signed as version {}, not as the release's {}", *signed_text, update.version)));
  // check made this test on the manifest's version, but this method accepts a record from whatever
  // caller, so it asks again of the signed one.
  if (!(*signed_as > current_))
    return std::unexpected(
        base::Refusal(fmt::format("the package is version {}, which is not newer than this one", *signed_text)));
  // The body is a member of `answer`, so a plain return would copy the package, which may be 512
  // MiB by default.
  return std::move(answer->body);
}

}  // namespace dovrik::update
