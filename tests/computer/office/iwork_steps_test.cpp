/*
 * Checks both directions between the agent's addresses and the iWork script. `parse_iwork_edits`
 * turns an anchor or a list of edits into the ops the script carries out, or refuses with a
 * sentence that shows the right form. `print_iwork` turns the script's answer into text in which
 * elements stand behind the addresses those edits use, so numbering and letters must agree on both
 * sides. The kinds are "key", "numbers" and "pages".
 */
#include "computer/office/iwork_steps.h"

#include <gtest/gtest.h>

#include "computer/office/iwork_docs.h"

namespace dovrik::computer::office {
namespace {

// Gives the ops as JSON text or the refusal's sentence, so one table can hold both outcomes.
std::string ops_or_refusal(std::string_view kind, const Json& arguments) {
  auto ops = parse_iwork_edits(kind, arguments);
  return ops ? ops->dump() : ops.error().sentence;
}

TEST(IworkSteps, StepsBecomeTheScriptsOps) {
  // Expected when no place can be made out at all, as with "x3" or with empty arguments.
  const std::string deck_place =
      "Name where the change goes as a read prints it: 's3/2' (slide 3, text box 2), 's3/notes', or 's3' for the "
      "slide.";
  // `to` must be a whole number from 0 up: 0 and 2 pass, while -1, 2.5, 2.0 and the string "2" are
  // refused. 2.0 fails although its value is whole.
  const std::string move = "A move is {'op': 'move_slide', 'at': 's4', 'to': 2} \u2014 the slide as you read it, and "
                           "the place it goes to.";
  // Expected when `new_string` is missing, and also when the anchor is a bare string, not an
  // object.
  const std::string paragraph = "Name the paragraph as a read prints it: anchor={'at': 'p12'} to change it, "
                                "{'after': 'p12'} to add one after it \u2014 with new_string.";
  // An address may be given as a read prints it, brackets and text included: "[s3/2] Revenue grew"
  // is slide 3, item 2. Empty text removes a whole slide but merely empties a text box. When both
  // `at` and `after` are given, the deck case follows `after`, while Pages follows `at` and turns
  // to `after` if `at` is no address. For Numbers, "Sheet 1!c10" leaves the table null, and "Sheet
  // 1/!C10" gives it an empty name.
  struct Case {
    const char* kind;
    Json arguments;
    std::string expected;
  } cases[] = {
      {"key", {{"anchor", {{"at", "[s3/2] Revenue grew"}}}, {"new_string", "x"}},
       R"([{"op":"text","slide":3,"item":2,"old":"","new":"x"}])"},
      {"key", {{"edits", {{{"at", "S3/NOTES"}, {"new_string", "n"}, {"old_string", "a"}}}}},
       R"([{"op":"text","slide":3,"item":"notes","old":"a","new":"n"}])"},
      {"key", {{"edits", {{{"at", "s3/t1"}, {"new_string", "n"}}}}}, "s3/t1 is not an address a read printed."},
      {"key", {{"edits", {{{"at", "s3"}, {"new_string", ""}}, {{"at", "s3/2"}, {"new_string", ""}}}}},
       R"([{"op":"delete_slide","slide":3},{"op":"text","slide":3,"item":2,"old":"","new":""}])"},
      {"key", {{"edits", {{{"at", "s3"}, {"new_string", "Hello"}}}}},
       "s3 is a whole slide. To change its words, name the text box as a read prints it ('s3/1'); to add a slide "
       "after it, use 'after'; to remove it, new_string=''."},
      {"key", {{"anchor", {{"after", "s0"}}}, {"new_string", "# Agenda\n\n- one\n* two\n"}},
       R"([{"op":"add_slide","after":0,"title":"Agenda","lines":["one","two"]}])"},
      {"key", {{"edits", {{{"op", "move_slide"}, {"at", "s4"}, {"to", 2}}}}},
       R"([{"op":"move_slide","slide":4,"to":2}])"},
      {"key", {{"edits", {{{"op", "move_slide"}, {"at", "s4"}, {"to", 0}}}}},
       R"([{"op":"move_slide","slide":4,"to":0}])"},
      {"key", {{"edits", {{{"op", "move_slide"}, {"at", "s4"}, {"to", -1}}}}}, move},
      {"key", {{"edits", {{{"op", "move_slide"}, {"at", "s4"}, {"to", 2.5}}}}}, move},
      {"key", {{"edits", {{{"op", "move_slide"}, {"at", "s4"}, {"to", 2.0}}}}}, move},
      {"key", {{"edits", {{{"op", "move_slide"}, {"at", "s4"}, {"to", "2"}}}}}, move},
      {"key", {{"anchor", {{"at", "s3/t1!b2"}}}, {"new_string", "5"}},
       R"([{"op":"cell","slide":3,"table":1,"cell":"B2","old":"","new":"5"}])"},
      {"key", {{"anchor", {{"at", "s3/t1!2B"}}}, {"new_string", "5"}}, "s3/t1 is not an address a read printed."},
      {"key", {{"anchor", {{"at", "s3/2"}, {"after", "s1"}}}, {"new_string", "T"}},
       R"([{"op":"add_slide","after":1,"title":"T","lines":[]}])"},
      {"key", {{"anchor", {{"after", "s1/2"}}}, {"new_string", "T"}},
       "A new slide is anchor={'after': 's2'} with new_string 'Title\\n\\nline\\nline' ('s0' puts it at the front)."},
      {"key", {{"anchor", {{"at", "s0/1"}}}, {"new_string", "x"}},
       R"([{"op":"text","slide":0,"item":1,"old":"","new":"x"}])"},
      {"key", {{"anchor", {{"at", "x3"}}}, {"new_string", "x"}}, deck_place},
      {"key", Json::object(), deck_place},
      {"numbers", {{"anchor", {{"at", "Sheet 1!c10"}}}, {"new_string", "=A1"}},
       R"([{"op":"cell","sheet":"Sheet 1","table":null,"cell":"C10","old":"","new":"=A1"}])"},
      {"numbers", {{"anchor", {{"at", "[Sheet 1/!C10]"}}}, {"new_string", "1"}},
       R"([{"op":"cell","sheet":"Sheet 1","table":"","cell":"C10","old":"","new":"1"}])"},
      {"numbers", {{"anchor", {{"at", "Sheet 1/Table 1"}}}, {"new_string", "1"}},
       "Name the cell as a read prints it: anchor={'at': 'Sheet 1/Table 1!B7'} with new_string (a value, or a "
       "formula starting with =)."},
      {"pages", {{"anchor", {{"at", "p4"}, {"after", "p2"}}}, {"new_string", "x"}},
       R"([{"op":"para","at":4,"old":"","new":"x"}])"},
      {"pages", {{"anchor", {{"at", "x"}, {"after", "p2"}}}, {"new_string", "x"}},
       R"([{"op":"insert","at":2,"new":"x"}])"},
      {"pages", {{"anchor", {{"at", "[p12] text"}, {"after", "p2"}}}}, paragraph},
      {"pages", {{"anchor", "p3"}, {"new_string", "x"}}, paragraph},
      {"pages", {{"edits", Json::array()}}, "No change was given."},
  };
  // The text itself is compared, so the order of the fields in each op is checked along with their
  // values.
  for (const Case& c : cases) EXPECT_EQ(ops_or_refusal(c.kind, c.arguments), c.expected) << c.arguments.dump();
}

TEST(IworkPrint, ADeckPrintsEachElementBehindItsAddress) {
  Json answer = Json::parse(R"({"slides":[{"skipped":false,"items":[],"notes":"","tables":[],"pictures":0},
    {"skipped":true,"items":["Plan",""],"notes":"Say hi",
     "tables":[{"name":"Costs","rows":2,"cols":2,"values":[null,null,null,5]}],"pictures":1}]})");
  // The four values fill two rows of two, which puts 5 in B2. An empty text box still prints, as
  // "(empty)", and keeps its number; empty notes print nothing.
  EXPECT_EQ(print_iwork("key", answer),
            "## Slide 1\n\n## Slide 2 (skipped in the show)\n\n[s2/1] Plan\n\n[s2/2] (empty)\n\n[s2/t1] Costs\n\n"
            "|  | A | B |\n|---|---|---|\n| 1 |  |  |\n| 2 |  | 5 |\n\n[s2/notes] Speaker notes: Say hi\n\n"
            "(1 picture(s) on this slide are not listed.)");
  // Blank paragraphs are left out but still counted, so "Body" is p4, the place an edit has to
  // name.
  EXPECT_EQ(print_iwork("pages", Json::parse(R"({"paragraphs":["Title","","  ","Body"]})")), "[p1] Title\n\n[p4] Body");
}

