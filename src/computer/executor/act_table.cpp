#include "computer/executor/act_table.h"

namespace dovrik::computer::executor {

ActTable::ActTable(std::initializer_list<road::ActRows> families) {
  for (const road::ActRows& family : families)
    for (const road::ActRow& row : family) rows_.push_back(row);
  for (const road::ActRow& row : rows_) by_name_.emplace(row.name, &row);
}

const road::ActRow* ActTable::find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

}  // namespace dovrik::computer::executor
