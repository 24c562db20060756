/*
 * Gathers the row sets of the computer families into one table that lives as long as the process,
 * and hands out a reference to it. The families know nothing of each other here: where one needs
 * another's function, as files_for_good needs member_files::previous_versions_reply, it is passed
 * in.
 */
#include "startup/act_table.h"

#include "computer/apps/rows.h"
#include "computer/code/rows.h"
#include "computer/files_for_good/rows.h"
#include "computer/fonts/rows.h"
#include "computer/looks/rows.h"
#include "computer/member_files/kept_part.h"
#include "computer/member_files/rows.h"
#include "computer/personal_data/rows.h"
#include "computer/printers/rows.h"
#include "computer/programs/rows.h"
#include "computer/relay/rows.h"
#include "computer/save/rows.h"
#include "computer/set_up/rows.h"

namespace dovrik::startup {

using namespace computer;

const executor::ActTable& act_table() {
  // One line per family.
  static const executor::ActTable kTable{
      member_files::rows(),
      save::rows(),
      looks::rows(),
      apps::rows(),
      code::rows(),
      programs::rows(),
      fonts::rows(),
      files_for_good::rows(member_files::previous_versions_reply),
      relay::rows(),
      set_up::rows(),
      printers::rows(),
      personal_data::rows(),
  };
  // The static is built once, on the first call, even with several threads calling, so
  // make_services can keep its address.
  return kTable;
}

}  // namespace dovrik::startup
