/*
 * Edits real PDF bytes in a temporary home through edit_pdf and reads the results back with QPDF,
 * checking pages, form fields, receipts and refusals. An edit needs the file's current content to
 * be in the ledger, so tests first write and record it, then edit, then read the file again. A
 * successful edit renews the ledger entry; a refused one must leave the file byte for byte as it
 * was. The later tests check the field reader and the note that lists a form's fields after a
 * whole read.
 */
#include "computer/pdf/pdf_edit.h"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "base/digest.h"
#include "computer/member_files/file_acts_fixture.h"
#include "computer/road/ledger.h"
#include "computer/pdf/pdf_read.h"
#include "computer/pdf/pdf_steps.h"
#include "platform/host/pdf_module/pdf_form.h"
#include "platform/host/pdf_module/pdf_pages.h"
#include "support/acts.h"
#include "support/folder_snapshot.h"
#include "support/pdf_maker.h"

namespace dovrik::computer::pdf {
namespace {

namespace fs = std::filesystem;
using testing::view_pdf;
using road::Refusal;
using platform::host::pdf::load_pdf;
using platform::host::pdf::PdfField;
using platform::host::pdf::read_pdf_fields;
using platform::host::pdf::set_pdf_field;

class PdfEdit : public member_files::FileActsTest {
 protected:
  // Writes the file and records it as read, as a read through the program would.
  void put_read(const std::string& relative, const std::string& bytes) {
    home.write(relative, bytes);
    // The facts are taken from the file just written, so the ledger matches the disk. Without this
    // entry an edit is refused as unread, as never.pdf shows below.
    road::note_file_seen(computer, at(relative).native(), road::file_facts(*home.platform.writes, at(relative)));
  }
  std::expected<Json, Refusal> edit(const std::string& relative, const Json& edits) {
    return edit_pdf(computer, folders, "~/" + relative, {{"edits", edits}});
  }
  // The returned fields carry QPDF object handles, which belong to the document they came from.
  // The bytes and the document are therefore kept in the fixture instead of in locals. A second
  // call replaces both, so finish with one map before asking for the next.
  std::map<std::string, PdfField> fields(const std::string& relative) {
    bytes_ = read(relative);
    pdf_ = std::make_unique<QPDF>();
    load_pdf(*pdf_, "t.pdf", bytes_);
    return read_pdf_fields(*pdf_);
  }

 private:
  // Declared before pdf_ so that it is destroyed after it: the document goes first, then the bytes
  // it was loaded from.
  std::string bytes_;
  std::unique_ptr<QPDF> pdf_;
};

TEST_F(PdfEdit, TurnRemoveAndInsertGiveThePagesTheReceiptAndTheLedger) {
  put_read("Docs/report.pdf", testing::nested_pdf());
  // Written but not recorded as read: a PDF that only gives pages needs no ledger entry.
  home.write("Docs/other.pdf", testing::simple_pdf({"o1", "o2"}));
  auto before_folder = testing::folder_snapshot(at("Docs"));

  // The three steps name pages as they were read, whatever earlier steps did. From p1, p2, p3 the
  // second page is turned, the third dropped and o1 put in front, which gives o1, p1, p2. A turn
  // by -90 is stored and reported as 270 clockwise.
  auto answer = edit("Docs/report.pdf", Json::array({{{"op", "rotate_page"}, {"at", "page 2"}, {"by", -90}},
                                                     {{"at", "page 3"}, {"new_string", ""}},
                                                     {{"op", "insert_pages"}, {"after", "page 0"},
                                                      {"from", "~/Docs/other.pdf"}, {"pages", "1"}}}));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["receipt"],
            "Changed report.pdf on their computer, on this PC. Turned page 2 270\u00B0 clockwise. Removed page 3. Put "
            "in 1 page of other.pdf at the front.");
  EXPECT_EQ((*answer)["record"], (Json{{"act", "edited"}, {"subject", "report.pdf"}, {"changed", true}}));

