/*
 * Moves or renames one item. Both path texts are resolved first, so a refused path leaves the disk
 * as it was. Missing folders are then made, a taken destination is refused, and the rename runs.
 * Facts about the item are read on both sides of the rename, because the old path no longer leads
 * to it afterwards. The ledger and the answer's witness are filled only once the rename has
 * succeeded.
 */
#include "computer/acts/move_files.h"

#include <fmt/format.h>

#include "base/text.h"
#include "computer/acts/ledger.h"
#include "computer/acts/member_paths.h"
#include "computer/computer.h"

namespace dovrik::computer::acts {
namespace {

namespace fs = std::filesystem;

std::string already_there(const Computer& computer, const fs::path& destination) {
  return fmt::format("{} already exists \u2014 nothing was moved.", computer.display_path(destination.native()));
}

}  // namespace

std::expected<Json, StatusText> move_files(Computer& computer, const std::vector<std::string>& folders,
                                           std::string_view from_text, std::string_view to_text) {
  auto from = resolve_member_path(computer, folders, from_text, true);
  if (!from) return std::unexpected(from.error());
  auto to = resolve_member_path(computer, folders, to_text, false);
  if (!to) return std::unexpected(to.error());

  std::error_code error;
  fs::path destination;
  // A closing slash means "into this folder": moving a.txt to "~/Docs/" gives ~/Docs/a.txt, while
  // "~/Docs" names the destination itself and is refused when that folder exists.
  if (base::trim_white_space(to_text).ends_with('/')) {
    fs::create_directories(*to, error);
    if (error) return std::unexpected(fmt::format("Could not make that folder: {}", error.message()));
    if (!from->has_filename()) return std::unexpected(std::string("Nothing to move."));
    destination = *to / from->filename();
  } else {
    destination = *to;
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), error);
    if (error) return std::unexpected(fmt::format("Could not make its folder: {}", error.message()));
  }
  if (computer.platform().files->info(destination, false)) return std::unexpected(already_there(computer, destination));

  Json before = file_facts(*from);
  // The look above can be out of date by now, so a file_exists error from the rename itself gets
  // the same sentence.
  error = computer.platform().writes->rename_no_replace(*from, destination);
  if (error == std::errc::file_exists) return std::unexpected(already_there(computer, destination));
  if (error) return std::unexpected(fmt::format("Could not move it: {}", error.message()));

  const std::string name = from->filename().string();
  move_seen(computer, from->native(), destination.native());
  Json witness = Json::array();
  // An item without facts still counts as moved; its witness then stays an empty array.
  if (!before.is_null()) {
    Json record = change_record(computer.display_path(destination.native()), before, file_facts(destination));
    record["from"] = computer.display_path(from->native());
    witness.push_back(std::move(record));
  }
  Json answer = done_answer(fmt::format("Moved {} to {}.", name, computer.display_path(destination.native())),
                            act_record("moved", name, true));
  set_witness(answer, std::move(witness));
  return answer;
}

}  // namespace dovrik::computer::acts
