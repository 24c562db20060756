// computer_edit_file: a workspace file found in its place's folder and opened in the app that edits it in place.
#include "computer/finder/edit_in_office.h"

#include <gtest/gtest.h>

#include <future>

#include "computer/finder/workspace_entry.h"
#include "computer/finder/finder_fixture.h"
#include "support/desktop_fixture.h"

namespace dovrik::computer::commands {
namespace {

namespace fs = std::filesystem;
using base::Json;

// Calls the edit function against one synced place, w1, named Plans, whose files lie under
// dovrik/Plans in the test home. The base fixture brings the server, the clock and the pairing.
class EditInOffice : public finder::FinderTest {
 protected:
  EditInOffice() {
    places->sync_places(*base::parse_json_strict(R"([{"id":"w1","name":"Plans"}])"));
    desktop.lay_word_processor();
  }
  void entry_at(int status, const std::string& body) {
    server.on("GET", "/api/executor/entry", testing::reply(status, body));
  }
  // Always asks for workspace w1. With the default NoApp the page names no program, and the kind
  // of file decides the editor.
  Json edit(const std::string& path, AppChoice app = NoApp{}, bool asked = false) {
    return edit_workspace_file(runtime, *computer, frames, *state, {path, "w1", asked, std::move(app)});
  }
  static Json not_opened(const std::string& reason, const std::string& why) {
    return Json{{"ok", false}, {"reason", reason}, {"why", why}};
  }

  // Built after the base class, whose home it needs, and before the constructor body that lays the
  // word processor on it.
  testing::DesktopFixture desktop{home.path()};
};

TEST_F(EditInOffice, AFileThatArrivesInThePlaceOpensInItsEditor) {
  entry_at(200, R"({"workspace":"w1","path":"a.docx"})");
  // Runs on its own thread because the call blocks on the fake clock until the file turns up in
  // the folder.
  auto answer = std::async(std::launch::async, [&] { return edit("/workspace/a.docx"); });
  // Once this deadline is being waited for, the first look has already missed the file. Writing it
  // any earlier could let the first look find it, and the second look would go untested.
  ASSERT_TRUE(clock.await_deadline(clock.now() + finder::kEntryLookAgain));
  const fs::path local = home.write("dovrik/Plans/a.docx", "words");
  clock.advance(finder::kEntryLookAgain);
  Json got = answer.get();
  EXPECT_EQ(got, (Json{{"ok", true}, {"app", "word-processor"}, {"in_place", true}})) << got.dump();
  EXPECT_EQ(desktop.recorded(), (std::vector<std::string>{"--word", local.string()}));
  auto asked = server.requests_to("GET", "/api/executor/entry");
  // The second look is at the folder alone; the server is asked once however often the folder is
  // looked at.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].query, "path=%2Fworkspace%2Fa.docx");
}

TEST_F(EditInOffice, AnEntryNotInThePlaceIsShownByThePage) {
  entry_at(404, "{}");
  EXPECT_EQ(edit("/workspace/a.docx"),
            not_opened("This file is not in the workspace's place on this computer, so dovrik shows it.", "shown"));
}

TEST_F(EditInOffice, PathsThatMayNotBeOpenedAskNothingOfTheServer) {
  const Json guarded =
      not_opened("dovrik opens documents, pictures, sound and film on this computer \u2014 not this kind of file.",
                 "guarded");
  // In turn: a folder, a path outside /workspace, a leading underscore, three kinds that are not
  // opened, a step up with "..", a hidden file and an empty path segment.
  for (const char* path : {"/workspace/", "/work/a.docx", "/workspace/_a.docx", "/workspace/a.exe",
                           "/workspace/deck.key", "/workspace/s.numbers", "/workspace/d/../a.docx",
                           "/workspace/.hidden.docx", "/workspace/d//a.docx"})
    EXPECT_EQ(edit(path), guarded) << path;
  // A kind that is not guarded but has no editor gets a different answer, "shown", which leaves
  // the file to the page.
  EXPECT_EQ(edit("/workspace/a.unknownkind"),
            not_opened("No app on this computer edits this kind of file in place, so dovrik shows it.", "shown"));
  EXPECT_EQ(edit("/workspace/a.docx", NoAppChosen{}),
            (Json{{"ok", false}, {"why", "cancelled"}, {"reason", "No app was chosen."}}));
  // Has to cover every call above, including the cancelled one, whose path would otherwise be good
  // to ask about.
  EXPECT_TRUE(server.requests_to("GET", "/api/executor/entry").empty());
  // Comes last because the answers above need a paired computer.
  unpair();
  EXPECT_EQ(edit("/workspace/a.docx"), not_opened("This computer is not connected to dovrik yet.", "unpaired"));
}

TEST_F(EditInOffice, AProgramThePageNamesStartsOnlyWhenItIsAProgramWithTheFileAsItsOneArgument) {
  // The file is in place beforehand, so neither call has to wait on the clock.
  const fs::path local = home.write("dovrik/Plans/a.docx", "words");
  entry_at(200, R"({"workspace":"w1","path":"a.docx"})");
  // The text holds a space and a flag and names no program. It fails, and the short wait below
  // sees that the recorder was not started.
  EXPECT_EQ(edit("/workspace/a.docx", std::string("/nowhere/evil --flag")),
            not_opened("It could not be opened.", "failed"));
  EXPECT_FALSE(desktop.recorded(std::chrono::milliseconds(50)));
  Json opened = edit("/workspace/a.docx", desktop.recorder().string());
  EXPECT_EQ(opened, (Json{{"ok", true}, {"app", "recorder"}, {"in_place", false}})) << opened.dump();
  // A program named by the page gets the file and nothing else, unlike the word processor, which
  // was started with --word. The answer for it says in_place false.
  EXPECT_EQ(desktop.recorded(), (std::vector<std::string>{local.string()}));
}

}  // namespace
}  // namespace dovrik::computer::commands
