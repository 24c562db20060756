/*
 * Checks how the server's workspace list becomes folders under the home, a workspaces.json file
 * and the list of locations. The pass tests set the server's answer, run one pass on the test's
 * own thread and compare all three, while one test runs the looping task against the fake clock.
 * Opening and dragging start from a workspace id, which must resolve to a known folder before
 * anything is shown or handed over. Further tests cover the path rules on their own and the
 * matching of open office documents to workspace folders.
 */
#include "computer/finder/finder.h"

#include <gtest/gtest.h>

#include "computer/finder/finder_task.h"
#include "computer/finder/place_names.h"
#include "computer/finder/workspace_calls.h"
#include "finder_fixture.h"
#include "platform/host/open_documents.h"
#include "support/fake_office_apps.h"
#include "support/folder_snapshot.h"
#include "support/temp_home.h"

namespace dovrik::computer::finder {
namespace {

namespace fs = std::filesystem;
using base::Json;

// The name holds characters that must not reach a folder name: the colon, slash and question mark
// are dropped and the doubled space closes up, giving "Q3 Plans Budget". The role must not be
// copied into workspaces.json.
constexpr const char* kQ3 = R"({"workspaces":[{"id":"w1","name":"Q3: Plans / Budget?","role":"editor"}]})";

class Finder : public FinderTest {
 protected:
  // The member shared is initialized before this body runs, so the ShareFolder object is
  // constructed before this line creates its directory.
  Finder() { fs::create_directories(share()); }
  fs::path share() const { return home.data_folder() / "share"; }
  std::shared_ptr<share::ShareFolder> shared = std::make_shared<share::ShareFolder>(share(), clock);
  std::string workspaces_file() const { return testing::read_file(share() / "workspaces.json"); }
  // Runs exactly one pass and returns when it is done, so a test can check the results directly
  // afterwards.
  void pass() { finder_pass(runtime, *computer, *state, shared, place_client(kWorkspacesTimeout)); }
  // A later call replaces the earlier reply, which is how tests change the list between two
  // passes.
  void answer(int status, const std::string& body) {
    server.on("GET", "/api/executor/workspaces", testing::reply(status, body));
  }
  std::size_t workspace_calls() const { return server.requests_to("GET", "/api/executor/workspaces").size(); }
  std::vector<std::string> location_names() const {
    std::vector<std::string> names;
    for (const Json& l : state->locations()) names.push_back(l["name"].get<std::string>());
    return names;
  }
};

TEST_F(Finder, OnePassWritesWorkspacesJsonAndShowsThePlaceFolder) {
  answer(200, kQ3);
  pass();
  EXPECT_EQ(workspaces_file(), R"({"workspaces":[{"id":"w1","name":"Q3: Plans / Budget?"}]})");
  fs::path folder = home.path() / "dovrik" / "Q3 Plans Budget";
  Json expected = Json::array({Json::object({{"id", "w1"},
                                             {"name", "Q3: Plans / Budget?"},
                                             {"enabled", true},
                                             {"path", folder.string()},
                                             {"left_out", 0}})});
  EXPECT_EQ(Json(state->locations()), expected);
  EXPECT_TRUE(fs::is_directory(folder));
  auto sent = server.requests_to("GET", "/api/executor/workspaces");
  ASSERT_EQ(sent.size(), 1u);
  // The list is requested with the pairing's key alone, and no workspace or executor header goes
  // along.
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer dk_test");
  EXPECT_EQ(sent[0].header("X-Workspace-Id"), "");
  EXPECT_EQ(sent[0].header("X-Dovrik-Executor"), "");
}

TEST_F(Finder, AFailedFetchLeavesPlacesAndWorkspacesJsonAsTheyWere) {
  answer(200, kQ3);
  pass();
  auto written = workspaces_file();
  auto locations = state->locations();
  // These bodies arrive with status 200 but lack a usable list: the key is missing, its value is
  // an object instead of an array, or the text is not JSON.
  for (const char* body : {"{}", R"({"workspaces":{}})", "not json"}) {
    answer(200, body);
    pass();
  }
  // The body is a valid empty list, so a pass that ignored the status would remove every place, as
  // the next test shows for a 200.
  answer(500, R"({"workspaces":[]})");
  pass();
  answer(401, R"({"workspaces":[]})");
  pass();
  EXPECT_EQ(workspaces_file(), written);
  EXPECT_EQ(state->locations(), locations);
  EXPECT_TRUE(fs::is_directory(home.path() / "dovrik" / "Q3 Plans Budget"));
}

TEST_F(Finder, AnEmptyListRemovesEveryPlaceAndItsEmptyFolders) {
  answer(200, kQ3);
  pass();
  answer(200, R"({"workspaces":[]})");
  pass();
  EXPECT_TRUE(state->locations().empty());
  // The parent folder goes as well once its last place folder is gone.
  EXPECT_FALSE(fs::exists(home.path() / "dovrik"));
  EXPECT_EQ(workspaces_file(), R"({"workspaces":[]})");
}

TEST_F(Finder, AMemberFileKeepsTheFolderOfAPlaceThatGoes) {
  answer(200, kQ3);
  pass();
  // This file is the only difference from the previous test, and it is enough to keep the folder
  // on disk.
  home.write("dovrik/Q3 Plans Budget/mine.txt", "mine");
  answer(200, R"({"workspaces":[]})");
  pass();
  EXPECT_EQ(home.read("dovrik/Q3 Plans Budget/mine.txt"), "mine");
}

TEST_F(Finder, WithoutAPairingNoCallIsMadeAndEveryPlaceStops) {
  answer(200, kQ3);
  pass();
  unpair();
  pass();
  // The count stays at the one call made while paired. Unlike a failed fetch, a missing pairing
  // clears the locations and writes an empty list.
  EXPECT_EQ(workspace_calls(), 1u);
  EXPECT_TRUE(state->locations().empty());
  EXPECT_EQ(workspaces_file(), R"({"workspaces":[]})");
}

TEST_F(Finder, SwitchedOffPlacesGoWhileWorkspacesJsonFollowsTheServer) {
  answer(200, kQ3);
  pass();
  EXPECT_EQ(finder_set_enabled(*computer, *state, false), Json::object({{"on", false}}));
  EXPECT_TRUE(computer->config_snapshot().finder_off);
  // The second entry has a number as its id and is left out of workspaces.json.
  answer(200, R"({"workspaces":[{"id":"w2","name":"Other"},{"id":7,"name":"no text id"}]})");
  pass();
  EXPECT_EQ(workspace_calls(), 2u) << "one call in the switched-off pass";
  EXPECT_TRUE(state->locations().empty());
  EXPECT_EQ(workspaces_file(), R"({"workspaces":[{"id":"w2","name":"Other"}]})");
  // A pass run by hand does not take the wake, so the one raised by finder_set_enabled is still
  // there.
  EXPECT_TRUE(state->wake.try_take()) << "the switch woke the task";
}

TEST_F(Finder, LocationsAreSortedByNameAndAnIdCountsOnce) {
  // The first entry for an id wins, so b stays "beta" and "again" is ignored. The entry without a
  // name is listed as "workspace".
  answer(200, R"({"workspaces":[{"id":"b","name":"beta"},{"id":"a","name":"Alpha"},{"id":"b","name":"again"},
                                {"id":"c"}]})");
  pass();
  EXPECT_EQ(location_names(), (std::vector<std::string>{"Alpha", "beta", "workspace"}));
}

