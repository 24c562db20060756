#include "computer/executor/act_table.h"

#include <unordered_map>

#include "computer/apps/rows.h"
#include "computer/code/rows.h"
#include "computer/files_for_good/rows.h"
#include "computer/fonts/rows.h"
#include "computer/looks/rows.h"
#include "computer/member_files/rows.h"
#include "computer/personal_data/rows.h"
#include "computer/printers/rows.h"
#include "computer/programs/rows.h"
#include "computer/relay/rows.h"
#include "computer/save/rows.h"
#include "computer/set_up/rows.h"

namespace dovrik::computer::executor {
namespace {

// One line per family.
constexpr road::ActRows (*kFamilies[])() = {
    member_files::rows,
    save::rows,
    looks::rows,
    apps::rows,
    code::rows,
    programs::rows,
    fonts::rows,
    files_for_good::rows,
    relay::rows,
    set_up::rows,
    printers::rows,
    personal_data::rows,
};

struct Table {
  road::ActRows rows = all_rows();
  std::unordered_map<std::string_view, const road::ActRow*> by_name = index(rows);

  static road::ActRows all_rows() {
    road::ActRows rows;
    for (auto family : kFamilies)
      for (road::ActRow& row : family()) rows.push_back(std::move(row));
    return rows;
  }
  static std::unordered_map<std::string_view, const road::ActRow*> index(const road::ActRows& rows) {
    std::unordered_map<std::string_view, const road::ActRow*> out;
    for (const road::ActRow& row : rows) out.emplace(row.name, &row);
    return out;
  }
};

const Table& table() {
  static const Table kTable;
  return kTable;
}

}  // namespace

const road::ActRows& act_rows() { return table().rows; }

const road::ActRow* find_act_row(std::string_view name) {
  const auto& by_name = table().by_name;
  auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

}  // namespace dovrik::computer::executor