  auto view = view_pdf(read("Docs/report.pdf"));
  EXPECT_EQ(view.labels, (std::vector<std::string>{"o1", "p1", "p2"}));
  // The turned page was the second one and now stands third, at index 2, behind the inserted page.
  EXPECT_EQ(view.pages[2]["/Rotate"], "270");
  EXPECT_EQ(view.pages[2]["/MediaBox"], "[ 0 0 300 400 ]");
  EXPECT_EQ(view.pages[2]["/Resources"], "<< /ProcSet [ /PDF /Text ] >>");
  // After the edit each page hangs directly from the root of the page tree. A page therefore
  // cannot rely on a node in between for its size or resources, which is why both are checked
  // above.
  for (auto& page : view.pages) EXPECT_EQ(page["parent is root"], "yes");

  std::string digest = base::sha256_hex(read("Docs/report.pdf"));
  // The file on disk, the ledger and the witness must agree on one digest. If the ledger kept the
  // old one, the next edit would be refused as changed since the last read.
  EXPECT_EQ(road::seen_digest(computer, at("Docs/report.pdf").native()), digest);
  EXPECT_EQ((*answer)["witness"][0]["after"]["sha256"], digest);
  // Only the file changed: nothing was left beside it.
  auto after_folder = testing::folder_snapshot(at("Docs"));
  EXPECT_EQ(after_folder.size(), before_folder.size());

