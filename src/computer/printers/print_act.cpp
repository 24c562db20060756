/*
 * Prints one file of the member's on one printer, and reads the state of the printers. A print
 * first settles the path, the file's kind and the printer, so a refusal on those grounds comes
 * before anything is copied or converted. Then a private copy is taken, turned into JPEG or PDF
 * where its kind needs it, and handed to print_file. The file sent lives in a work folder that
 * must be held until print_file returns. Both acts find printers through list_printers and
 * find_printer, so they understand the same names.
 */
#include "computer/printers/print_act.h"

#include <fmt/format.h>

#include "base/ids.h"
#include "base/try.h"
#include "computer/archive/zip_archive.h"
#include "computer/computer.h"
#include "computer/looks/looks.h"
#include "computer/looks/pdf_looks.h"
#include "computer/looks/work_folder.h"
#include "computer/office/office_apps.h"
#include "computer/printers/print_pages.h"
#include "computer/printers/printer_status.h"
#include "computer/road/gates.h"
#include "computer/road/member_paths.h"
#include "platform/pdf_pages.h"
#include "platform/pictures.h"
#include "platform/printers.h"
#include "platform/programs.h"

namespace dovrik::computer::printers {
namespace {

using road::ActAnswer;
using road::ActContext;
using road::Refusal;

constexpr std::string_view kPrinted = "Nothing was printed: ";
// What the converter may print about a picture; more is not kept.
constexpr std::size_t kConverterOutputCap = 64u << 10;

// A platform without a printer service gives an empty list, which the acts treat the same way as a
// computer with no printer added.
std::vector<Printer> list_printers(const Computer& computer) {
  const auto& service = computer.platform().printers;
  if (!service) return {};
  return parse_printer_status(service->status_listing());
}

// The comparison is exact, so `kind` has to be in lower case and without a dot. The kinds listed
// are handed to print_file as the private copy, with no conversion before it.
bool printed_unchanged(std::string_view kind) {
  for (std::string_view k : {"pdf", "png", "jpg", "jpeg", "gif", "tif", "tiff", "bmp"})
    if (kind == k) return true;
  return false;
}

// What is sent to the printer, and the work folder that holds it while it is sent.
struct Prepared {
  std::filesystem::path file;
  // Goes into the receipt right after the printer's name, so it brings its own leading comma;
  // empty when there is nothing to add.
  std::string how;
  // Owns the folder without naming its type, because the folder may come from the copy, the
  // converter or the document drawing. `file` can be counted on only while this is held.
  std::shared_ptr<const void> keep;
};

// A HEIC or WebP picture (the private copy taken of it) turned into JPEG by the system's converter, in a work
// folder of its own.
std::expected<Prepared, Refusal> converted(const ActContext& c, const std::filesystem::path& path,
                                           std::string_view name) {
  // Made before the first step because each failure below gives this same sentence.
  Refusal unread(fmt::format("Nothing was printed: {} could not be read as a picture.", name));
  const auto& programs = c.computer.platform().programs;
  if (!programs) return std::unexpected(unread);
  auto folder = looks::make_work_folder(c.computer, "dovrik-print-");
  if (!folder) return std::unexpected(unread);
  // The new id gives the output a name of its own, and the same name is used below to look the
  // result up.
  const std::filesystem::path jpeg = (*folder)->path() / fmt::format("dovrik-print-{}.jpg", base::new_uuid_v4());
  platform::ProgramRun run;
  run.program = "sips";
  run.arguments = {"-s", "format", "jpeg", path.string(), "--out", jpeg.string()};
  auto ran = platform::run_bounded(*programs, c.clock(), std::move(run), {}, std::nullopt, kConverterOutputCap);
  auto made = (*folder)->folder().entry_info(jpeg.filename().string());
  // Exit code 0 alone is not enough: the output must also be there, as a plain file and not a
  // link, before its path is passed on for printing.
  if (!ran || ran->exit_code != 0 || !made || !made->is_file() || made->link)
    return std::unexpected(unread);  // the work folder goes with what the converter left
  // Moving the folder into `keep` lets the JPEG outlive this function. `how` stays empty, so the
  // receipt does not mention the conversion.
  return Prepared{jpeg, {}, std::move(*folder)};
}

// Turns a document into a PDF through the same drawing that looks use, then adapts its refusal and
// its result to printing.
std::expected<Prepared, Refusal> drawn(const ActContext& c, const looks::LookedFile& taken, std::string_view name) {
  auto pdf = looks::draw_document_pdf(c.computer, taken, name);
  if (!pdf) {
    Refusal refusal = pdf.error();
    // The drawing words its refusals for a look. "Nothing was seen" is 16 characters long, so
    // "Nothing was seen: X" becomes "Nothing was printed: X"; a sentence without that phrase
    // passes through as it is.
    if (auto at = refusal.sentence.find("Nothing was seen"); at != std::string::npos)
      refusal.sentence.replace(at, 16, "Nothing was printed");
    return std::unexpected(std::move(refusal));
  }
  // With an app called Word the receipt reads "Sent one copy of a.docx to Office, as Word draws
  // it".
  return Prepared{pdf->pdf, fmt::format(", as {} draws it", pdf->app), pdf->keep};
}

// Takes the word after "request id is ": "request id is Office-12 (1 file(s))" gives "Office-12".
// The result is empty when the phrase is missing or only white space follows it.
std::string job_of(std::string_view line) {
  constexpr std::string_view kRequest = "request id is ";
  auto at = line.find(kRequest);
  if (at == std::string_view::npos) return {};
  std::string_view rest = line.substr(at + kRequest.size());
  auto start = rest.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string_view::npos) return {};
  rest = rest.substr(start);
  // When no white space follows the id, find_first_of gives npos and substr keeps the rest of the
  // line.
  return std::string(rest.substr(0, rest.find_first_of(" \t\r\n\f\v")));
}

bool is_full_path(std::string_view path) { return path.starts_with('/'); }

}  // namespace

