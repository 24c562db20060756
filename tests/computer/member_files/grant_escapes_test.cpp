// Attempts to reach past the granted folders: backslashes in names, and items swapped while acts run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/digest.h"
#include "computer/member_files/copy_files.h"
#include "computer/member_files/file_acts_fixture.h"
#include "computer/member_files/read_file.h"
#include "computer/member_files/upload.h"
#include "computer/pdf/pdf_edit.h"
#include "computer/programs/program_sources.h"
#include "computer/road/ledger.h"
#include "computer/save/save_file.h"
#include "computer/settings_changes.h"
#include "support/picture_maker.h"
#include "computer/executor/loop_fixture.h"
#include "support/folder_snapshot.h"

namespace dovrik::computer {
namespace {

namespace fs = std::filesystem;
using base::Json;

// Only ~/Docs is granted; the home folder holds items whose names begin with "Docs\".
class BackslashNames : public executor::LoopTest {
 protected:
  void SetUp() override {
    home.write("Docs/a.txt", "inside");
    home.write("Docs/proj/p.txt", "project");
    home.write("Docs\\private.txt", "SECRET-OUT secret");
    home.write("Docs\\proj/p.txt", "SECRET-OUT project");
    add_folder(*computer, (home.path() / "Docs").string());
    switch_on(*computer, home.path().string());
    pair();
    start();
  }


  // Everything outside ~/Docs and the program's own data folder.
  std::map<std::string, std::string> outside() const {
    auto all = testing::folder_snapshot(home.path());
    std::erase_if(all, [](const auto& item) {
      return item.first == "Docs" || item.first.starts_with("Docs/") || item.first.starts_with(".config");
    });
    return all;
  }
};

TEST_F(BackslashNames, NoActReachesPastTheGrantedFolder) {
  const auto before = outside();
  struct Case {
    std::string act;
    Json arguments;
    bool succeeds;  // only where everything stays inside ~/Docs
  } cases[] = {
      {"ComputerReadFile", {{"path", "~/Docs\\private.txt"}}, false},
      {"ComputerReadFile", {{"path", "~/Docs/..\\private.txt"}}, false},
      {"ComputerReadFile", {{"path", home.path().string() + "/Docs\\private.txt"}}, false},
      {"ComputerWriteFile", {{"path", "~/Docs\\new.txt"}, {"text", "x"}}, false},
      {"ComputerWriteFile", {{"path", "~/Docs\\made/"}, {"text", ""}}, false},
      {"ComputerWriteFile", {{"path", "~/Docs/in\\side.txt"}, {"text", "x"}}, true},
      {"ComputerCopy", {{"from", "~/Docs/a.txt"}, {"to", "~/Docs\\a-copy.txt"}}, false},
      {"ComputerCopy", {{"from", "~/Docs\\private.txt"}, {"to", "~/Docs/leak.txt"}}, false},
      {"ComputerCopy", {{"from", "~/Docs/proj"}, {"to", "~/Docs\\proj-copy"}}, false},
      {"ComputerCopy", {{"from", "~/Docs\\proj"}, {"to", "~/Docs/proj-leak"}}, false},
      {"ComputerCopy", {{"from", "~/Docs/a.txt"}, {"to", "~/Docs/sub\\a.txt"}}, true},
      {"ComputerMove", {{"from", "~/Docs"}, {"to", "~/Docs\\whole-grant"}}, false},
      {"ComputerMove", {{"from", "~/Docs/a.txt"}, {"to", "~/Docs\\moved.txt"}}, false},
      {"ComputerMove", {{"from", "~/Docs\\private.txt"}, {"to", "~/Docs/taken.txt"}}, false},
      {"ComputerMove", {{"from", "~/Docs/proj"}, {"to", "~/Docs\\"}}, false},
      {"ComputerFiles", {{"path", "~/Docs\\proj"}}, false},
  };
  for (const auto& c : cases) {
    Json result = perform(c.act, c.arguments);
    EXPECT_EQ(result["success"], c.succeeds) << c.act << " " << c.arguments.dump() << ": " << result.dump();
    EXPECT_EQ(result.dump().find("SECRET-OUT"), std::string::npos) << result.dump();
    EXPECT_EQ(outside(), before) << c.act << " " << c.arguments.dump();
  }
  EXPECT_EQ(home.read("Docs/in\\side.txt"), "x");
  EXPECT_EQ(home.read("Docs/sub\\a.txt"), "inside");
  EXPECT_EQ(home.read("Docs/a.txt"), "inside");
  EXPECT_FALSE(fs::exists(home.path() / "Docs/leak.txt"));
  EXPECT_FALSE(fs::exists(home.path() / "Docs/taken.txt"));
}

TEST_F(BackslashNames, DotCallIdsAreAnsweredAtTheirOwnPath) {
  for (const std::string call_id : {".", ".."}) {
    Json act = {{"call_id", call_id}, {"nonce", "n"}, {"name", "ComputerReadFile"}, {"arguments", {{"path", "~/Docs/a.txt"}}}};
    server.queue_poll(answer(base::to_compact(Json{{"acts", Json::array({act})}})));
    std::string path = call_id == "." ? "/api/executor/acts/%2E" : "/api/executor/acts/%2E%2E";
    ASSERT_TRUE(server.await_requests("POST", path, 1)) << call_id;
    for (const auto& request : server.requests_to("POST", "/api/executor"))
      EXPECT_TRUE(request.path == "/api/executor/acts/%2E" || request.path == "/api/executor/acts/%2E%2E")
          << request.path;
  }
}

// A helper swaps a link to ~/secret.txt and a plain file over one name in ~/Docs while acts run.
class SwappedItems : public member_files::FileActsTest {
 protected:
  void swap_while(const fs::path& other, const std::function<void()>& acts) {
    const fs::path target = at("Docs/race.txt");
    const fs::path plain = at("Docs/.plain"), swapped = at("Docs/.swapped");
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      while (!done) {
        home.write("Docs/.plain", "plain text");
        fs::rename(plain, target);
        std::error_code ignored;
        fs::remove(swapped, ignored);
        if (other == "fifo") ::mkfifo(swapped.c_str(), 0600);
        else fs::create_symlink(other, swapped);
        fs::rename(swapped, target, ignored);
      }
    });
    acts();
    done = true;
    swapper.join();
  }
};

