/*
 * Declares the calls that show, widen and withdraw what coding folders are granted; each answers
 * with fresh folder lists for the page to redraw from.
 */
#pragma once
// The settings page's coding folder commands.
#include <expected>
#include <string>

#include "base/json.h"
#include "base/refusal.h"
#include "computer/computer.h"
#include "shell/app.h"

namespace dovrik::computer::commands {

base::Json computer_coding(const shell::App& app, Computer& computer);
// Turning on asks the member and may be refused; turning off asks nothing and answers given as
// false.
std::expected<base::Json, base::Refusal> computer_coding_full(const shell::App& app, Computer& computer,
                                                              const std::string& folder, bool on);
base::Json computer_forget_coding(const shell::App& app, Computer& computer, const std::string& folder);

}  // namespace dovrik::computer::commands