ActAnswer printer_print(ActContext& c) {
  Computer& computer = c.computer;
  const std::string path = road::read(c.act, road::arg::Trimmed{"path"});
  // Only a relative path such as "report.pdf" is refused here. An empty path and one that begins
  // with "~" go on to resolve_member_item.
  if (!path.empty() && !is_full_path(path) && !path.starts_with('~'))
    return std::unexpected(Refusal(
        "no_means", fmt::format("Nothing was printed: {} is not a file on this computer. A workspace file is printed "
                                "from their computer: copy it to their computer first, then Copy that file to "
                                "printer:.",
                                path)));
  auto item = road::resolve_member_item(computer, c.settings.folders, path, true);
  if (!item) {
    Refusal refusal = item.error();
    // The resolver's refusal is kept whole and only gets the opening words that the other refusals
    // of this act carry.
    refusal.sentence.insert(0, kPrinted);
    return std::unexpected(std::move(refusal));
  }
  const std::string name = archive::file_name_text(item->path);
  // Opened once, beneath its grant: what is printed is what was checked, whatever takes the path's place after.
  auto open = road::open_member_file(computer, *item);
  if (!open) {
    // A folder and a pipe or device are told apart by the error that opening gives, not by a
    // separate check of the path beforehand, so the answer is about the very thing that was
    // opened.
    if (open.error() == std::errc::is_a_directory)
      return std::unexpected(
          Refusal(fmt::format("Nothing was printed: {} is a folder \u2014 Copy each file in it to printer:.", name)));
    if (open.error() == std::errc::operation_not_supported)
      return std::unexpected(Refusal(fmt::format(
          "Nothing was printed: {} is not a file that holds pages (a pipe or a device), so it is not read.", name)));
    return std::unexpected(
        Refusal(fmt::format("Nothing was printed: {} could not be read ({}).", name, open.error().message())));
  }
  const std::string kind = road::file_kind(item->path.string());
  // These three flags decide the route: unchanged sends the copy itself, picture goes through
  // converted, document through drawn. A new kind has to be covered by one of them or it is
  // refused below.
  const bool unchanged = printed_unchanged(kind), picture = kind == "heic" || kind == "webp";
  const bool document = office::is_office_extension(kind);
  if (!unchanged && !picture && !document)
    return std::unexpected(Refusal(
        "no_means", fmt::format("Nothing was printed: {} is not a kind a printer takes from here \u2014 a PDF, a "
                                "picture, or a document its program draws (Word, Excel, PowerPoint, Pages, Numbers or "
                                "Keynote) prints. Say so in one line.",
                                name)));

  const std::vector<Printer> printers = list_printers(computer);
  const std::string wanted = road::read(c.act, road::arg::Trimmed{"printer"});
  if (printers.empty())
    return std::unexpected(Refusal(
        "no_means", fmt::format("Nothing was printed: {} has no printer added. The member adds one in {} \u2014 say so "
                                "in one line.",
                                kThisPc, kPrintersSettings)));
  std::optional<Printer> chosen;
  if (!wanted.empty()) {
    // A printer that was named but not found is refused with the list of names; the default is not
    // used in its place.
    chosen = find_printer(printers, wanted);
    if (!chosen)
      return std::unexpected(Refusal(fmt::format("Nothing was printed: there is no printer called {} on {}. Its "
                                                 "printers: {}.",
                                                 wanted, kThisPc, printer_labels(printers))));
  } else {
    // With no name given, the first printer marked as default is taken. When none is marked the
    // act refuses and does not pick one itself, even if there is only one printer.
    for (const Printer& p : printers)
      if (p.is_default && !chosen) chosen = p;
    if (!chosen)
      return std::unexpected(Refusal(fmt::format(
          "Nothing was printed: {} has no default printer. Name one, as printer:Name \u2014 its printers are {}.",
          kThisPc, printer_labels(printers))));
  }
  // Only a queue that takes no jobs is refused. A stopped one that still accepts goes on, and the
  // receipt then says that the job waits there.
  if (!chosen->accepting)
    return std::unexpected(Refusal(fmt::format(
        "Nothing was printed: {} is not taking jobs now. The member sees why in {} \u2014 say so in one line.",
        chosen->name, kPrintersSettings)));

  // The printers and the converters are given a private copy taken through that descriptor.
  auto taken = looks::take_open_file(computer, item->path, **open);
  if (!taken)
    return std::unexpected(
        Refusal(fmt::format("Nothing was printed: {} could not be read ({}).", name, taken.error().message())));
  // The descriptor is let go once the copy exists; the later steps work from `taken`.
  open->reset();
  // Kept now for the witness record, which is built only after the print has gone through.
  Json before = taken->facts;
  // Begins as the case with no conversion. `keep` shares the copy's folder, so for a PDF or a PNG
  // the copy is still there after taken->folder is reset below.
  std::expected<Prepared, Refusal> prepared = Prepared{taken->copy, {}, taken->folder};
  if (picture) prepared = converted(c, taken->copy, name);
  else if (document) prepared = drawn(c, *taken, name);
  DOVRIK_TRY_DO(prepared);
  // For a converted or drawn file this drops the hold on the first copy, which is no longer
  // needed; for an unchanged one `prepared` still holds it.
  taken->folder.reset();

  const auto& platform = computer.platform();
  // All three services are dereferenced in the next statement, so each must be there first.
  if (!platform.printers || !platform.pdf_pages || !platform.pictures) return road::not_reached(c);
  // The job is addressed by queue, which can differ from the name the member sees; `name` becomes
  // the job's title.
  auto line = print_file({*platform.printers, *platform.pdf_pages, *platform.pictures}, chosen->queue,
                         prepared->file, name);
  prepared->keep.reset();  // the converted or drawn file goes now, whatever the result
  DOVRIK_TRY_DO(line);

  // May be empty. The receipt then leaves out the "(job ...)" part, and the answer carries an
  // empty "job".
  const std::string job = job_of(*line);
  Json answer = road::done_answer(
      fmt::format("Sent one copy of {} to {}{}{}. It has left {}: the printer has it now.{}", name, chosen->name,
                  prepared->how, job.empty() ? std::string() : fmt::format(" (job {})", job), kThisPc,
                  chosen->state == "stopped" ? " It is stopped, so it waits there until the member starts it." : ""),
      road::act_record("printed", name, false));
  answer["record"]["left"] = true;
  answer["printer"] = chosen->name;
  answer["job"] = job;
  Json witness = Json::array();
  witness.push_back(road::change_record(computer.display_path(item->path.string()), std::move(before), nullptr));
  road::set_witness(answer, std::move(witness));
  return answer;
}

