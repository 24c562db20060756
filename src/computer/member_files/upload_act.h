#pragma once
// ComputerUploadFile on the act's task: the file is read on a blocking worker and posted to the server.
#include <string>

#include "computer/road/act_row.h"

namespace dovrik::computer::acts {

Json upload_act(ActContext& c, std::string from);

}  // namespace dovrik::computer::acts
