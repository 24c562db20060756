/*
 * Builds the table that ties the trash, restore and erase acts to their handlers. Each row names
 * its text arguments, and its handler passes them on with the computer, services or settings taken
 * from the act's context.
 */
#include "computer/files_for_good/rows.h"

#include "computer/computer.h"
#include "computer/files_for_good/erase.h"
#include "computer/files_for_good/trash_item.h"
#include "computer/services.h"

namespace dovrik::computer::files_for_good {

road::ActRows rows(EarlierVersions earlier_versions) {
  using road::ActContext;
  using road::arg::Text;
  return {
      {.name = "ComputerTrash",
       .handler = road::runs(
           [](ActContext& c, std::string path) {
             return trash_item(c.computer, c.services, c.settings.folders, path);
           },
           Text{"path"})},
      {.name = "ComputerRestore",
       .handler = road::runs(
           [earlier_versions](ActContext& c, std::string path, std::string part) -> road::ActAnswer {
             // A non-empty part ends in the refusal that the callback supplies; only an empty one
             // reaches the bin.
             if (!part.empty())  // an earlier version
               return std::unexpected(earlier_versions(c.computer, c.settings.folders, path));
             return road::to_answer(restore_item(c.computer, c.services, path));
           },
           Text{"path"}, road::arg::Trimmed{"part"})},
      {.name = "ComputerErase",
       .handler = road::runs(
           [](ActContext& c, std::string path) {
             // Points into the act's own optional, or is null without a sign-off.
             const Json* signoff = c.act.signoff ? &*c.act.signoff : nullptr;
             return erase_for_good(c.computer, c.services, c.act.arguments, signoff, c.settings.folders, path);
           },
           Text{"path"})},
  };
}

}  // namespace dovrik::computer::files_for_good
