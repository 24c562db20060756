// PDF, office, save and upload acts from the server's poll answer to the posted answer, through the real poll loop.
#include <gtest/gtest.h>

#include "base/digest.h"
#include "computer/executor/loop_fixture.h"
#include "support/folder_snapshot.h"
#include "support/pdf_maker.h"
#include "support/zip_fixture.h"

namespace dovrik::computer::executor {
namespace {

namespace fs = std::filesystem;

// Builds the body of a successful office edit: a four-byte length, highest byte first, the compact
// JSON header of that length, then the raw file bytes. The length is what separates header from
// file, since the file bytes can hold anything. The header {"applied":[]} has 14 bytes, so its
// body starts 00 00 00 0E.
std::string office_answer(const Json& header, const std::string& bytes) {
  std::string text = base::to_compact(header);
  std::string body(4, '\0');
  for (int i = 0; i < 4; ++i) body[i] = static_cast<char>((text.size() >> (8 * (3 - i))) & 0xFF);
  return body + text + bytes;
}

class DocumentRoads : public LoopTest {
 protected:
  // The folders exist on disk before they are added, and the loop starts last, so its first poll
  // finds the computer switched on and paired. start() copies `services`, so a change made to it
  // in a test body would not reach the loop.
  void SetUp() override {
    for (const char* name : {"Docs", "d"}) {
      fs::create_directories(home.path() / name);
      add_folder(*computer, (home.path() / name).string());
    }
    switch_on(*computer, home.path().string());
    pair();
    start();
  }

