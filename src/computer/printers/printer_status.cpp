/*
 * Reads the text listings of the printer service into Printer values and shapes them for answers.
 * parse_printer_status builds the list from the state lines first; the accept and default lines
 * then only mark printers already found. The wording matched is that of the English lpstat
 * listings. find_printer resolves a name the member gave against that list, and the JSON and label
 * functions present it.
 */
#include "computer/printers/printer_status.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"

namespace dovrik::computer::printers {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view first_word(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !is_space(text[end])) ++end;
  return text.substr(start, end - start);
}

// The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a closing
// newline adds no empty line, but a blank line in the middle is kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// A line that begins "printer " opens a new entry; other lines add details to the entry opened
// last, so lines must come in their listed order.
void read_state_line(std::vector<Printer>& printers, std::string_view line) {
  if (line.starts_with("printer ")) {
    std::string_view rest = line.substr(8);
    std::string_view queue = first_word(rest);
    if (queue.empty()) return;
    Printer printer;
    // The queue serves as the name until a Description line gives a better one.
    printer.queue = printer.name = std::string(queue);
    // "now printing" is tested first and wins over "disabled". With neither, the state stays
    // "idle".
    if (rest.find(" now printing ") != std::string_view::npos) printer.state = "printing";
    else if (rest.find("disabled") != std::string_view::npos) printer.state = "stopped";
    printers.push_back(std::move(printer));
    return;
  }
  // A detail line before the first printer belongs to no entry.
  if (printers.empty()) return;
  std::string_view trimmed = base::trim_white_space(line);
  if (trimmed.starts_with("Description:")) {
    std::string_view name = base::trim_white_space(trimmed.substr(12));
    // An empty description leaves the queue as the name, so a printer always has one to show.
    if (!name.empty()) printers.back().name = std::string(name);
  } else if (trimmed.starts_with("Location:")) {
    printers.back().location = std::string(base::trim_white_space(trimmed.substr(9)));
  }
}

}  // namespace

std::vector<Printer> parse_printer_status(const platform::PrinterListing& listing) {
  std::vector<Printer> printers;
  for (std::string_view line : lines_of(listing.state_lines)) read_state_line(printers, line);
  for (std::string_view line : lines_of(listing.accept_lines)) {
    std::string_view queue = first_word(line);
    if (queue.empty()) continue;
    for (Printer& printer : printers)
      if (printer.queue == queue) {
        // "Office not accepting requests since ..." sets false for the queue Office. A printer
        // with no line here keeps its default, true.
        printer.accepting = line.find(" not accepting ") == std::string_view::npos;
        break;
      }
  }
  constexpr std::string_view kDefault = "system default destination:";
  for (std::string_view line : lines_of(listing.default_line)) {
    if (line.size() < kDefault.size() || !line.starts_with(kDefault)) continue;
    std::string_view queue = base::trim_white_space(line.substr(kDefault.size()));
    // The default may name an instance after a slash: "Office/draft" marks the queue "Office".
    queue = queue.substr(0, queue.find('/'));
    // Sets or clears the flag on each printer. A default that matches no queue leaves none marked.
    if (!queue.empty())
      for (Printer& printer : printers) printer.is_default = printer.queue == queue;
    break;
  }
  return printers;
}

std::optional<Printer> find_printer(const std::vector<Printer>& printers, std::string_view wanted) {
  wanted = base::trim_white_space(wanted);
  std::string underscored(wanted);
  // "Front Desk" also finds the queue "Front_Desk", since CUPS queue names cannot hold spaces.
  std::replace(underscored.begin(), underscored.end(), ' ', '_');
  // Each rule runs over the whole list before the next, so a queue match on a later printer beats
  // a name match on an earlier one.
  for (const Printer& p : printers)
    if (base::equal_ignoring_ascii_case(p.queue, wanted)) return p;
  for (const Printer& p : printers)
    if (base::equal_ignoring_ascii_case(p.name, wanted)) return p;
  for (const Printer& p : printers)
    if (base::equal_ignoring_ascii_case(p.queue, underscored)) return p;
  return std::nullopt;
}

std::vector<std::string> job_ids(std::string_view jobs_listing) {
  std::vector<std::string> out;
  for (std::string_view line : lines_of(jobs_listing))
    if (std::string_view id = first_word(line); !id.empty()) out.emplace_back(id);
  return out;
}

Json printer_json(const Printer& printer) {
  Json out = Json::object();
  out["name"] = printer.name;
  out["queue"] = printer.queue;
  out["default"] = printer.is_default;
  out["state"] = printer.state;
  out["accepting"] = printer.accepting;
  out["location"] = printer.location;
  return out;
}

Json printers_json(const std::vector<Printer>& printers) {
  Json out = Json::array();
  for (const Printer& printer : printers) out.push_back(printer_json(printer));
  return out;
}

std::string printer_labels(const std::vector<Printer>& printers) {
  std::string out;
  for (const Printer& printer : printers) {
    if (!out.empty()) out += ", ";
    out += printer.is_default ? fmt::format("{} (the default)", printer.name) : printer.name;
  }
  return out;
}

}  // namespace dovrik::computer::printers
