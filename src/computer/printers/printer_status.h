#pragma once
// The printers of this computer read from their listing, and how the answers show them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/printers.h"

namespace dovrik::computer::printers {

using base::Json;

struct Printer {
  std::string name;
  std::string queue;
  std::string location;
  std::string state = "idle";  // "idle", "printing" or "stopped"
  bool accepting = true;
  bool is_default = false;
};

inline constexpr std::string_view kThisPc = "this PC";
inline constexpr std::string_view kPrintersSettings = "Settings \u2192 Bluetooth & devices \u2192 Printers & scanners";

std::vector<Printer> parse_printer_status(const platform::PrinterListing& listing);
// By queue, then by name, then by queue with spaces written as "_"; ASCII case ignored each time.
std::optional<Printer> find_printer(const std::vector<Printer>& printers, std::string_view wanted);
// The first word of each line that has one.
std::vector<std::string> job_ids(std::string_view jobs_listing);

Json printer_json(const Printer& printer);
Json printers_json(const std::vector<Printer>& printers);
// Each printer's name, "{} (the default)" for the default, joined with ", ".
std::string printer_labels(const std::vector<Printer>& printers);

}  // namespace dovrik::computer::printers
