/*
 * Joins the row sets of the modules into one command table and builds the handler that finds a
 * command by name and runs it. The handler owns the table and an index into it; a row's run mode
 * decides whether the command runs on the calling thread or in a task of the app's runtime. Both
 * ways go through run_guarded, so a thrown error still becomes an answer.
 */
#include "startup/command_table.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <utility>

#include "approval_key/command_rows.h"
#include "computer/code/command_rows.h"
#include "computer/commands/command_rows.h"
#include "computer/files_for_good/command_rows.h"
#include "computer/finder/command_rows.h"
#include "computer/member_files/command_rows.h"
#include "downloads/command_rows.h"
#include "links/command_rows.h"
#include "notify/command_rows.h"
#include "resident/command_rows.h"
#include "resident/resident.h"
#include "shell/command_rows.h"
#include "update/command_rows.h"
#include "window/command_rows.h"

namespace dovrik::startup {
namespace {

using computer::commands::CommandContext;
using shell::CommandRows;
using shell::Runs;

// The command table: the families' and the modules' row sets, one line each, in the order of the table.
CommandRows command_table(CommandContext context) {
  // Switching This computer on goes on with the resident's step (the login item offer).
  context.switched_on = resident::switch_on_step;
  const std::vector<CommandRows> row_sets = {
      computer::commands::command_rows(std::make_shared<const CommandContext>(std::move(context))),
      computer::code::command_rows(),
      computer::files_for_good::command_rows(),
      computer::member_files::command_rows(),
      approval_key::command_rows(),
      computer::finder::command_rows(),
      notify::command_rows(),
      update::command_rows(),
      window::command_rows(),
      resident::command_rows(),
      links::command_rows(),
      downloads::command_rows(),
  };
  CommandRows table;
  for (const CommandRows& rows : row_sets) std::ranges::copy(rows, std::back_inserter(table));
  return table;
}

// Turns a std::exception from the command into a failure answer, so the page is not left waiting;
// the exception's own text is dropped.
shell::Answer run_guarded(const shell::CommandRun& run, const shell::Invocation& inv) {
  try {
    return run(inv);
  } catch (const std::exception&) {
    return shell::Answer::failure("The command could not run on this computer.");
  }
}

}  // namespace

shell::CommandHandler invoke_dispatch(CommandContext context) {
  auto table = std::make_shared<const CommandRows>(command_table(std::move(context)));
  auto index = std::make_shared<std::unordered_map<std::string_view, const shell::CommandRow*>>();
  // The index points into the table's rows, which stay put because the table is const from here on
  // and the handler holds both. With a duplicate name, emplace keeps the row that comes first.
  for (const auto& e : *table) index->emplace(e.name, &e);
  return [table, index](const shell::Invocation& inv) {
    auto it = index->find(inv.command);
    if (it == index->end()) return false;
    const shell::CommandRow& entry = *it->second;
    if (entry.runs == Runs::inline_run) {
      inv.respond(run_guarded(entry.run, inv));
      return true;
    }
    // The task holds the table too, so a task still running at exit never outlives its command.
    inv.app.runtime().spawn([table, run = entry.run, inv](std::stop_token) { inv.respond(run_guarded(run, inv)); });
    // True means that the command was found, not that it succeeded: its task may still be running.
    return true;
  };
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  // An empty context is enough to read names. The table is gone after the loop, so a row's name
  // must view storage that outlives it, such as a literal.
  for (const auto& e : command_table({})) names.push_back(e.name);
  return names;
}

}  // namespace dovrik::startup