TEST_F(Finder, ARenamedWorkspaceTakesItsFolderAlong) {
  answer(200, R"({"workspaces":[{"id":"w1","name":"Plans"}]})");
  pass();
  home.write("dovrik/Plans/mine.txt", "mine");
  // The id stays w1 while the name changes, so the existing folder is moved with its contents
  // instead of a new one being made beside it.
  answer(200, R"({"workspaces":[{"id":"w1","name":"Plans 2024"}]})");
  pass();
  EXPECT_EQ(home.read("dovrik/Plans 2024/mine.txt"), "mine");
  EXPECT_FALSE(fs::exists(at("dovrik/Plans")));
  EXPECT_EQ(state->find("w1"), at("dovrik/Plans 2024"));
}

TEST_F(Finder, TheTaskWaitsThirtySecondsOrUntilWoken) {
  answer(200, kQ3);
  // No place runs, so the task's wait is the only one on the clock.
  home.cloud_files->refuse_registration("not here");
  std::jthread task([&](std::stop_token stop) {
    run_finder_task(runtime, computer, state, shared, stop);
  });
  ASSERT_TRUE(server.await_requests("GET", "/api/executor/workspaces", 1));
  // The task must already be waiting on the clock before the test raises the wake or moves time.
  // Otherwise its wait could start after the advance and be measured from a later moment.
  ASSERT_TRUE(clock.await_waiting(1));
  state->wake.raise();
  ASSERT_TRUE(server.await_requests("GET", "/api/executor/workspaces", 2));
  ASSERT_TRUE(clock.await_waiting(1));
  // At 29 seconds the task is still waiting and the count stays at 2. The one second added below
  // completes the 30 and brings the third call.
  clock.advance(std::chrono::seconds(29));
  ASSERT_TRUE(clock.await_waiting(1));
  EXPECT_EQ(workspace_calls(), 2u);
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(server.await_requests("GET", "/api/executor/workspaces", 3));
  task.request_stop();
  // The stop request alone may not end a wait on the fake clock, so the clock is notified too. The
  // jthread joins when it goes out of scope, before the fixture's members are destroyed.
  clock.notify();
}

