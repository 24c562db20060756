/*
 * Saves in two steps with the fetch of the bytes between them. save_file_act settles where the
 * file may go and keeps the facts of what is already there; store_saved_file reads those facts
 * again just before it writes and refuses when they differ. The SavePlan carries target and facts
 * from one to the other, and its `facts` also choose the kind of write: null makes a new file,
 * anything else replaces the one there.
 */
#include "computer/save/save_file.h"

#include <fmt/format.h>

#include "base/text.h"
#include "computer/computer_files.h"
#include "computer/road/file_bytes.h"
#include "computer/road/ledger.h"
#include "computer/road/gates.h"
#include "computer/computer.h"
#include "computer/files/replace_file.h"
#include "computer/files/sibling_records.h"
#include "base/try.h"

namespace dovrik::computer::save {
namespace {

namespace fs = std::filesystem;

// Closing slashes go first, so "/workspace/docs/" gives "docs". Text that is empty or all slashes
// gives an empty name, which save_file_act refuses.
std::string last_part(std::string_view from) {
  while (from.ends_with('/')) from.remove_suffix(1);
  std::size_t slash = from.rfind('/');
  return std::string(slash == std::string_view::npos ? from : from.substr(slash + 1));
}

Refusal changed_meanwhile(std::string_view name) {
  return Refusal(fmt::format("Nothing was saved: {} changed while dovrik was fetching the file.", name));
}

}  // namespace

std::expected<SavePlan, Refusal> save_file_act(Computer& computer, std::string_view from_text, std::string_view to) {
  Config settings = computer.config_snapshot();
  if (!settings.enabled) return std::unexpected(Refusal(road::kSwitchedOffSentence));
  std::string from(base::trim_white_space(from_text));
  std::string name = last_part(from);
  // The prefix counts its closing slash, 11 characters in all, so "/workspace" and
  // "/workspaces/a.txt" are both refused.
  if (name.empty() || from.size() < 11 || !from.starts_with("/workspace/"))
    return std::unexpected(Refusal("Name the workspace file to save (`from`), e.g. Documents/q3/deck.pptx."));

  DOVRIK_TRY(target, road::resolve_member_item(computer, settings.folders, to, false));
  std::error_code error;
  // A folder as target takes the workspace file's name: "~/Documents/" with
  // "/workspace/q3/deck.pptx" becomes deck.pptx in Documents. The joined path is resolved afresh,
  // because the checks made on the folder say nothing about the item inside it. With `error`
  // passed, a failed look counts as "not a folder" instead of throwing.
  if (base::trim_white_space(to).ends_with('/') || fs::is_directory(target->path, error)) {
    target = road::resolve_member_item(computer, settings.folders,
                                       fmt::format("{}/{}", target->path.string(), name), false);
    DOVRIK_TRY_DO(target);
  }

  // What is there is looked at through its folder held open beneath the grant, as the write will reach it.
  const std::string file_name = target->path.filename().string();
  Json facts = nullptr;
  bool there = false;
  // Planning makes no folders. If the holder cannot be opened, as when it does not exist yet,
  // `there` stays false and `facts` null, and store_saved_file makes the folder later.
  if (auto holder = road::open_member_holder(computer, *target, false)) {
    there = (*holder)->entry_info(file_name).has_value();
    if (there) facts = road::file_facts(**holder, file_name);
  }
  if (there) {
    auto digest = road::facts_digest(facts);
    auto seen = road::seen_digest(computer, target->path.native());
    // A missing digest on either side refuses as well, so an existing item is only planned for
    // replacement when its present facts match what the ledger holds for that path.
    if (!digest || !seen || *seen != *digest)
      return std::unexpected(Refusal(fmt::format(
          "Nothing was saved: {} is already in that folder and is not a file you made or read this session. Save it "
          "under another name, or ask them whether to replace it.",
          file_name)));
  }
  return SavePlan{std::move(*target), std::move(facts)};
}

std::expected<Json, Refusal> store_saved_file(Computer& computer, const SavePlan& plan, std::string_view bytes) {
  const fs::path& target = plan.target.path;
  const std::string name = target.filename().string();
  auto holder = road::open_member_holder(computer, plan.target, true);
  if (!holder) return std::unexpected(Refusal(fmt::format("Could not make its folder: {}", holder.error().message())));
  platform::OpenFolder& folder = **holder;
  files::SiblingRecords records = files::sibling_records(computer);

  auto open = folder.open_file(name);
  Json now = open ? road::file_facts(**open) : Json(nullptr);
  // Two missing digests compare equal, so the null test is needed to tell "nothing there" from
  // facts that have no digest.
  if (road::facts_digest(now) != road::facts_digest(plan.facts) || now.is_null() != plan.facts.is_null())
    return std::unexpected(changed_meanwhile(name));
  // In the replacing branch `open` surely holds a file: plan.facts is not null there, the test
  // above made `now` agree, and `now` is only non-null when the open succeeded.
  if (plan.facts.is_null()) {
    // Where nothing was, nothing that came meanwhile is replaced.
    if (auto made = files::write_new_file(folder, name, bytes, &records); !made)
      return std::unexpected(made.error().exists ? changed_meanwhile(name) : Refusal(std::move(made.error().sentence)));
  } else if (auto failed = files::replace_file_safely(folder, name, bytes, open->get(), &records)) {
    return std::unexpected(Refusal(std::move(*failed)));
  }

  // Read back after the write, because both the ledger and the witness need the facts of the new
  // content, not those in the plan.
  Json after = road::file_facts(folder, name);
  road::note_file_seen(computer, target.native(), after);
  fs::path shown = target.has_parent_path() ? target.parent_path() : target;
  Json answer = road::done_answer(fmt::format("{} {} in {}.", plan.facts.is_null() ? "Saved" : "Replaced", name,
                                              computer.display_path(shown.native())),
                                  road::act_record("saved", name, true));
  road::set_witness(answer,
                    Json::array({road::change_record(computer.display_path(target.native()), plan.facts, after)}));
  return answer;
}

}  // namespace dovrik::computer::save