  // The ledger holds the new content, so a second edit needs no new read.
  auto again = edit("Docs/report.pdf", Json::array({{{"op", "move_page"}, {"at", "page 3"}, {"to", 1}}}));
  ASSERT_TRUE(again.has_value()) << again.error();
  // Page 3 now means the third page of the edited file, p2. Moving it to place 1 gives p2, o1, p1.
  EXPECT_EQ(view_pdf(read("Docs/report.pdf")).labels, (std::vector<std::string>{"p2", "o1", "p1"}));
}

TEST_F(PdfEdit, PageStepsFollowThePagesAsRead) {
  // Numbers keep their meaning through a batch: from a, b, c, once page 2 is removed, "page 3" is
  // still c, and moving it to place 1 gives c, a. An inserted page gets no number, so page 3 of a
  // two-page file stays unknown after an insert. A place past the end, 99 of 5, becomes the last
  // one. Removing pages 1-2 of two fails at page 2, since page 1 has already gone by then.
  struct Case {
    std::string file;
    Json edits;
    // Left empty for a refusal: the loop then expects the file's bytes to be unchanged.
    std::vector<std::string> labels;
    std::string said;  // the editor's sentences, or the refusal
  } cases[] = {
      {testing::simple_pdf({"a", "b", "c"}),
       {{{"at", "page 2"}, {"new_string", ""}}, {{"op", "move_page"}, {"at", "page 3"}, {"to", 1}}},
       {"c", "a"},
       "Removed page 2. Moved page 3 to place 1."},
      {testing::simple_pdf({"a", "b", "c", "d", "e"}),
       {{{"op", "move_page"}, {"at", "page 2"}, {"to", 99}}},
       {"a", "c", "d", "e", "b"},
       "Moved page 2 to place 5."},
      {testing::simple_pdf({"a", "b", "c"}),
       {{{"op", "remove_pages"}, {"at", "2, 2"}}},
       {},
       "Nothing was changed: Page 2 is removed by an earlier step."},
      {testing::simple_pdf({"a"}), {{{"at", "page 1"}, {"new_string", ""}}}, {},
       "Nothing was changed: A PDF keeps at least one page: page 1 is its last."},
      {testing::simple_pdf({"a", "b"}), {{{"at", "pages 1-2"}, {"new_string", ""}}}, {},
       "Nothing was changed: A PDF keeps at least one page: page 2 is its last."},
      {testing::simple_pdf({"a", "b", "c"}), {{{"op", "rotate"}, {"at", "page 4"}}}, {},
       "Nothing was changed: There is no page 4: the PDF has 3 pages."},
      {testing::simple_pdf({"a"}), {{{"op", "rotate"}, {"at", "page 0"}}}, {},
       "Nothing was changed: There is no page 0: the PDF has 1 page."},
      {testing::simple_pdf({"a", "b"}),
       {{{"op", "insert_pages"}, {"after", "page 2"}, {"from", "~/Docs/o.pdf"}, {"pages", "2, 2"}}},
       {"a", "b", "o2", "o2"},
       "Put in 2 pages of o.pdf after page 2."},
      {testing::simple_pdf({"a", "b"}),
       {{{"op", "insert_pages"}, {"from", "~/Docs/o.pdf"}}, {{"op", "rotate"}, {"at", "page 3"}}},
       {},
       "Nothing was changed: There is no page 3: the PDF has 2 pages."},
      {testing::simple_pdf({"a", "b"}), {{{"op", "insert_pages"}, {"from", "~/Docs/o.pdf"}, {"pages", "1, 7"}}}, {},
       "Nothing was changed: o.pdf has no page 7: it has 3."},
  };
  // Three pages, so the "1, 7" case fails on page 7, while "2, 2" puts the same page in twice.
  home.write("Docs/o.pdf", testing::simple_pdf({"o1", "o2", "o3"}));
  for (const auto& c : cases) {
    // Each case rewrites t.pdf and records it again, so that the edit of the case before does not
    // show through.
    put_read("Docs/t.pdf", c.file);
    auto answer = edit("Docs/t.pdf", c.edits);
    if (c.labels.empty()) {
      EXPECT_EQ(receipt_of(answer), c.said) << c.edits;
      EXPECT_EQ(read("Docs/t.pdf"), c.file);
    } else {
      EXPECT_EQ(receipt_of(answer), "Changed t.pdf on their computer, on this PC. " + c.said);
      EXPECT_EQ(view_pdf(read("Docs/t.pdf")).labels, c.labels) << c.edits;
    }
  }
}

TEST_F(PdfEdit, TurnsAddToTheTurnAPageInherited) {
  // Page 2 and page 3 start from a turn of 90 that they inherit. A turn is added to that value,
  // not put in its place.
  put_read("Docs/t.pdf", testing::nested_pdf(90));
  ASSERT_TRUE(edit("Docs/t.pdf", Json::array({{{"op", "rotate"}, {"at", "page 2"}, {"by", 270}},
                                              {{"op", "rotate"}, {"at", "page 3"}, {"by", 180}}})));
  auto view = view_pdf(read("Docs/t.pdf"));
  // 90 + 270 is 360, which is written as 0. The key has to be written all the same, since it
  // overrides the inherited 90. Page 3 gets 90 + 180 = 270.
  EXPECT_EQ(view.pages[1]["/Rotate"], "0");
  EXPECT_EQ(view.pages[2]["/Rotate"], "270");
  EXPECT_EQ(view.pages[0].count("/Rotate"), 0u);
}

TEST_F(PdfEdit, FormFieldsAreSetByKindAndCheckedAgainstTheirStates) {
  put_read("Docs/form.pdf", testing::form_pdf());
  auto done = edit("Docs/form.pdf", Json::array({{{"at", "field:Size"}, {"new_string", "M"}},
                                                 {{"at", "field:Agree"}, {"new_string", "yes"}},
                                                 {{"at", "field:Name"}, {"new_string", "J\u00FCrgen"}}}));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ((*done)["receipt"],
            "Changed form.pdf on their computer, on this PC. Set \"Size\" to \"M\". Set \"Agree\" to \"yes\". Set "
            "\"Name\" to \"J\u00FCrgen\".");
  auto form = fields("Docs/form.pdf");
  PdfField size = form.at("Size");
  // Choosing a radio button touches two levels: the field's /V names the chosen state, and each
  // widget's /AS says whether it is shown as on. The widget for S must go to /Off while the one
  // for M takes /M.
  EXPECT_EQ(size.object.getKey("/V").unparse(), "/M");
  EXPECT_EQ(size.widgets[0].getKey("/AS").unparse(), "/Off");
  EXPECT_EQ(size.widgets[1].getKey("/AS").unparse(), "/M");
  // The word "yes" is turned into the checkbox's own state name, /Yes. This field is its own
  // widget, so /V and /AS sit on the same object.
  EXPECT_EQ(form.at("Agree").object.getKey("/V").unparse(), "/Yes");
  EXPECT_EQ(form.at("Agree").object.getKey("/AS").unparse(), "/Yes");
  // FE FF is the byte-order mark of a UTF-16 text string in a PDF. The reader decodes it back to
  // UTF-8, as the next check shows.
  EXPECT_TRUE(form.at("Name").object.getKey("/V").getStringValue().starts_with("\xFE\xFF"));
  EXPECT_EQ(form.at("Name").value, "J\u00FCrgen");

  // Taken after the successful edit, so the refusals below are measured against the filled form.
  // The old_string case relies on that order: Agree is "on" only because the first batch set it.
  std::string kept = read("Docs/form.pdf");
  struct Case {
    Json step;
    std::string sentence;
  } cases[] = {
      {{{"at", "field:Size"}, {"new_string", "XL"}}, "\"Size\" is one of S, M."},
      {{{"at", "field:Agree"}, {"new_string", "maybe"}}, "\"Agree\" is a checkbox: set it to on or off."},
      {{{"at", "field:Agree"}, {"new_string", "no"}, {"old_string", "off"}},
       "\"Agree\" is now \"on\", not \"off\" \u2014 read it again."},
      {{{"at", "field:Missing"}, {"new_string", "x"}},
       "This PDF has no field called \"Missing\" \u2014 name it as the read lists it."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(receipt_of(edit("Docs/form.pdf", Json::array({c.step}))), "Nothing was changed: " + c.sentence);
    EXPECT_EQ(read("Docs/form.pdf"), kept);
  }
  // An empty new_string clears a checkbox. Its value becomes the state /Off; the key is not
  // removed.
  ASSERT_TRUE(edit("Docs/form.pdf", Json::array({{{"at", "field:Agree"}, {"new_string", ""}}})));
  EXPECT_EQ(fields("Docs/form.pdf").at("Agree").object.getKey("/V").unparse(), "/Off");
}

TEST_F(PdfEdit, GuardsRefuseAndChangeNothing) {
  home.write("Docs/never.pdf", testing::simple_pdf({"a"}));
  put_read("Docs/signed.pdf", testing::form_pdf("<< /ByteRange [0 10 20 30] >>"));
  put_read("Docs/changed.pdf", testing::simple_pdf({"a"}));
  // Written again without a record, so the ledger still holds the digest of the one-page version.
  home.write("Docs/changed.pdf", testing::simple_pdf({"a", "b"}));
  put_read("Docs/loop.pdf", testing::looping_pdf());
  fs::create_directories(at("Docs/folder.pdf"));
  // Taken once the whole setup is on disk, so that the comparison at the end shows only what the
  // refused edits did.
  auto before = testing::folder_snapshot(home.path());
  const Json turn = Json::array({{{"op", "rotate"}, {"at", "page 1"}}});

  // The order of the checks shows in the answers. An unknown step on the signed file gets the
  // step's sentence, so steps are parsed before the signature is looked at. The folder was not
  // recorded as read either, yet it is called a folder and not unread.
  struct Case {
    std::string path;
    Json edits;
    std::string sentence;
    // Empty when the refusal's record must have no reason at all.
    std::optional<std::string> reason;
  } cases[] = {
      {"Docs/never.pdf", turn,
       "Nothing was changed: you have not read never.pdf. Read it first \u2014 the read gives its pages and fields.",
       "unread"},
      {"Docs/changed.pdf", turn,
       "Nothing was changed: changed.pdf has changed since you last read it \u2014 it was edited outside dovrik. Read "
       "it again, then make the change.",
       "unread"},
      {"Docs/signed.pdf", turn,
       "Nothing was changed: signed.pdf carries a digital signature, which any change would break. It is changed by "
       "whoever signs it.",
       "no_means"},
      {"Docs/signed.pdf", Json::array({{{"op", "crop"}}}), "'crop' is not a step a PDF takes. " + pdf_edit_guide(""),
       {}},
      {"Docs/loop.pdf", turn,
       "Nothing was changed: loop.pdf's list of pages leads back into itself, so it is damaged and is not changed "
       "here.",
       {}},
      {"Docs/folder.pdf", turn, "folder.pdf is a folder, not a PDF.", {}},
  };
  for (const auto& c : cases) {
    Json refused = refusal_of(edit(c.path, c.edits));
    EXPECT_EQ(refused["receipt"], c.sentence) << c.path;
    EXPECT_EQ(refused["record"].contains("reason") ? std::optional<std::string>(refused["record"]["reason"])
                                                   : std::nullopt,
              c.reason)
        << c.path;
  }
  EXPECT_EQ(testing::folder_snapshot(home.path()), before);
}

TEST_F(PdfEdit, APdfTooLargeToHashIsToldSo) {
  home.write("Docs/huge.pdf", "%PDF-1.4\n");
  // Growing the file to one byte over the limit avoids writing 256 MB of content. The file was not
  // recorded as read either, so the size check has to answer before the ledger check does.
  fs::resize_file(at("Docs/huge.pdf"), kLargestEditedPdf + 1);
  EXPECT_EQ(receipt_of(edit("Docs/huge.pdf", Json::array({{{"op", "rotate"}, {"at", 1}}}))),
            "Nothing was changed: huge.pdf is larger than the 256 MB of a PDF that dovrik changes on a computer.");
}

TEST_F(PdfEdit, FieldTreesAreReadWithInheritanceAndWithoutLooping) {
  QPDF pdf;
  pdf.emptyPDF();
  auto parse = [](const char* text) { return QPDFObjectHandle::parse(text); };
  // The /Ff value of 1 sets the read-only bit on the parent. Street has no flags of its own and
  // has to inherit it.
  QPDFObjectHandle address = pdf.makeIndirectObject(parse("<< /T (Address) /Ff 1 >>"));
  QPDFObjectHandle street = pdf.makeIndirectObject(parse("<< /T (Street) /FT /Tx /V (Main) >>"));
  // An empty /T adds no part to the name, so this field is listed under its parent's name,
  // "Address". Each /Opt entry pairs an export value with the text shown, and the shown text is
  // what the reader gives.
  QPDFObjectHandle blank = pdf.makeIndirectObject(parse("<< /T () /FT /Ch /Opt [[(de) (Germany)] [(fr) (France)]] >>"));
  street.replaceKey("/Parent", address);
  // A kid that leads back to the top of the tree.
  address.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{street, blank, address}));
  address.replaceKey("/T", QPDFObjectHandle::newString("Address"));
  QPDFObjectHandle acroform = QPDFObjectHandle::newDictionary();
  acroform.replaceKey("/Fields", pdf.makeIndirectObject(QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{address})));
  pdf.getRoot().replaceKey("/AcroForm", acroform);

  auto form = read_pdf_fields(pdf);
  // Only the two kids with a type are listed. The entry leading back to the top must end the walk
  // there, not list the same fields again or run forever.
  ASSERT_EQ(form.size(), 2u);
  EXPECT_EQ(form.at("Address.Street").kind, "text");
  EXPECT_EQ(form.at("Address.Street").value, "Main");
  EXPECT_TRUE(form.at("Address.Street").readonly);
  EXPECT_EQ(form.at("Address").options, (std::vector<std::string>{"Germany", "France"}));

  std::string sentence;
  auto refused = set_pdf_field(pdf, "Address.Street", "x", "", sentence);
  // set_pdf_field returns a value when it refuses, the opposite of edit_pdf, where a value means
  // success.
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->text, "\"Address.Street\" is read-only on this form.");
}