TEST_F(Finder, StatusBeforeTheFirstPassAndAfterIt) {
  EXPECT_EQ(finder_status(runtime, *computer, *state),
            *base::parse_json_strict(R"({"supported":true,"browser":"explorer","on":true,"locations":[]})"));
  // The place is made without a pass, so the locations have to be brought up to date by
  // finder_status itself.
  places->sync_places(*base::parse_json_strict(R"([{"id":"w1","name":"Plans"}])"));
  Json status = finder_status(runtime, *computer, *state);
  EXPECT_EQ(status["locations"][0]["path"], at("dovrik/Plans").string()) << "refreshed from the place table";
}

TEST_F(Finder, OpenShowsTheWorkspacesFolder) {
  answer(200, R"({"workspaces":[{"id":"w1","name":"Plans"}]})");
  pass();
  // A path of blanks counts as no path and opens the folder. The a.txt call also ends at the
  // folder, as this test sets no reply for the entry request, and the unknown w9 opens nothing.
  EXPECT_EQ(finder_open(runtime, *computer, frames, *state, "w1", std::string("   ")), Json::object({{"ok", true}}));
  EXPECT_EQ(finder_open(runtime, *computer, frames, *state, "w1", std::string("a.txt")), Json::object({{"ok", true}}));
  EXPECT_EQ(finder_open(runtime, *computer, frames, *state, "w9", std::nullopt), Json::object({{"ok", false}}));
  EXPECT_EQ(home.file_browser->folders(), (std::vector<fs::path>{at("dovrik/Plans"), at("dovrik/Plans")}));
  // No value means success, and a string is the reason for failure. finder_open reduces that same
  // refusal to ok being false, as the last two checks show.
  EXPECT_EQ(show_in_explorer(*computer, frames, at("dovrik/Plans/a.txt")), std::nullopt);
  EXPECT_EQ(home.file_browser->shown(), std::vector<fs::path>{at("dovrik/Plans/a.txt")});
  home.file_browser->refuse("No file browser answers.");
  EXPECT_EQ(finder_open(runtime, *computer, frames, *state, "w1", std::nullopt), Json::object({{"ok", false}}));
  EXPECT_EQ(show_in_explorer(*computer, frames, at("dovrik/Plans/a.txt")), "No file browser answers.");
}

TEST_F(Finder, OpenShowsAFileTheServerLocatesAndFallsBackToTheFolder) {
  answer(200, R"({"workspaces":[{"id":"w1","name":"Plans"}]})");
  pass();
  home.write("dovrik/Plans/Reports/q1.xlsx", "x");
  server.on("GET", "/api/executor/entry", testing::reply(200, R"({"workspace":"w1","path":"Reports/q1.xlsx"})"));
  // The extra "at" key tells the caller that the file itself was shown. The folder fallback
  // answers with ok alone.
  EXPECT_EQ(finder_open(runtime, *computer, frames, *state, "w1", std::string("Reports/q1.xlsx")),
            Json::object({{"ok", true}, {"at", "file"}}));
  EXPECT_EQ(home.file_browser->shown(), std::vector<fs::path>{at("dovrik/Plans/Reports/q1.xlsx")});

  // A file the server does not know opens the folder instead.
  server.on("GET", "/api/executor/entry", testing::reply(404, "{}"));
  EXPECT_EQ(finder_open(runtime, *computer, frames, *state, "w1", std::string("gone.txt")),
            Json::object({{"ok", true}}));
  // Only the fallback appears here, because the first open was recorded under shown() instead.
  EXPECT_EQ(home.file_browser->folders(), std::vector<fs::path>{at("dovrik/Plans")});
}

