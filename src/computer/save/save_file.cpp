#include "computer/save/save_file.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/road/file_bytes.h"
#include "computer/road/ledger.h"
#include "computer/road/member_paths.h"
#include "computer/road/gates.h"
#include "computer/computer.h"
#include "computer/files/replace_file.h"

namespace dovrik::computer::save {
namespace {

namespace fs = std::filesystem;

std::string last_part(std::string_view from) {
  while (from.ends_with('/')) from.remove_suffix(1);
  std::size_t slash = from.rfind('/');
  return std::string(slash == std::string_view::npos ? from : from.substr(slash + 1));
}

// Where nothing was, nothing that came meanwhile is replaced. None on success, else the refusal.
std::optional<std::string> write_through_sibling(Computer& computer, const fs::path& target, bool replace,
                                                 std::string_view bytes) {
  platform::FileWrites& writes = *computer.platform().writes;
  if (replace) return files::replace_file_safely(writes, target, bytes);
  auto made = files::write_new_file(writes, target, bytes);
  if (made) return std::nullopt;
  if (made.error().exists)
    return fmt::format("Nothing was saved: {} changed while dovrik was fetching the file.", target.filename().string());
  return std::move(made.error().sentence);
}

}  // namespace

std::expected<SavePlan, Refusal> save_file_act(Computer& computer, std::string_view from_text, std::string_view to) {
  Config settings = computer.config_snapshot();
  if (!settings.enabled) return std::unexpected(Refusal(road::kSwitchedOffSentence));
  std::string from(base::trim_white_space(from_text));
  std::string name = last_part(from);
  if (name.empty() || from.size() < 11 || !from.starts_with("/workspace/"))
    return std::unexpected(Refusal("Name the workspace file to save (`from`), e.g. Documents/q3/deck.pptx."));

  DOVRIK_TRY(resolved, road::resolve_member_path(computer, settings.folders, to, false));
  fs::path target = *resolved;
  std::error_code error;
  if (base::trim_white_space(to).ends_with('/') || fs::is_directory(*resolved, error)) {
    DOVRIK_TRY(inside, road::resolve_member_path(computer, settings.folders,
                                                 fmt::format("{}/{}", resolved->string(), name), false));
    target = *inside;
  }

  Json facts = road::file_facts(target);
  if (fs::exists(fs::symlink_status(target, error))) {
    auto digest = road::facts_digest(facts);
    auto seen = road::seen_digest(computer, target.native());
    if (!digest || !seen || *seen != *digest)
      return std::unexpected(Refusal(fmt::format(
          "Nothing was saved: {} is already in that folder and is not a file you made or read this session. Save it "
          "under another name, or ask them whether to replace it.",
          target.filename().string())));
  }
  return SavePlan{std::move(target), std::move(facts)};
}

std::expected<Json, Refusal> store_saved_file(Computer& computer, const fs::path& target, const Json& planned_facts,
                                              std::string_view bytes) {
  const std::string name = target.filename().string();
  std::error_code error;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), error);
  if (error) return std::unexpected(Refusal(fmt::format("Could not make its folder: {}", error.message())));

  Json now = road::file_facts(target);
  if (road::facts_digest(now) != road::facts_digest(planned_facts) || now.is_null() != planned_facts.is_null())
    return std::unexpected(
        Refusal(fmt::format("Nothing was saved: {} changed while dovrik was fetching the file.", name)));
  if (auto failed = write_through_sibling(computer, target, !planned_facts.is_null(), bytes))
    return std::unexpected(Refusal(std::move(*failed)));

  Json after = road::file_facts(target);
  road::note_file_seen(computer, target.native(), after);
  fs::path folder = target.has_parent_path() ? target.parent_path() : target;
  Json answer = road::done_answer(fmt::format("{} {} in {}.", planned_facts.is_null() ? "Saved" : "Replaced", name,
                                              computer.display_path(folder.native())),
                                  road::act_record("saved", name, true));
  road::set_witness(answer,
                    Json::array({road::change_record(computer.display_path(target.native()), planned_facts, after)}));
  return answer;
}

}  // namespace dovrik::computer::save