TEST(PdfReadNote, ListsTheFieldsOfAWholeReadOnly) {
  // The leading space is part of the note, because it is joined straight onto the text before it,
  // such as "Engine note." in the last test.
  const std::string change = " Change it IN PLACE";
  Json form = {{"encrypted", false},
               {"fields",
                {{{"name", "Agree"}, {"kind", "checkbox"}, {"value", "off"}, {"options", {"Yes"}}, {"readonly", false}},
                 {{"name", "Size"}, {"kind", "radio"}, {"value", ""}, {"options", {"S", "M"}}, {"readonly", false}},
                 {{"name", "Id"}, {"kind", "text"}, {"value", "7"}, {"options", Json::array()}, {"readonly", true}},
                 {{"name", "Go"}, {"kind", "button"}, {"value", ""}, {"options", Json::array()}, {"readonly", false}},
                 {{"name", "Sig"}, {"kind", "signature"}, {"value", ""}, {"options", Json::array()},
                  {"readonly", false}}}}};
  std::string note = pdf_read_note(form);
  EXPECT_TRUE(note.starts_with(change));
  // The expected text runs from the full stop before the list to the sentence after it, so a
  // missing, extra or reordered line fails. Text values are quoted, a checkbox state is not, and
  // an empty value is written as (empty).
  EXPECT_NE(note.find(".\n- field:Agree (checkbox): off\n- field:Size (one of S, M): (empty)\n- field:Id (text, "
                      "read-only): \"7\"\n- field:Go (a button, not a value)\n- field:Sig (signature): never filled by "
                      "dovrik To see how a page looks"),
            std::string::npos)
      << note;

  Json many = {{"encrypted", false}, {"fields", Json::array()}};
  // Of 130 fields the first 100, f0 to f99, are listed and the other 30 only counted. These
  // entries leave out options and readonly, so the note has to cope without them.
  for (int i = 0; i < 130; ++i)
    many["fields"].push_back({{"name", "f" + std::to_string(i)}, {"kind", "text"}, {"value", ""}});
  std::string long_note = pdf_read_note(many);
  EXPECT_NE(long_note.find("- field:f99 (text): (empty)\n(and 30 more fields) To see"), std::string::npos);
  EXPECT_EQ(long_note.find("field:f100"), std::string::npos);

  EXPECT_EQ(pdf_read_note({{"encrypted", true}, {"fields", Json::array()}}),
            " Its maker protected it (it is encrypted), so it is read and not changed here. To see how a page looks "
            "\u2014 a scan, a form, a chart \u2014 See(address, part).");
}

