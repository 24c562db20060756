#pragma once
// A read or a change of an Office, Hangul or PDF file by the server's engine, on the act's task.
#include "computer/road/act_row.h"

namespace dovrik::computer::member_files {

// The family speaks the act road's words.
using namespace road;

road::Json office_engine_act(road::ActContext& c, bool is_edit);

}  // namespace dovrik::computer::member_files