TEST(IworkPrint, CellsAndColumnsPrintAsTheTableShowsThem) {
  // The row count follows from the list: 6 values over 3 columns make 2 rows. An empty formula
  // counts as none, so 2.5 prints alone, and the bar in "a|b" is escaped because it would
  // otherwise start a new cell.
  EXPECT_EQ(*table_markdown(3, Json::parse(R"([4, "a|b", 2.5, 3.0, true, null])"),
                            Json::parse(R"(["=A1*2", null, "", null, null, null])")),
            "|  | A | B | C |\n|---|---|---|---|\n| 1 | =A1*2 \u2192 4 | a\\|b | 2.5 |\n| 2 | 3 | true |  |");
  // A table with nothing in it gives no markdown, and neither does one with zero columns, where no
  // rows could be worked out.
  EXPECT_FALSE(table_markdown(2, Json::parse("[null, null]"), Json::array()));
  EXPECT_FALSE(table_markdown(0, Json::parse("[1]"), Json::array()));
  // A line break would end the table row, so it becomes a space.
  EXPECT_EQ(cell_text("two\nlines"), "two lines");
  struct Case {
    std::uint64_t index;
    const char* letters;
  } cases[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {701, "ZZ"}, {702, "AAA"}};
  // Indexes start at 0. There are 26 single letters and 676 pairs, 702 in all, so 701 is the last
  // pair, ZZ, and 702 the first triple, AAA.
  for (const Case& c : cases) EXPECT_EQ(column_letters(c.index), c.letters) << c.index;
}

}  // namespace
}  // namespace dovrik::computer::office