TEST_F(PdfEdit, AReadAnswerGetsTheFormNoteOnlyWhenItIsAWholePdfRead) {
  Config settings;
  settings.enabled = true;
  settings.folders = folders;
  // add_pdf_form_to_read gets no folder list as edit_pdf does, so the folders have to be in the
  // computer's own settings.
  computer.change_settings([&](Config& c) { c = settings; });
  home.write("Docs/form.pdf", testing::form_pdf());
  home.write("Docs/notes.txt", "x");
  Json done = {{"success", true}, {"receipt", "Read form.pdf."}, {"note", "Engine note."}};
  auto read_act = [](const Json& arguments) { return testing::act_of("ComputerReadFile", arguments); };

  // An offset of 0 still counts as reading the whole file.
  Json added = add_pdf_form_to_read(computer, read_act({{"path", "~/Docs/form.pdf"}, {"offset", 0}}), done);
  std::string note = added["note"];
  EXPECT_TRUE(note.starts_with("Engine note. Change it IN PLACE")) << note;
  EXPECT_NE(note.find("- field:Agree (checkbox): off\n- field:Name (text): \"Kim\"\n- field:Size (one of S, M): "
                      "(empty) To see"),
            std::string::npos)
      << note;

  Json failed = done;
  failed["success"] = false;
  // The answer must come back unchanged for a read that starts further in, a part inside the file,
  // a file that is not a PDF, and a read that failed.
  for (const auto& [act, answer] : std::vector<std::pair<Json, Json>>{
           {read_act({{"path", "~/Docs/form.pdf"}, {"offset", 2000}}), done},
           {read_act({{"path", "~/Docs/form.pdf"}, {"part", "1.pdf in a.zip"}}), done},
           {read_act({{"path", "~/Docs/notes.txt"}}), done},
           {read_act({{"path", "~/Docs/form.pdf"}}), failed}})
    EXPECT_EQ(add_pdf_form_to_read(computer, act, answer), answer) << act;
}

}  // namespace
}  // namespace dovrik::computer::pdf