TEST(FindPlace, TheFirstEnabledLocationOfTheIdDecides) {
  auto list = [](const char* text) {
    auto parsed = base::parse_json_strict(text);
    std::vector<Json> out;
    for (const Json& j : *parsed) out.push_back(j);
    return out;
  };
  EXPECT_EQ(find_place(list(R"([{"id":"w","enabled":true,"path":"/a"},{"id":"w","enabled":true,"path":"/b"}])"), "w"),
            fs::path("/a"));
  // The first enabled location settles the answer even when its path is empty, so the search does
  // not move on to /b.
  EXPECT_EQ(find_place(list(R"([{"id":"w","enabled":true,"path":""},{"id":"w","enabled":true,"path":"/b"}])"), "w"),
            std::nullopt);
  // A disabled location is passed over, so here the second one decides.
  EXPECT_EQ(find_place(list(R"([{"id":"w","enabled":false,"path":"/a"},{"id":"w","enabled":true,"path":"/b"}])"),
                       "w"),
            fs::path("/b"));
  // Only the boolean true enables a location, so the number 1 does not, and an id that is a number
  // matches nothing.
  EXPECT_EQ(find_place(list(R"([{"id":"w","enabled":1,"path":"/a"},{"id":5,"enabled":true,"path":"/c"}])"), "w"),
            std::nullopt);
}

TEST(WorkspacePathOnDisk, OnlyPlainNamesJoinTheFolder) {
  EXPECT_EQ(workspace_path_on_disk("/p", "Reports/2024/q1.xlsx"), fs::path("/p/Reports/2024/q1.xlsx"));
  // A backslash is an ordinary character in a Linux file name, so this stays one name and is not
  // split into two.
  EXPECT_EQ(workspace_path_on_disk("/p", "a\\b"), fs::path("/p/a\\b"));
  // One bad segment rejects the whole path: an empty one, as in "a//b" and "a/", or one that
  // starts with a dot at any depth, which covers "..", "." and hidden names. Absolute paths are
  // rejected too.
  for (const char* bad : {"", "/etc/passwd", "a//b", "a/", "../x", "a/../../x", ".hidden", "a/.git/config", "."})
    EXPECT_EQ(workspace_path_on_disk("/p", bad), std::nullopt) << bad;
}

// Starts from a place that already holds a file and a subfolder, made directly through sync_places
// so that no server list is needed.
class Drag : public Finder {
 protected:
  Drag() {
    places->sync_places(*base::parse_json_strict(R"([{"id":"w1","name":"Plans"}])"));
    home.write("dovrik/Plans/a.txt", "a");
    home.write("dovrik/Plans/Sub/b.txt", "b");
  }
  // The callback stands in for the desktop's drag: it records the paths it is given and returns
  // the outcome the test chose.
  Json drag(const std::vector<std::string>& items, std::optional<std::string> outcome) {
    return finder_drag(runtime, *state, "w1", items, [&, outcome](const std::vector<fs::path>& paths) {
      dragged = paths;
      return outcome;
    });
  }
  // Holds the paths from the last callback and keeps them if the next drag never reaches it, so a
  // test that expects no drag must clear it first.
  std::vector<fs::path> dragged;
};

TEST_F(Drag, TheItemsOfThePlaceAreHandedToTheDrag) {
  EXPECT_EQ(drag({"a.txt", "Sub/b.txt"}, "copied"), Json::object({{"ok", true}, {"ended", "copied"}}));
  EXPECT_EQ(dragged, (std::vector<fs::path>{at("dovrik/Plans/a.txt"), at("dovrik/Plans/Sub/b.txt")}));
  // A folder can be dragged too, and an outcome of "none" still counts as a drag that ran. No
  // outcome at all, as in the next check, gives ok false with a null ended.
  EXPECT_EQ(drag({"Sub"}, "none"), Json::object({{"ok", true}, {"ended", "none"}}));
  EXPECT_EQ(drag({"a.txt"}, std::nullopt), Json::object({{"ok", false}, {"ended", nullptr}}));
}

TEST_F(Drag, AMissingItemOrWorkspaceDragsNothing) {
  // One missing item stops the whole drag, even with good items on both sides of it. These
  // refusals carry no ended key, because the drag never started.
  for (const auto& items : std::vector<std::vector<std::string>>{{}, {"a.txt", "gone.txt", "Sub/b.txt"}, {"../x"}}) {
    dragged.clear();
    EXPECT_EQ(drag(items, "copied"), Json::object({{"ok", false}}));
    EXPECT_TRUE(dragged.empty());
  }
  // The callback is empty, so the unknown workspace has to be refused before anything tries to
  // call it.
  EXPECT_EQ(finder_drag(runtime, *state, "w9", {"a.txt"}, {}), Json::object({{"ok", false}}));
}

