#pragma once
// The act table: every family's rows, found by the act's name.
#include <string_view>

#include "computer/road/act_row.h"

namespace dovrik::computer::executor {

// Every family's rows, in the table's order.
const road::ActRows& act_rows();
// The row of the act's name, or none.
const road::ActRow* find_act_row(std::string_view name);

}  // namespace dovrik::computer::executor
