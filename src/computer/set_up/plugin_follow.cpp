/*
 * Brings an already laid Figma plugin in line with the files this program carries, without losing
 * its pairing. spawn_plugin_follow queues the work, follow_laid_plugin finds the folder and words
 * the log line, and refresh_figma_plugin compares and replaces files under the caller's mutex. The
 * pairing is kept nowhere else here: it is read back out of the laid page and injected into the
 * carried one before the two are compared.
 */
#include "computer/set_up/plugin_follow.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "base/refusal.h"
#include "base/text.h"
#include "base/try.h"
#include "computer/files/plain_file.h"
#include "computer/files/replace_file.h"
#include "computer/set_up/figma_plugin.h"
#include "computer/set_up/hand_files.h"

namespace dovrik::plugins {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPairStart = "window.DOVRIK_PAIR = \"";

// The pairing a laid page carries, when it is one the program would have written.
std::optional<std::string> laid_pairing(const std::expected<std::string, std::error_code>& laid) {
  if (!laid || !base::is_valid_utf8(*laid)) return std::nullopt;
  std::size_t start = laid->find(kPairStart);
  if (start == std::string::npos) return std::nullopt;
  start += kPairStart.size();
  std::size_t end = laid->find("\";", start);
  if (end == std::string::npos) return std::nullopt;
  std::string pairing = laid->substr(start, end - start);
  if (!pairing_well_formed(pairing)) return std::nullopt;
  return pairing;
}

}  // namespace

std::expected<std::vector<std::pair<std::string, std::string>>, base::Refusal> carried_plugin_files(
    const platform::Platform& platform) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* name : {"manifest.json", "code.js", "ui.html"}) {
    DOVRIK_TRY(bytes, read_hand_resource(platform, fmt::format("{}/{}", kFigmaResources, name)));
    out.emplace_back(name, std::move(*bytes));
  }
  return out;
}

std::optional<std::expected<std::vector<std::string>, base::Refusal>> refresh_figma_plugin(
    const platform::Platform& platform, const fs::path& laid_folder, std::mutex& plugin_files) {
  std::lock_guard lock(plugin_files);
  std::error_code error;
  // symlink_status does not follow links, so a manifest.json that is itself a link does not count
  // as a laid plugin. A missing file also ends here, which keeps the refresh from installing a
  // plugin nobody laid.
  if (!fs::is_regular_file(fs::symlink_status(laid_folder / "manifest.json", error))) return std::nullopt;
  // All carried files are read before the first write, so one that cannot be read leaves the laid
  // folder as it was.
  DOVRIK_TRY(carried, carried_plugin_files(platform));
  std::vector<std::string> laid_again;
  for (const auto& [name, bytes] : *carried) {
    fs::path path = laid_folder / name;
    auto laid = computer::files::read_plain_file(*platform.writes, path);
    std::string wanted = bytes;
    if (auto pairing = laid_pairing(laid); pairing && name == "ui.html") wanted = inject_pairing(bytes, *pairing).first;
    // The comparison uses the page with its pairing put back; against the bare carried page, a
    // paired one would differ at every start. A laid file that is absent or unreadable is written
    // again.
    if (laid && *laid == wanted) continue;
    // The first failed write ends the run. Files replaced before it stay, and the next run finds
    // them equal and goes on to the rest.
    if (std::error_code failed = computer::files::replace_file(*platform.writes, path, wanted))
      return std::unexpected(base::Refusal(fmt::format("{}: {}", name, failed.message())));
    laid_again.push_back(name);
  }
  return laid_again;
}

std::optional<std::string> follow_laid_plugin(const platform::Platform& platform, std::mutex& plugin_files) {
  auto folder = figma_plugin_folder(*platform.folders);
  if (!folder) return std::nullopt;
  auto outcome = refresh_figma_plugin(platform, *folder, plugin_files);
  if (!outcome) return std::nullopt;
  // The outer optional says whether a plugin is laid, the inner expected whether the refresh
  // worked. An empty list means that everything matched already, which is not worth a log line.
  if (!*outcome)
    return fmt::format("the Figma plugin laid here could not follow this copy: {}", outcome->error().sentence);
  if ((*outcome)->empty()) return std::nullopt;
  return fmt::format("the Figma plugin laid here follows this copy: {} laid again", fmt::join(**outcome, ", "));
}

// The worker may outlive this call, so it holds its own copy of the app and a share in the mutex's
// ownership.
void spawn_plugin_follow(const shell::App& app, std::shared_ptr<std::mutex> plugin_files) {
  (void)app.runtime().run_blocking([app, plugin_files = std::move(plugin_files)] {
    if (auto line = follow_laid_plugin(app.platform(), *plugin_files)) base::log_line("plugins", *line);
  });
}

}  // namespace dovrik::plugins
