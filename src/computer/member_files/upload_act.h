#pragma once
// ComputerUploadFile on the act's task: the file is read on a blocking worker and posted to the server.
#include <string>

#include "computer/road/act_row.h"

namespace dovrik::computer::member_files {

// The family speaks the act road's words.
using namespace road;

Json upload_act(ActContext& c, std::string from);

}  // namespace dovrik::computer::member_files
