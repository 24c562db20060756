// Downloads of the main window: recorded under s1, s2, ..., told to the pages, shown in their folder.
#include "downloads/downloads.h"

#include <gtest/gtest.h>

#include "support/test_app.h"

namespace dovrik::downloads {
namespace {

using shell::Answer;
using shell::DownloadEvent;

// Each test gets a fresh app and a fresh Saved, so ids start at s1 again. The download-done
// payloads are kept as compact JSON in order of arrival, so a test can compare exact text.
class Downloads : public ::testing::Test {
 protected:
  Downloads() {
    t.app->manage(std::make_shared<Saved>());
    t.app->listen("download-done", [this](const base::Json& p) { told.push_back(base::to_compact(p)); });
  }
  bool finish(const std::string& url, const std::filesystem::path& path, bool success) {
    return on_download_done(*t.app->window("main"), DownloadEvent{DownloadEvent::Kind::finished, url, path, success});
  }
  Answer reveal(const std::string& id) { return t.call("download_reveal", base::Json::object({{"id", id}})); }

  testing::TestApp t;
  std::vector<std::string> told;
};

TEST_F(Downloads, EveryDownloadGoesAheadAndOnlyFilesThatAreThereTakeAnId) {
  auto report = t.home.write("Downloads/report.pdf", "%PDF-1.4");
  auto gone = t.home.path() / "Downloads/gone.pdf";
  EXPECT_TRUE(on_download_done(*t.app->window("main"),
                               DownloadEvent{DownloadEvent::Kind::requested, "https://x/report.pdf", report, false}));
  EXPECT_TRUE(finish("https://x/cancelled.pdf", t.home.path() / "Downloads/cancelled.pdf", false));
  EXPECT_TRUE(finish("https://x/report.pdf", report, true));
  EXPECT_TRUE(finish("https://x/gone.pdf", gone, true));
  EXPECT_TRUE(finish("https://x/none", "", true));
  EXPECT_TRUE(finish("https://x/report.pdf", report, true));
  // Six calls give five messages, as a requested download tells the pages nothing. A finished one
  // counts as ok only if its file is there, so gone.pdf and the empty path read as failures.
  // Failures use up no number: the second report.pdf gets s2 after two of them, and one file saved
  // twice has two ids.
  EXPECT_EQ(told, (std::vector<std::string>{
                      R"({"url":"https://x/cancelled.pdf","ok":false,"id":null,"name":null})",
                      R"({"url":"https://x/report.pdf","ok":true,"id":"s1","name":"report.pdf"})",
                      R"({"url":"https://x/gone.pdf","ok":false,"id":null,"name":null})",
                      R"({"url":"https://x/none","ok":false,"id":null,"name":null})",
                      R"({"url":"https://x/report.pdf","ok":true,"id":"s2","name":"report.pdf"})",
                  }));
}

TEST_F(Downloads, RevealShowsARecordedFileAndSaysWhenItIsGone) {
  auto report = t.home.write("Downloads/report.pdf", "%PDF-1.4");
  finish("https://x/report.pdf", report, true);
  EXPECT_EQ(reveal("s1"), Answer::success(nullptr));
  EXPECT_EQ(t.home.file_browser->shown(), (std::vector<std::filesystem::path>{report}));
  EXPECT_EQ(reveal("s2"), Answer::failure("This app did not save that file."));
  EXPECT_EQ(reveal("1"), Answer::failure("This app did not save that file."));
  // The id outlives its file, because existence is checked at each reveal. Once the file is back,
  // s1 gets as far as the file browser, whose refusal text becomes the answer.
  std::filesystem::remove(report);
  EXPECT_EQ(reveal("s1"), Answer::failure("The file is no longer in that folder."));
  t.home.write("Downloads/report.pdf", "back");
  t.home.file_browser->refuse("the file manager is away");
  EXPECT_EQ(reveal("s1"), Answer::failure("the file manager is away"));
}

}  // namespace
}  // namespace dovrik::downloads
