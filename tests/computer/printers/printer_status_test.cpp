/*
 * Checks how the print system's status text becomes a list of printers, how a printer is found in
 * that list, how job ids are read, and where a picture lands on the page. Everything runs on
 * literal text and numbers, without a loop, a home or a real printer. The list from
 * parse_printer_status is what the lookup, the JSON and the labels work on, so a change in the
 * parsing shows in several tests here.
 */
#include "computer/printers/printer_status.h"

#include <gtest/gtest.h>

#include "computer/printers/print_pages.h"

namespace dovrik::computer::printers {
namespace {

// Takes the three texts in the order of the listing's fields. Those left out stay empty, as when a
// test is about names alone.
platform::PrinterListing listing(std::string states, std::string accepts = {}, std::string defaults = {}) {
  return {std::move(states), std::move(accepts), std::move(defaults)};
}

// The accepting line for Nobody adds no printer, so the count stays at four. Of the two default
// lines the first wins, and its "/instance" part is dropped, which leaves Busy.
TEST(PrinterStatus, ReadsStatesNamesLocationsAcceptingAndTheDefault) {
  auto printers = parse_printer_status(listing(
      "printer HP_LaserJet_400 is idle.  enabled since -\n\tDescription: HP LaserJet 400\n\tLocation: Hall\r\n"
      "printer Office_Printer disabled since -\n\tDescription: Office Printer\n\tLocation: \n"
      "printer Busy now printing Busy-0.  enabled since -\n\tDescription:   \n"
      "printer Both now printing Both-0. disabled since -\n",
      "HP_LaserJet_400 accepting requests since -\nOffice_Printer not accepting requests since -\nNobody x\n",
      "system default destination: Busy/instance\nsystem default destination: Both\n"));
  ASSERT_EQ(printers.size(), 4u);
  EXPECT_EQ(printer_json(printers[0]).dump(),
            R"({"name":"HP LaserJet 400","queue":"HP_LaserJet_400","default":false,"state":"idle","accepting":true,)"
            R"("location":"Hall"})");
  EXPECT_EQ(printers[1].state, "stopped");
  EXPECT_FALSE(printers[1].accepting);
  EXPECT_EQ(printers[1].location, "");
  // A description of spaces alone leaves the queue as the name.
  EXPECT_EQ(printers[2].name, "Busy");
  EXPECT_EQ(printers[2].state, "printing");
  EXPECT_TRUE(printers[2].is_default);
  // This line says both "now printing" and "disabled"; printing wins.
  EXPECT_EQ(printers[3].state, "printing");
  EXPECT_FALSE(printers[3].is_default);
  EXPECT_EQ(printer_labels(printers), "HP LaserJet 400, Office Printer, Busy (the default), Both");
}

// A description ahead of the first printer, an indented printer line and one without a name start
// no block, which leaves One.
TEST(PrinterStatus, LinesOutsideAPrinterBlockAreIgnored) {
  auto printers = parse_printer_status(listing(
      "\tDescription: Early\n printer Indented is idle.\nprinter  \nprinter One is idle.\n\tLocation: Attic\n",
      {}, "no system default destination\n"));
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0].name, "One");
  EXPECT_EQ(printers[0].location, "Attic");
  EXPECT_FALSE(printers[0].is_default);
  // A default line alone does not make a printer.
  EXPECT_TRUE(parse_printer_status(listing("", "", "system default destination: One\n")).empty());
}

// "two spaces" differs from the name, which has two blanks, but with underscores it becomes
// two_spaces and meets the queue.
TEST(PrinterStatus, FindsByQueueThenNameThenSpacesAsUnderscores) {
  auto printers = parse_printer_status(listing(
      "printer HP_LaserJet_400 is idle.\n\tDescription: HP LaserJet 400\n"
      "printer Two_Spaces is idle.\n\tDescription: Two  Spaces\n"));
  struct Case {
    std::string wanted;
    std::optional<std::string> queue;
  } cases[] = {{"hp_laserjet_400", "HP_LaserJet_400"},
               {"  hp laserjet 400 ", "HP_LaserJet_400"},
               {"two spaces", "Two_Spaces"},
               {"Two  Spaces", "Two_Spaces"},
               {"Three", std::nullopt}};
  for (const Case& c : cases) {
    auto found = find_printer(printers, c.wanted);
    EXPECT_EQ(found ? std::optional(found->queue) : std::nullopt, c.queue) << c.wanted;
  }
  EXPECT_FALSE(find_printer({}, "x"));
}

// Blank lines and lines of spaces give no id.
TEST(PrinterStatus, JobIdsAreEachLinesFirstWord) {
  EXPECT_EQ(job_ids("Q-1 root a.pdf\n\n   \nQ-7 member notes\n"), (std::vector<std::string>{"Q-1", "Q-7"}));
  EXPECT_TRUE(job_ids("").empty());
}

// The smaller scale wins. For 600x900 the height allows 6600 / 900 = 7.33 and the width 8, so the
// picture is 4400 wide with 200 on either side. The last case has no height at all and must not
// divide by zero.
TEST(PrintLayout, APictureFillsOneDirectionAndIsCentredInTheOther) {
  struct Case {
    platform::PrintableArea area;
    std::uint32_t width, height;
    platform::Placement at;
  } cases[] = {{{4800, 6600}, 1000, 500, {0, 2100, 4800, 2400}},
               {{4800, 6600}, 600, 900, {200, 0, 4400, 6600}},
               {{4800, 0}, 10, 0, {0, 0, 4800, 0}}};
  for (const Case& c : cases)
    EXPECT_EQ(fit_and_centre(c.area, c.width, c.height), c.at) << c.width << "x" << c.height;
}

}  // namespace
}  // namespace dovrik::computer::printers
