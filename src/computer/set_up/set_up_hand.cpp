/*
 * Carries out the act that sets up dovrik's Figma plugin or Office add-in and words the receipt
 * for it. set_up_worker gathers the folders and the time into SetUpPlaces, and set_up_hand picks
 * the branch by name. Both branches check the pairing first, then read the carried files, and only
 * then write, so a bad pairing or an unreadable resource is refused with the disk untouched. Once
 * files are laid, later trouble is told inside a done answer through its "success" field and
 * receipt, not as a refusal.
 */
#include "computer/set_up/set_up_hand.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/computer.h"
#include "computer/files/replace_file.h"
#include "computer/path_text.h"
#include "computer/road/answers.h"
#include "computer/set_up/figma_plugin.h"
#include "computer/set_up/hand_files.h"

namespace dovrik::computer::set_up {
namespace {

namespace fs = std::filesystem;
using base::Json;
using road::Refusal;

// Both hands refuse with this text, before any carried file is read.
constexpr std::string_view kBadPairing =
    "Nothing was set up: the pairing dovrik sent with this act is not one this app writes.";
constexpr std::string_view kThisPc = "this PC";
constexpr std::string_view kOfficeGuidance =
    "Their own first press is the arrow beside Insert → My Add-ins → Developer Add-ins → dovrik, which puts a dovrik "
    "button on the Home tab; that button opens it. Each app lists it at its next start, so an app open now lists it "
    "once they close and reopen it.";
// Used for every Figma outcome except a failed listing, where the receipt explains importing the
// manifest by hand instead.
constexpr std::string_view kFigmaGuidance =
    "ComputerOpen with a design file's `link` and `hand` opens it and runs dovrik there — it works in the file it is "
    "run in; their own press is Plugins → Development → dovrik.";

// Gives "Word", "Word and Excel" or "Word, Excel and PowerPoint"; the last joint is " and " with
// no comma before it. An empty list gives an empty string.
std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// Figma takes one pairing as a string, where Office takes an object with one per app. The mutex is
// held just while the folder is written; reading the carried files and listing the plugin happen
// outside it.
road::ActAnswer set_up_figma(const Json& pair, const SetUpPlaces& places, const platform::Platform& platform,
                             std::mutex& plugin_files) {
  if (!pair.is_string() || !plugins::pairing_well_formed(pair.get_ref<const std::string&>()))
    return std::unexpected(Refusal(kBadPairing));
  const std::string& pairing = pair.get_ref<const std::string&>();
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* name : {"manifest.json", "code.js", "ui.html"}) {
    auto bytes = plugins::read_hand_resource(platform, fmt::format("{}/{}", plugins::kFigmaResources, name));
    if (!bytes)
      return std::unexpected(
          Refusal(fmt::format("Nothing was set up: this copy of dovrik carries no Figma plugin to lay down ({}).",
                              bytes.error().sentence)));
    files.emplace_back(name, std::move(*bytes));
  }
  // Index 2 is ui.html by the order of the list above, so reordering those names would inject the
  // pairing into another file. `paired` is false when the page has no place for it; the plugin is
  // still laid, and the receipt says that it will ask for a code.
  auto [page, paired] = plugins::inject_pairing(files[2].second, pairing);
  files[2].second = std::move(page);
  {
    // A refresh_figma_plugin run given the same mutex cannot read or replace these files halfway
    // through the laying.
    std::lock_guard lock(plugin_files);
    std::error_code error;
    fs::create_directories(places.figma_folder, error);
    // A failure to create the folder is already in `error`, so the loop then writes nothing.
    // Otherwise it stops at the first file that fails, and the refusal carries that file's error.
    for (std::size_t i = 0; i < files.size() && !error; ++i)
      error = files::replace_file(*platform.writes, places.figma_folder / files[i].first, files[i].second);
    if (error)
      return std::unexpected(Refusal(
          fmt::format("Nothing was set up: the Figma plugin's files could not be laid ({}).", error.message())));
  }
  std::string laid = display_path((places.figma_folder / "manifest.json").native(), places.home.native());
  // Listing comes after the files are in place, since it points Figma at their folder. Its failure
  // does not undo the laying: the answer is still done, and the receipt names the laid manifest so
  // that it can be imported by hand.
  auto outcome = plugins::register_figma_plugin(platform, plugins::figma_settings_path(*platform.folders),
                                                places.figma_folder);
  std::string lead = paired ? "Laid dovrik's Figma plugin on this computer, with a pairing it takes on first run"
                            : "Laid dovrik's Figma plugin on this computer";
  std::string receipt;
  std::optional<std::string> reason;
  if (!outcome) {
    receipt = fmt::format(
        "{}, but it could not be listed in Figma's own plugins: {} In Figma it is imported from Plugins → "
        "Development → Import plugin from manifest…, choosing {}.",
        lead, outcome.error().sentence, laid);
    reason = outcome.error().sentence;
  } else if (*outcome == plugins::FigmaListing::written) {
    receipt = fmt::format("{}, and listed it in Figma's own plugins. {}", lead, kFigmaGuidance);
  } else if (*outcome == plugins::FigmaListing::already_listed) {
    receipt = fmt::format("{}; it is already in Figma's own plugins, so nothing needs quitting. {}", lead,
                          kFigmaGuidance);
  } else {
    receipt = fmt::format(
        "{}. Figma is running, and keeps its own list of plugins while it runs, so dovrik is added from Figma's own "
        "menu when the file is opened: {}",
        lead, kFigmaGuidance);
    // This reason does not mark a failure. With Figma running the answer has "success" true and
    // "registered" false, and the reason tells the caller that the plugin is still to be added
    // when the file is opened.
    reason = "added_at_open";
  }
  if (!paired) receipt += " This copy of the plugin has no place for its pairing, so it asks for a code when it opens.";
  // True for both a fresh listing and one that was there already. It differs from "success", which
  // is false only when the listing returned an error.
  bool registered = outcome && *outcome != plugins::FigmaListing::figma_running;
  Json answer = road::done_answer(std::move(receipt), road::act_record("set up", "Figma", true));
  answer["success"] = outcome.has_value();
  Json figma = Json::object();
  figma["laid"] = laid;
  figma["registered"] = registered;
  figma["paired"] = paired;
  if (reason) figma["reason"] = *reason;
  answer["figma"] = std::move(figma);
  return answer;
}

// Builds the text from whole sentences in a fixed order: what was laid, which apps lack a pairing,
// which are not installed, then one sentence for each failure. Pairings are matched by app name
// and matter only for laid apps, so a pairing for a missing app is not mentioned.
std::string office_receipt(const plugins::HostOutcomes& outcomes, const plugins::Pairings& pairings) {
  std::vector<std::string> laid, laid_paired, laid_unpaired, missing;
  for (const auto& [app, outcome] : outcomes) {
    if (std::holds_alternative<plugins::Laid>(outcome)) {
      laid.push_back(app);
      bool paired = std::any_of(pairings.begin(), pairings.end(), [&](const auto& p) { return p.first == app; });
      (paired ? laid_paired : laid_unpaired).push_back(app);
    } else if (std::holds_alternative<plugins::Missing>(outcome)) {
      missing.push_back(app);
    }
  }
  std::string clause;
  // The clause names apps only when some laid ones are paired and others are not. With Word and
  // Excel paired and PowerPoint not, it reads ", Word and Excel with a pairing it takes on first
  // start", and a later sentence covers PowerPoint. With no laid app paired it stays empty.
  if (!laid_paired.empty() && laid_unpaired.empty()) clause = ", with a pairing it takes on first start";
  else if (!laid_paired.empty())
    clause = fmt::format(", {} with a pairing it takes on first start", join_names(laid_paired));
  std::vector<std::string> sentences;
  if (laid.empty())
    sentences.emplace_back("Nothing was set up.");
  else
    sentences.push_back(
        fmt::format("Laid dovrik's add-in for {} on {}{}. {}", join_names(laid), kThisPc, clause, kOfficeGuidance));
  if (!laid_unpaired.empty())
    sentences.push_back(fmt::format("{} carried no pairing of its own, so its pane offers Connect when it starts.",
                                    join_names(laid_unpaired)));
  if (!missing.empty())
    sentences.push_back(
        fmt::format("{} {} not on {}.", join_names(missing), missing.size() == 1 ? "is" : "are", kThisPc));
  for (const auto& [app, outcome] : outcomes)
    if (const auto* failed = std::get_if<plugins::Failed>(&outcome))
      sentences.push_back(fmt::format("{}: {}.", app, failed->why));
  std::string receipt;
  for (const std::string& sentence : sentences) receipt += (receipt.empty() ? "" : " ") + sentence;
  return receipt;
}

// A host whose key is absent or null is laid without a pairing, so an empty object is accepted. A
// value that is present but malformed refuses the whole act, even for an app that is not
// installed. Keys that are not in kOfficeHosts are ignored, because only the table's names are
// looked up.
road::ActAnswer set_up_office(const Json& pair, const SetUpPlaces& places, const platform::Platform& platform) {
  if (!pair.is_object()) return std::unexpected(Refusal(kBadPairing));
  plugins::Pairings pairings;
  for (const plugins::OfficeHost& row : plugins::kOfficeHosts) {
    const Json* value = base::member(pair, row.app);
    if (value == nullptr || value->is_null()) continue;
    if (!value->is_string() || !plugins::pairing_well_formed(value->get_ref<const std::string&>()))
      return std::unexpected(Refusal(kBadPairing));
    pairings.emplace_back(row.app, value->get<std::string>());
  }
  auto manifest = plugins::read_hand_resource(platform, plugins::kOfficeManifestResource);
  if (!manifest)
    return std::unexpected(Refusal(fmt::format(
        "Nothing was set up: this copy of dovrik carries no add-in to lay down ({}).", manifest.error().sentence)));
  // The rewrites that follow search and decode the manifest as UTF-8, so other bytes are refused
  // before any host is laid.
  if (!base::is_valid_utf8(*manifest))
    return std::unexpected(Refusal("Nothing was set up: the add-in this copy of dovrik carries could not be read."));
  // Done once, before the manifest is split by host, so all the manifests of one set-up carry the
  // same version.
  std::string text = plugins::rewrite_manifest_version(*manifest, places.now);
  plugins::HostOutcomes outcomes = plugins::lay_office_manifests(places.office, text, pairings);
  // One laid host is enough for success; the others are told in the receipt and the status. When
  // none is laid the answer is still a done answer, with "success" false and a receipt that opens
  // with "Nothing was set up."
  bool success = std::any_of(outcomes.begin(), outcomes.end(),
                             [](const auto& o) { return std::holds_alternative<plugins::Laid>(o.second); });
  std::vector<std::string> paired_apps;
  for (const auto& [app, pairing] : pairings) paired_apps.push_back(app);
  Json status = plugins::office_set_up_status(outcomes, paired_apps);
  status["pc"] = true;
  Json answer = road::done_answer(office_receipt(outcomes, pairings),
                                  road::act_record("set up", "Microsoft Office", success));
  answer["success"] = success;
  answer["office"] = std::move(status);
  return answer;
}

}  // namespace