TEST(OpenDocumentsInPlaces, OnlyOfficeDocumentsInsideAWorkspaceFolder) {
  fs::path home = "/home/ana";
  // Two of the six qualify. b.xlsx lies directly in dovrik and not in a workspace folder,
  // notes.txt is no office document, c.pptx is elsewhere, and dovrikx merely begins with the same
  // letters. d.KEY counts because the extension's case is ignored and depth does not matter.
  auto docs = open_documents_in_places(home, {"/home/ana/dovrik/Plans/a.docx", "/home/ana/dovrik/b.xlsx",
                                              "/home/ana/dovrik/Plans/notes.txt", "/home/ana/Other/c.pptx",
                                              "/home/ana/dovrik/Plans/Deep/d.KEY", "/home/ana/dovrikx/P/e.docx"});
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].app, "Microsoft Word");
  EXPECT_EQ(docs[0].path, "/home/ana/dovrik/Plans/a.docx");
  EXPECT_EQ(docs[1].app, "Keynote");
}

// What the office apps say they hold comes first, named by the app that holds it; a lock file adds the others.
TEST(OpenDocumentsInPlaces, TheOfficeAppsNameWhatTheyHoldAndLockFilesAddTheRest) {
  testing::TempHome home;
  base::FakeClock clock;
  auto office = std::make_shared<testing::FakeOfficeApps>();
  home.platform.office_apps = office;
  home.platform.open_documents = std::make_shared<platform::host::LockFileOpenDocuments>();
  const fs::path plans = home.path() / "dovrik" / "Plans";
  const fs::path a = home.write("dovrik/Plans/a.docx", "a"), b = home.write("dovrik/Plans/b.xlsx", "b"),
                 c = home.write("dovrik/Plans/c.pptx", "c");
  // a.docx is both locked and reported by an office app, and must be listed once. c.pptx has only
  // its lock file, so its app is named from the extension.
  home.write("dovrik/Plans/.~lock.a.docx#", "x");
  home.write("dovrik/Plans/.~lock.c.pptx#", "x");
  // The order here, b before a, is the order expected in the result, and d.docx drops out because
  // it lies outside the workspace folders.
  office->open_paths = {b, a, home.path() / "Other" / "d.docx"};
  office->driven = {"LibreOffice Writer", "LibreOffice Calc"};
  auto computer = open_computer(home.platform, clock);
  std::vector<std::string> found;
  for (const OpenDocument& doc : open_documents_in_places(*computer)) found.push_back(doc.app + " " + doc.path);
  EXPECT_EQ(found, (std::vector<std::string>{"LibreOffice Calc " + b.string(), "LibreOffice Writer " + a.string(),
                                             "Microsoft PowerPoint " + c.string()}));
}

TEST_F(Finder, APokeWakesTheWorkspacesPlace) {
  places->sync_places(*base::parse_json_strict(R"([{"id":"w1","name":"Plans"}])"));
  auto place = places->find("w1");
  ASSERT_TRUE(place);
  {
    // Clears any wake left over from sync_places, so that a wake seen later comes from the poke.
    // The block releases the mutex before the pokes run.
    std::lock_guard lock(place->wake_mutex);
    place->wake = false;
  }
  // The fake clock does not move after this, so a settling wait begun by the poke has its deadline
  // exactly 1500 ms from here.
  auto start = clock.now();
  poke_place(places.get(), "w1");
  // An unknown id and a null table must both be harmless.
  poke_place(places.get(), "w9");
  poke_place(nullptr, "w1");
  // Its sync thread may have taken the wake already and be letting the folder settle.
  EXPECT_TRUE(place->woken() || clock.await_deadline(start + std::chrono::milliseconds(1500)));
}

TEST_F(Finder, APlaceReadsItsPlaceFile) {
  // The file is written before sync_places, so it is there when the place is created and reads it.
  home.write(".config/com.dovrik.desktop/places/w1.json", R"({"tag":"t","items":{"a":{"size":1}}})");
  places->sync_places(*base::parse_json_strict(R"([{"id":"w1","name":"Plans"},{"id":"../w2","name":"Odd"}])"));
  auto place = places->find("w1");
  ASSERT_TRUE(place);
  // The place's own thread may be using the same state, so it is read under the mutex.
  std::lock_guard lock(place->state_mutex);
  EXPECT_EQ(place->file.tag, "t");
  EXPECT_EQ(place->file.items.at("a").size, 1u);
  // An id that would climb out of the places folder still gets a place, but no place file path is
  // built from it.
  EXPECT_FALSE(places->find("../w2")->place_file.has_value());
}

}  // namespace
}  // namespace dovrik::computer::finder