TEST_F(SwappedItems, ALinkSwappedInNeverLeaksTheOutsideFile) {
  const std::string secret = "the secret outside the grant";
  home.write("secret.txt", secret);
  home.write("Docs/race.txt", "plain text");
  const std::string secret_digest = base::sha256_hex(secret);
  int copies = 0;
  swap_while(at("secret.txt"), [&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
      auto read = member_files::read_text_file(computer, folders, "~/Docs/race.txt");
      if (read) {
        EXPECT_EQ(read->dump().find(secret), std::string::npos);
        EXPECT_EQ(read->dump().find(secret_digest), std::string::npos);
      }
      std::string copy = "~/Docs/copy-" + std::to_string(++copies) + ".txt";
      auto copied = member_files::copy_files(computer, folders, "~/Docs/race.txt", copy);
      if (copied) EXPECT_EQ(copied->dump().find(secret_digest), std::string::npos);
    }
  });
  ASSERT_GT(copies, 10);
  for (const auto& [name, content] : testing::folder_snapshot(at("Docs")))
    EXPECT_EQ(content.find(secret), std::string::npos) << name;
}

TEST_F(SwappedItems, EndlessAndWaitingItemsAreAnsweredAtOnce) {
  home.write("Docs/race.txt", "plain text");
  for (const fs::path other : {fs::path("/dev/zero"), fs::path("fifo")}) {
    swap_while(other, [&] {
      for (int i = 0; i < 40; ++i) {
        auto began = std::chrono::steady_clock::now();
        (void)member_files::read_text_file(computer, folders, "~/Docs/race.txt");
        (void)member_files::copy_files(computer, folders, "~/Docs/race.txt",
                                       "~/Backup/copy-" + std::to_string(i) + ".txt");
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1)) << other;
      }
    });
  }
  // The swapped-in pipe itself, read and copied as the only thing there.
  fs::remove(at("Docs/race.txt"));
  ASSERT_EQ(::mkfifo(at("Docs/race.txt").c_str(), 0600), 0);
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(member_files::read_text_file(computer, folders, "~/Docs/race.txt").has_value());
  EXPECT_FALSE(member_files::copy_files(computer, folders, "~/Docs/race.txt", "~/Backup/pipe.txt").has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
}

