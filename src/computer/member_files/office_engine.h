#pragma once
// A read or a change of an Office, Hangul or PDF file by the server's engine, on the act's task.
#include "computer/road/act_row.h"

namespace dovrik::computer::office {

road::Json office_engine_act(road::ActContext& c, bool is_edit);

}  // namespace dovrik::computer::office