  std::vector<testing::RecordedRequest> to(const std::string& method, const std::string& path) const {
    return server.requests_to(method, path);
  }
};

// The read comes first because an edit of an unread file is refused. The server answers the read
// with plain JSON and the edit with the framed form from office_answer, whose file part replaces
// the document on disk.
TEST_F(DocumentRoads, AnOfficeReadPostsTheBytesAndAnEditPutsTheNewBytesInPlace) {
  home.write("Docs/report.docx", "old docx bytes");
  // next_call() has to be asked before perform() uses up the id, so that the answer is in place
  // under that id when the act posts the file.
  server.on("POST", "/api/executor/acts/" + next_call() + "/office",
            testing::reply(200, R"({"content":"Quarterly report","pages":3})"));
  // The trailing space in the path is dropped: the file is found and the witness names it without
  // the space.
  Json read = perform("ComputerReadFile", {{"path", "~/Docs/report.docx "}});
  EXPECT_EQ(read["receipt"], "Read report.docx.");
  EXPECT_EQ(read["content"], "Quarterly report");
  EXPECT_EQ(read["witness"]["files"][0]["path"], "~/Docs/report.docx");
  auto posted = to("POST", "/api/executor/acts/call-1/office");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, "old docx bytes");
  EXPECT_EQ(posted[0].query, "nonce=n-call-1");
  EXPECT_EQ(posted[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(posted[0].header("X-Dovrik-Executor"), "desktop/0.14.41");
  EXPECT_EQ(posted[0].header("Authorization"), "Bearer tok-1");

  // The 7 in `applied` is not text and is left out of the receipt, which joins the two sentences
  // around it.
  server.on("POST", "/api/executor/acts/" + next_call() + "/office",
            testing::reply(200, office_answer({{"applied", {"Replaced the title.", 7, "Added a row."}}}, "new docx"),
                           "application/octet-stream"));
  Json edited = perform("ComputerEditFile", {{"path", "~/Docs/report.docx"}, {"edits", Json::array()}});
  EXPECT_EQ(edited["receipt"], "Changed report.docx on their computer. Replaced the title. Added a row.");
  EXPECT_EQ(edited["record"]["act"], "edited");
  EXPECT_EQ(home.read("Docs/report.docx"), "new docx");
  EXPECT_EQ(edited["witness"]["files"][0]["after"]["sha256"], base::sha256_hex("new docx"));

  // The ledger holds the new content: a second edit needs no read, and an answer without a file changes nothing.
  server.on("POST", "/api/executor/acts/" + next_call() + "/office",
            testing::reply(200, office_answer({{"applied", Json::array()}}, ""), "application/octet-stream"));
  Json empty = perform("ComputerEditFile", {{"path", "~/Docs/report.docx"}});
  EXPECT_EQ(empty["receipt"], "dovrik's answer held no file \u2014 nothing was changed.");
  // The prefix announces 64 header bytes but three follow: the two braces and the literal's
  // closing zero, which the length 7 takes in. Without a given length the string would end at the
  // first zero byte and be empty.
  server.on("POST", "/api/executor/acts/" + next_call() + "/office",
            testing::reply(200, std::string("\0\0\0\x40{}", 7), "application/octet-stream"));
  Json cut = perform("ComputerEditFile", {{"path", "~/Docs/report.docx"}});
  EXPECT_EQ(cut["receipt"], "dovrik's answer could not be read \u2014 nothing was changed.");
  EXPECT_EQ(home.read("Docs/report.docx"), "new docx");
}

// The acts run as call-1 to call-6 in the order written, and acts refused on the computer use up
// an id as well. Adding or moving an act changes the id that the last part looks for.
TEST_F(DocumentRoads, OfficeRefusalsPassThroughAndLargeOrUnreadFilesPostNothing) {
  home.write("Docs/a.xlsx", "sheet");
  home.write("Docs/big.pptx", "");
  // 50 MiB is 50 * 1024 * 1024 = 52,428,800 bytes. big.pptx is one byte over and is refused;
  // just.pptx sits exactly on the limit and is sent.
  fs::resize_file(home.path() / "Docs/big.pptx", 52'428'801);
  home.write("Docs/just.pptx", "");
  fs::resize_file(home.path() / "Docs/just.pptx", 52'428'800);

  // The message carries a reason code between two unit separators, ahead of the sentence meant for
  // reading. The code ends up in the record and the sentence alone in the receipt.
  server.on("POST", "/api/executor/acts/" + next_call() + "/office",
            testing::reply(413, R"({"error":{"message":"\u001fno_means\u001fThe engine takes no file this large."}})"));
  Json refused = perform("ComputerReadFile", {{"path", "~/Docs/a.xlsx"}});
  EXPECT_EQ(refused["receipt"], "The engine takes no file this large.");
  EXPECT_EQ(refused["record"]["reason"], "no_means");

  // A 404 gets a fixed sentence, and the server's detail is not passed on. The 413 after it has a
  // body that is not JSON, so its receipt falls back to naming the status.
  server.on("POST", "/api/executor/acts/" + next_call() + "/office", testing::reply(404, R"({"detail":"gone"})"));
  EXPECT_EQ(perform("ComputerReadFile", {{"path", "~/Docs/a.xlsx"}})["receipt"],
            "Nothing was done: the turn that asked for this has ended.");
  server.on("POST", "/api/executor/acts/" + next_call() + "/office", testing::reply(413, "not json", "text/plain"));
  EXPECT_EQ(perform("ComputerReadFile", {{"path", "~/Docs/a.xlsx"}})["receipt"],
            "Nothing was done: dovrik could not work on the file just now (413).");

  // Taken after the three refusals above, so the later difference covers the next two acts alone.
  // A file sent to the engine would add a post beyond their two answers.
  std::size_t before = to("POST", "/api/executor/acts/").size();
  EXPECT_EQ(perform("ComputerReadFile", {{"path", "~/Docs/big.pptx"}})["receipt"],
            "Nothing was done: big.pptx is larger than the 50 MB dovrik works on from a computer. It is changed in its "
            "own app.");
  // The three reads of a.xlsx above all failed, so the file still counts as unread.
  Json unread = perform("ComputerEditFile", {{"path", "~/Docs/a.xlsx"}});
  EXPECT_EQ(unread["receipt"], "Nothing was changed: you have not read a.xlsx. Read it first \u2014 the read gives the "
                               "addresses a change is made at.");
  EXPECT_EQ(unread["record"]["reason"], "unread");
  // Only the two answers were posted: no file went to the engine.
  EXPECT_EQ(to("POST", "/api/executor/acts/").size(), before + 2);

  server.on("POST", "/api/executor/acts/" + next_call() + "/office", testing::reply(200, "{}"));
  perform("ComputerReadFile", {{"path", "~/Docs/just.pptx"}});
  auto sent = to("POST", "/api/executor/acts/call-6/office");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body.size(), 52'428'800u);
}

TEST_F(DocumentRoads, AnOfficeDocumentInsideAnArchiveIsReadFromItsEntry) {
  testing::write_zip(home.path() / "Docs/Report.zip", {{.name = "plans/plan.docx", .data = "entry docx bytes"}});
  home.write("Docs/memo.docx", "memo");
  server.on("POST", "/api/executor/acts/" + next_call() + "/office", testing::reply(200, R"({"content":"The plan"})"));
  // The path runs on through the archive: Report.zip is the file on disk and plans/plan.docx the
  // entry in it. The entry's own bytes are posted, not the archive's.
  Json read = perform("ComputerReadFile", {{"path", "~/Docs/Report.zip/plans/plan.docx"}});
  EXPECT_EQ(read["content"], "The plan") << read.dump();
  auto posted = to("POST", "/api/executor/acts/call-1/office");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, "entry docx bytes");