// A pipe named like a PDF or an installer is refused before any reader opens it: the act answers at once instead of
// waiting for ever, and holds no worker that other acts need.
TEST_F(SwappedItems, APipeNamedForALibraryIsRefusedAtOnce) {
  for (const auto& folder : folders) add_folder(computer, folder);
  switch_on(computer, home.path().string());
  home.write("Docs/main.pdf", testing::numbered_pdf(2));
  road::note_file_seen(computer, at("Docs/main.pdf").native(),
                       road::file_facts(*home.platform.writes, at("Docs/main.pdf")));
  for (const char* name : {"pipe.pdf", "setup.exe"}) ASSERT_EQ(::mkfifo(at(std::string("Docs/") + name).c_str(), 0600), 0);
  struct Case {
    std::string what;
    std::function<std::string()> run;
    std::string sentence;
  } cases[] = {
      {"pages put in from it",
       [&] {
         return receipt_of(pdf::edit_pdf(computer, folders, "~/Docs/main.pdf",
                                         {{"edits", {{{"op", "insert_pages"}, {"from", "~/Docs/pipe.pdf"}}}}}));
       },
       "pipe.pdf could not be opened as a PDF."},
      {"its change",
       [&] { return receipt_of(pdf::edit_pdf(computer, folders, "~/Docs/pipe.pdf", {{"edits", Json::array()}})); },
       "Nothing was changed: pipe.pdf is not a plain file (a pipe or a device), so it is not read."},
      {"its upload",
       [&] {
         auto read = member_files::read_upload(computer, "~/Docs/pipe.pdf");
         return read ? std::string("read") : read.error().sentence;
       },
       "Nothing was sent: pipe.pdf is not a plain file (a pipe or a device), so it is not read."},
      {"its install",
       [&] {
         auto source = programs::parse_program_source(computer, folders, "~/Docs/setup.exe");
         return source ? std::string("taken") : source.error().sentence;
       },
       "Nothing was installed: setup.exe is not a plain file (a pipe or a device), so it is not read."},
  };
  for (const Case& c : cases) {
    std::atomic<bool> answered{false};
    std::string said;
    std::thread act([&] {
      said = c.run();
      answered = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!answered && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(answered.load()) << c.what << " waited on the pipe";
    // A reader that waits is let go, so that the test ends either way.
    for (const char* name : {"pipe.pdf", "setup.exe"})
      if (int fd = ::open(at(std::string("Docs/") + name).c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    act.join();
    EXPECT_EQ(said, c.sentence) << c.what;
  }
}

// A folder on the way that turns into a link to a folder outside the grants while acts run never leads a library
// there: what is uploaded, or sent to the office engine, is the granted file or nothing.
TEST_F(SwappedItems, AFolderTurnedIntoALinkNeverLeadsAReaderOutside) {
  for (const auto& folder : folders) add_folder(computer, folder);
  switch_on(computer, home.path().string());
  const std::string secret = "the secret outside the grant";
  home.write("Secret/Sub/x.docx", secret);
  home.write("Docs/Sub/x.docx", "granted words");
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    const fs::path sub = at("Docs/Sub"), kept = at("Docs/.Sub"), link = at("Docs/.link");
    while (!done) {
      std::error_code ignored;
      fs::rename(sub, kept, ignored);
      fs::create_directory_symlink(at("Secret/Sub"), link, ignored);
      fs::rename(link, sub, ignored);
      fs::remove(sub, ignored);
      fs::rename(kept, sub, ignored);
    }
  });
  int uploads = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    auto read = member_files::read_upload(computer, "~/Docs/Sub/x.docx");
    if (!read) continue;
    ++uploads;
    EXPECT_EQ(read->bytes, "granted words");
  }
  done = true;
  flipper.join();
  EXPECT_GT(uploads, 0);
}

// A folder on the way that turns into a link to a folder outside the grants while the file is fetched never leads
// the save there: a new file and one the agent has read (alike to the byte outside) are saved in the granted folder
// or not at all.
TEST_F(SwappedItems, AFolderTurnedIntoALinkWhileAFileIsFetchedSavesNothingOutside) {
  for (const auto& folder : folders) add_folder(computer, folder);
  switch_on(computer, home.path().string());
  home.write("Docs/Sub/read.txt", "the same words");
  home.write("Secret/Sub/read.txt", "the same words");
  ASSERT_TRUE(member_files::read_text_file(computer, folders, "~/Docs/Sub/read.txt"));
  const auto outside = testing::folder_snapshot(at("Secret"));
  for (const std::string to : {"~/Docs/Sub/new.txt", "~/Docs/Sub/read.txt", "~/Docs/Sub/"}) {
    auto plan = save::save_file_act(computer, "/workspace/q3/new.txt", to);
    ASSERT_TRUE(plan) << to << ": " << plan.error().sentence;
    fs::rename(at("Docs/Sub"), at("Docs/Sub-before"));
    fs::create_directory_symlink(at("Secret/Sub"), at("Docs/Sub"));
    auto stored = save::store_saved_file(computer, *plan, "the saved bytes");
    fs::remove(at("Docs/Sub"));
    fs::rename(at("Docs/Sub-before"), at("Docs/Sub"));
    EXPECT_FALSE(stored) << to;
    EXPECT_EQ(testing::folder_snapshot(at("Secret")), outside) << to;
  }
  EXPECT_EQ(read("Docs/Sub/read.txt"), "the same words");
  EXPECT_FALSE(fs::exists(at("Docs/Sub/new.txt")));
}

}  // namespace
}  // namespace dovrik::computer