// An unknown application data folder ends the act here for either hand, before the hand's name is
// looked at. `platform.folders` must be set, as it is dereferenced without a check.
road::ActAnswer set_up_worker(const platform::Platform& platform, base::Clock& clock, std::mutex& plugin_files,
                              std::string_view hand, const Json& pair) {
  SetUpPlaces places;
  places.home = home_folder(*platform.folders);
  DOVRIK_TRY(data, plugins::hands_data_folder(*platform.folders));
  // This must stay the same path that figma_plugin_folder builds, or follow_laid_plugin would look
  // for the laid plugin in another place.
  places.figma_folder = *data / plugins::kFigmaResources;
  auto since = std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  // A clock set before 1970 counts as 0, which rewrite_manifest_version in turn treats as its own
  // epoch.
  places.now = std::max<std::int64_t>(since, 0);
  places.office = plugins::office_places(platform, *data);
  return set_up_hand(hand, pair, places, platform, plugin_files);
}

// The name must match exactly, in lower case, so "Figma" gets the refusal that lists the choices.
// Only the Figma branch takes the mutex, since the Office branch does not touch the plugin's
// files.
road::ActAnswer set_up_hand(std::string_view hand, const Json& pair, const SetUpPlaces& places,
                            const platform::Platform& platform, std::mutex& plugin_files) {
  if (hand == "figma") return set_up_figma(pair, places, platform, plugin_files);
  if (hand == "office") return set_up_office(pair, places, platform);
  return std::unexpected(Refusal("no_means", "Name the hand to set up: office or figma."));
}

}  // namespace dovrik::computer::set_up
