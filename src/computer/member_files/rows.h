#pragma once
// The acts on the member's files: list, read, write, change, move, copy, upload, find and open.
#include "computer/road/act_row.h"

namespace dovrik::computer::member_files {

// The family speaks the act road's words.
using namespace road;

road::ActRows rows();

// Whether the server's engine takes the read, or the change, rather than this computer: Office, Hangul and
// PDF files are read there unless their history is asked for, Office files changed unless a setting is.
bool office_engine_reads(const Act& act);
bool office_engine_edits(const Act& act);

}  // namespace dovrik::computer::member_files