// With a printer named, answers its state and waiting jobs; without one, lists the printers.
// Nothing is sent or changed either way.
ActAnswer printer_read(ActContext& c) {
  const std::vector<Printer> printers = list_printers(c.computer);
  const std::string wanted = road::read(c.act, road::arg::Trimmed{"printer"});
  if (!wanted.empty()) {
    std::optional<Printer> p = find_printer(printers, wanted);
    // Asked apart from the next case so that the refusal does not end in an empty list of
    // printers.
    if (!p && printers.empty())
      return std::unexpected(
          Refusal(fmt::format("There is no printer called {}: {} has no printer added.", wanted, kThisPc)));
    if (!p)
      return std::unexpected(Refusal(fmt::format("There is no printer called {} on {}. Its printers: {}.", wanted,
                                                 kThisPc, printer_labels(printers))));
    const auto& service = c.computer.platform().printers;
    // Without a service the listing is an empty text, which job_ids reads as no jobs.
    std::vector<std::string> jobs = job_ids(service ? service->jobs_listing(p->queue) : std::string());
    // The order of the tests matters: a queue that refuses jobs is reported so even while its
    // state is "printing" or "stopped".
    std::string_view state = !p->accepting          ? "is not taking jobs"
                             : p->state == "stopped"  ? "is stopped, and keeps what it is sent until it is started"
                             : p->state == "printing" ? "is printing"
                                                      : "is idle";
    std::string waiting = jobs.empty()        ? std::string("Nothing is waiting on it.")
                          : jobs.size() == 1 ? std::string("1 job is waiting on it.")
                                             : fmt::format("{} jobs are waiting on it.", jobs.size());
    Json answer = road::done_answer(
        fmt::format("{} {}{}. {}", p->name, state, p->is_default ? " \u2014 the default printer" : "", waiting),
        road::act_record("read", p->name, false));
    answer["printer"] = printer_json(*p);
    answer["jobs"] = jobs;
    return answer;
  }
  // Having no printers is an ordinary answer here, with an empty "printers" array, whereas
  // printer_print refuses in that case.
  std::string receipt =
      printers.empty()
          ? fmt::format("This PC has no printer added; the member adds one in {}.", kPrintersSettings)
          : fmt::format("{} printer{} on {}: {}.", printers.size(), printers.size() == 1 ? "" : "s", kThisPc,
                        printer_labels(printers));
  Json answer = road::done_answer(std::move(receipt),
                                  road::act_record("looked", fmt::format("the printers on {}", kThisPc), false));
  answer["printers"] = printers_json(printers);
  return answer;
}

}  // namespace dovrik::computer::printers