  // A missing entry and an earlier version this computer does not keep are refused before anything is sent.
  std::size_t before = to("POST", "/api/executor/acts/").size();
  Json missing = perform("ComputerReadFile", {{"path", "~/Docs/Report.zip/plans/gone.docx"}});
  EXPECT_FALSE(missing["success"]) << missing.dump();
  Json version = perform("ComputerReadFile", {{"path", "~/Docs/memo.docx"}, {"part", "v3"}});
  EXPECT_EQ(version["receipt"], "Nothing was read: memo.docx has no earlier version v3 on their computer \u2014 Read "
                                "it with part history for the ids it has.");
  EXPECT_EQ(to("POST", "/api/executor/acts/").size(), before + 2);
}

// The content comes from the server's answer, while the list of form fields arrives beside it in
// `note`. No office answer is registered for the edits, because a form is changed on the computer
// itself, as the receipt says.
TEST_F(DocumentRoads, APdfReadListsItsFormAndTheEditThatFollowsChangesIt) {
  home.write("Docs/form.pdf", testing::form_pdf());
  server.on("POST", "/api/executor/acts/" + next_call() + "/office", testing::reply(200, R"({"content":"A form"})"));
  Json read = perform("ComputerReadFile", {{"path", "~/Docs/form.pdf"}});
  EXPECT_EQ(read["content"], "A form");
  std::string note = read["note"];
  // A field's line gives its address, its kind or choices, and its present value. The address,
  // such as field:Size, is what an edit passes as `at`.
  EXPECT_NE(note.find("field:Agree (checkbox): off"), std::string::npos) << note;
  EXPECT_NE(note.find("field:Size (one of S, M): (empty)"), std::string::npos) << note;

  Json edited = perform("ComputerEditFile", {{"path", "~/Docs/form.pdf"},
                                             {"edits", {{{"at", "field:Size"}, {"new_string", "M"}},
                                                        {{"at", "field:Agree"}, {"new_string", "yes"}}}}});
  EXPECT_EQ(edited["receipt"],
            "Changed form.pdf on their computer, on this PC. Set \"Size\" to \"M\". Set \"Agree\" to \"yes\".");
  std::string kept = home.read("Docs/form.pdf");
  Json refused = perform("ComputerEditFile", {{"path", "~/Docs/form.pdf"},
                                              {"edits", {{{"at", "field:Size"}, {"new_string", "XL"}}}}});
  EXPECT_EQ(refused["receipt"], "Nothing was changed: \"Size\" is one of S, M.");
  EXPECT_EQ(home.read("Docs/form.pdf"), kept);
}

TEST_F(DocumentRoads, ASavedFileArrivesWholeAndNeverReplacesAnUnreadOne) {
  server.on("GET", "/api/executor/file", testing::reply(200, "deck bytes", "application/octet-stream"));
  // `to` ends in a slash, so the saved file takes its name from `from`. `workspace` travels as the
  // X-Workspace-Id header and not in the query.
  Json args = {{"from", "/workspace/q3/deck.pptx"}, {"to", "~/d/"}, {"workspace", "ws-1"}};
  Json saved = perform("ComputerSaveFile", args);
  EXPECT_EQ(saved["receipt"], "Saved deck.pptx in ~/d.");
  EXPECT_EQ(saved["record"], (Json{{"act", "saved"}, {"subject", "deck.pptx"}, {"changed", true}}));
  EXPECT_EQ(home.read("d/deck.pptx"), "deck bytes");
  auto fetched = to("GET", "/api/executor/file");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].query, "path=%2Fworkspace%2Fq3%2Fdeck.pptx&reading=true");
  EXPECT_EQ(fetched[0].header("X-Workspace-Id"), "ws-1");

  // The first save made deck.pptx in this session, so a second save may replace it. mine.pptx
  // below is written by the test and not by an act, so it is protected.
  Json again = perform("ComputerSaveFile", args);
  EXPECT_EQ(again["receipt"], "Replaced deck.pptx in ~/d.");

  home.write("d/mine.pptx", "the member's own");
  // Compared again after the last refusal: a partial file left by a failed download, or a changed
  // byte in mine.pptx, would show there.
  auto before = testing::folder_snapshot(home.path() / "d");
  Json over = perform("ComputerSaveFile", {{"from", "/workspace/q3/deck.pptx"}, {"to", "~/d/mine.pptx"}});
  EXPECT_EQ(over["receipt"], "Nothing was saved: mine.pptx is already in that folder and is not a file you made or "
                             "read this session. Save it under another name, or ask them whether to replace it.");
  EXPECT_EQ(perform("ComputerSaveFile", {{"from", "deck.pptx"}, {"to", "~/d/"}})["receipt"],
            "Name the workspace file to save (`from`), e.g. Documents/q3/deck.pptx.");

  server.on("GET", "/api/executor/file", testing::reply(404, ""));
  EXPECT_EQ(perform("ComputerSaveFile", {{"from", "/workspace/x.txt"}, {"to", "~/d/"}})["receipt"],
            "Nothing was saved: dovrik would not hand over the file (404).");
  server.on("GET", "/api/executor/file", testing::reply(403, R"({"detail":"Not yours."})"));
  EXPECT_EQ(perform("ComputerSaveFile", {{"from", "/workspace/x.txt"}, {"to", "~/d/"}})["receipt"],
            "Nothing was saved: Not yours.");
  // The transfer breaks off after 1000 of 100,000 bytes. A status of 200 is therefore not enough
  // for a save; the whole body has to arrive.
  testing::Reply broken = testing::reply(200, std::string(100'000, 'x'), "application/octet-stream");
  broken.cut_after = 1000;
  server.on("GET", "/api/executor/file", broken);
  EXPECT_EQ(perform("ComputerSaveFile", {{"from", "/workspace/x.txt"}, {"to", "~/d/"}})["receipt"],
            "Nothing was saved: the file did not arrive whole.");
  EXPECT_EQ(testing::folder_snapshot(home.path() / "d"), before);
}

TEST_F(DocumentRoads, AnUploadSendsTheFileAndAnswersWithWhereItWent) {
  home.write("Docs/plan.md", "the plan");
  server.on("POST", "/api/executor/acts/" + next_call() + "/upload",
            testing::reply(200, R"({"shown":"Files/plan.md","path":"/workspace/Files/plan.md"})"));
  Json sent = perform("ComputerUploadFile", {{"from", "~/Docs/plan.md"}});
  EXPECT_EQ(sent["receipt"],
            "Put a copy of plan.md in the workspace at Files/plan.md. The file on their computer is as it was.");
  EXPECT_EQ(sent["path"], "/workspace/Files/plan.md");
  // The upload leaves the file as it was, so there is no changed state to describe and `after` is
  // null.
  EXPECT_EQ(sent["witness"]["files"][0]["after"], nullptr);
  auto posted = to("POST", "/api/executor/acts/call-1/upload");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, "the plan");
  EXPECT_EQ(posted[0].query, "nonce=n-call-1");

  server.on("POST", "/api/executor/acts/" + next_call() + "/upload", testing::reply(404, R"({"detail":"x"})"));
  EXPECT_EQ(perform("ComputerUploadFile", {{"from", "~/Docs/plan.md"}})["receipt"],
            "Nothing was put in the workspace: the turn that asked for this has ended.");
  // A 200 that cannot be read leaves open whether the copy was stored, so the receipt asks for a
  // look in the workspace instead of saying that nothing was put there.
  server.on("POST", "/api/executor/acts/" + next_call() + "/upload", testing::reply(200, "not json", "text/plain"));
  EXPECT_EQ(perform("ComputerUploadFile", {{"from", "~/Docs/plan.md"}})["receipt"],
            "dovrik's answer could not be read \u2014 look in the workspace before trying again.");
  EXPECT_EQ(perform("ComputerUploadFile", {{"from", "~/Docs"}})["receipt"],
            "Only a file is put in the workspace \u2014 a folder is not. Name the files in it.");
  home.write("Docs/big.bin", "");
  // 100 MiB is 104,857,600 bytes, so this file is one byte over.
  fs::resize_file(home.path() / "Docs/big.bin", 104'857'601);
  EXPECT_EQ(perform("ComputerUploadFile", {{"from", "~/Docs/big.bin"}})["receipt"],
            "Nothing was sent: big.bin is larger than the 100 MB a workspace takes.");
}

}  // namespace
}  // namespace dovrik::computer::executor
