/*
 * Checks how loosely written edit requests become the strict steps the PDF editor runs. Page
 * addresses are parsed first, as numbers or text; whole steps are then normalised to one form per
 * kind, or refused with a sentence that shows the right form. Parsing never looks at the PDF being
 * edited, so whether a page exists is not decided here. An inserted PDF is the exception among
 * files: its path is checked and its bytes are read at this stage.
 */
#include "computer/pdf/pdf_steps.h"

#include <gtest/gtest.h>

#include "computer/member_files/file_acts_fixture.h"

namespace dovrik::computer::pdf {
namespace {

using Numbers = std::vector<std::uint64_t>;

TEST(PdfPageAddresses, ReadTheWaysAgentsNamePages) {
  // Page 0 parses, since an insert uses it for the front. The largest 64-bit number,
  // 18446744073709551615, is accepted and the next one refused, so nothing wraps round. A range
  // must rise and have no spaces round its dash, or there is no result.
  struct Case {
    Json address;
    std::optional<Numbers> pages;
  } cases[] = {
      {4, Numbers{4}},
      {0, Numbers{0}},
      {"page 3", Numbers{3}},
      {"Page 2", Numbers{2}},
      {"page3", Numbers{3}},
      {"[4]", Numbers{4}},
      {"[2, 4 and 6]", Numbers{2, 4, 6}},
      {"pages 3-5", Numbers{3, 4, 5}},
      {"3\u20135", Numbers{3, 4, 5}},
      {"+7", Numbers{7}},
      {"18446744073709551615", Numbers{18446744073709551615ull}},
      {"18446744073709551616", std::nullopt},
      {"5-3", std::nullopt},
      {"3 - 5", std::nullopt},
      {"1-10002", std::nullopt},
      {"p3", std::nullopt},
      {"page", std::nullopt},
      {"and", std::nullopt},
      {"[]", std::nullopt},
      {"+", std::nullopt},
      {-1, std::nullopt},
      {2.5, std::nullopt},
      {nullptr, std::nullopt},
      {Json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_page_numbers(c.address), c.pages) << c.address;
  // The widest range accepted: its ends lie 10000 apart, which makes 10001 pages. The table's
  // "1-10002" is one too many.
  EXPECT_EQ(parse_page_numbers("1-10001")->size(), 10001u);
}

class PdfSteps : public member_files::FileActsTest {
 protected:
  std::expected<std::vector<Json>, Refusal> parse(const Json& arguments) {
    return parse_pdf_edits(computer, folders, arguments);
  }
  // A refusal is recorded as a failure and a null value returned, so the caller's comparison fails
  // as well and the loop goes on to the next case.
  Json one(const Json& step) {
    auto steps = parse({{"edits", Json::array({step})}});
    EXPECT_TRUE(steps.has_value()) << step << (steps ? std::string() : steps.error().status());
    return steps ? steps->front() : Json();
  }
  std::string refusal(const Json& step) {
    auto steps = parse({{"edits", Json::array({step})}});
    EXPECT_FALSE(steps.has_value()) << step;
    return steps ? std::string() : steps.error().status();
  }
};

const std::string kGuide = pdf_edit_guide("");

TEST_F(PdfSteps, NormaliseEachKindOfStep) {
  home.write("Docs/a.pdf", "%PDF-1.4");
  const std::string bytes = "%PDF-1.4";
  const Json pdf = Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  // Turns are brought into a positive quarter: -90 becomes 270, and 450 becomes 450 - 360 = 90.
  // The text "180" is not taken as a number and ends as 90. Place 0 of a move is raised to 1. A
  // "field:" address wins over the op beside it. An insert without "after" goes to the front, and
  // one without "pages" passes null on.
  struct Case {
    Json step, expected;
  } cases[] = {
      {{{"op", "rotate_page"}, {"at", "page 2"}, {"by", -90}}, {{"op", "rotate"}, {"pages", {2}}, {"by", 270}}},
      {{{"op", "rotate"}, {"at", "page 2"}, {"by", "180"}}, {{"op", "rotate"}, {"pages", {2}}, {"by", 90}}},
      {{{"op", "rotate_pages"}, {"at", 1}, {"by", 90.5}}, {{"op", "rotate"}, {"pages", {1}}, {"by", 90}}},
      {{{"op", "rotate"}, {"at", 1}, {"by", 450}}, {{"op", "rotate"}, {"pages", {1}}, {"by", 90}}},
      {{{"at", "pages 3-5"}, {"new_string", ""}}, {{"op", "remove"}, {"pages", {3, 4, 5}}}},
      {{{"op", "delete_pages"}, {"at", "2 and 4"}}, {{"op", "remove"}, {"pages", {2, 4}}}},
      {{{"op", "move_page"}, {"at", "page 4"}, {"to", 0}}, {{"op", "move"}, {"page", 4}, {"to", 1}}},
      // The other PDF goes to the editor as the bytes read where its path was checked, never as the path.
      {{{"op", "insert_pages"}, {"after", "page 0"}, {"from", "~/Docs/a.pdf"}},
       {{"op", "insert"}, {"after", 0}, {"pdf", pdf}, {"name", "a.pdf"}, {"pages", nullptr}}},
      {{{"from", "~/Docs/a.pdf"}, {"pages", "1-2"}},
       {{"op", "insert"}, {"after", 0}, {"pdf", pdf}, {"name", "a.pdf"}, {"pages", {1, 2}}}},
      {{{"op", "rotate_page"}, {"at", "field:Name"}, {"new_string", "x"}},
       {{"op", "field"}, {"name", "Name"}, {"value", "x"}, {"old", ""}}},
      {{{"at", " [field: Full name ] "}, {"new_string", "Kim"}, {"old_string", "Lee"}},
       {{"op", "field"}, {"name", "Full name"}, {"value", "Kim"}, {"old", "Lee"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(one(c.step), c.expected) << c.step;
}

TEST_F(PdfSteps, RefuseBadStepsWithTheirOwnSentences) {
  home.write("Docs/letter.docx", "PK");
  // Exists on disk but lies outside the granted folders, so the last check below is refused for
  // the grant and not for a missing file.
  home.write("Private/x.pdf", "%PDF-1.4");
  const std::string move = "A move is {'op': 'move_page', 'at': 'page 4', 'to': 2} \u2014 the page as you read it, and "
                           "the place it goes to.";
  const std::string turn = "A page turns by 90, 180 or 270 degrees, clockwise (-90 is anticlockwise).";
  // The insert with a bad "after" also names a .docx, and the sentence about "after" must win, so
  // that address is checked before the other file. A turn of 360 is refused, as it would change
  // nothing. "move_pages" is unknown, although "rotate_pages" and "delete_pages" are accepted, and
  // "Field:" with a capital is not a field address.
  struct Case {
    Json step;
    std::string sentence;
  } cases[] = {
      {{{"op", "rotate"}, {"at", "page 1"}, {"by", 360}}, turn},
      {{{"op", "rotate"}, {"at", "page 1"}, {"by", 45}}, turn},
      {{{"op", "rotate"}, {"at", "top"}}, "A turn names its page: {'op': 'rotate_page', 'at': 'page 2', 'by': 90}."},
      {{{"op", "move_page"}, {"at", "pages 2-3"}, {"to", 1}}, move},
      {{{"op", "move_page"}, {"at", "page 4"}, {"to", "2"}}, move},
      {{{"op", "insert_pages"}, {"after", "pages 1-2"}, {"from", "~/Docs/letter.docx"}},
       "Pages are put in after a page as you read it: 'after': 'page 2' ('page 0' is the front)."},
      {{{"op", "insert_pages"}, {"from", "~/Docs/letter.docx"}}, "letter.docx is not a PDF: pages are put in from a PDF."},
      {{{"op", "insert_pages"}, {"from", 3}},
       "Pages put in come from another PDF on their computer: {'op': 'insert_pages', 'after': 'page 2', 'from': "
       "'~/\u2026/other.pdf'}."},
      {{{"at", "page 3"}, {"new_string", "Hello"}},
       pdf_edit_guide("A PDF's words are not rewritten here: a page is turned, removed, moved or put in, and a "
                      "form's field set. ")},
      {{{"at", "top"}, {"new_string", "Hello"}}, kGuide},
      {{{"at", "Field:Name"}, {"new_string", "Hello"}}, kGuide},
      {{{"at", "field:Name"}, {"new_string", 3}},
       "A field is set with new_string: {'at': 'field:Name', 'new_string': '\u2026'}."},
      {{{"op", "crop"}, {"at", "page 1"}}, "'crop' is not a step a PDF takes. " + kGuide},
      {{{"op", "move_pages"}, {"at", "page 1"}, {"to", 2}}, "'move_pages' is not a step a PDF takes. " + kGuide},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.step), c.sentence) << c.step;

  EXPECT_EQ(parse({{"edits", Json::array()}}).error(), "No change was given.");
  // An empty list and no list at all are told apart: the first gets its own short sentence, the
  // second the whole guide.
  EXPECT_EQ(parse(Json::object()).error(), kGuide);
  auto outside = parse({{"edits", {{{"op", "insert_pages"}, {"from", "~/Private/x.pdf"}}}}});
  EXPECT_EQ(outside.error().reason, "not_granted");
}

TEST_F(PdfSteps, SingleEditFormReadsOnlyTheStringsAndTheAnchor) {
  // In this form op and by are ignored: an empty new_string at page 2 removes the page, though the
  // op says rotate.
  auto steps = parse({{"new_string", ""}, {"anchor", {{"at", "page 2"}}}, {"op", "rotate"}, {"by", 90}});
  ASSERT_TRUE(steps.has_value());
  EXPECT_EQ(steps->front(), (Json{{"op", "remove"}, {"pages", {2}}}));
  auto field = parse({{"new_string", "M"}, {"anchor", {{"at", "field:Size"}}}});
  EXPECT_EQ(field->front()["op"], "field");
}

TEST_F(PdfSteps, TheFirstBadStepRefusesTheWholeBatch) {
  // The first two steps are valid, but none of them comes back: the turn by 45 refuses the batch,
  // with its own sentence.
  auto steps = parse({{"edits", Json::array({{{"op", "rotate"}, {"at", 1}}, {{"at", 2}, {"new_string", ""}},
                                             {{"op", "rotate"}, {"at", 1}, {"by", 45}}})}});
  EXPECT_EQ(steps.error(), "A page turns by 90, 180 or 270 degrees, clockwise (-90 is anticlockwise).");
}

}  // namespace
}  // namespace dovrik::computer::pdf
