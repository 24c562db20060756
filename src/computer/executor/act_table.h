#pragma once
// The act table: every family's rows, found by the act's name. The start-up assembles the one table of the run.
#include <initializer_list>
#include <string_view>
#include <unordered_map>

#include "computer/road/act_row.h"

namespace dovrik::computer::executor {

class ActTable {
 public:
  // The families' row sets, in the table's order.
  explicit ActTable(std::initializer_list<road::ActRows> families);
  ActTable(const ActTable&) = delete;
  ActTable& operator=(const ActTable&) = delete;

  const road::ActRows& rows() const { return rows_; }
  // The row of the act's name, or none.
  const road::ActRow* find(std::string_view name) const;

 private:
  road::ActRows rows_;
  std::unordered_map<std::string_view, const road::ActRow*> by_name_;
};

}  // namespace dovrik::computer::executor
