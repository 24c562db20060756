// The font acts from the poll answer to the posted answer: the font file fetched from the workspace, the
// member's sign-off, the fonts folder, the fonts key and fontconfig's own listing.
#include <gtest/gtest.h>

#include "base/digest.h"
#include "computer/executor/loop_fixture.h"
#include "computer/fonts/font_acts.h"
#include "platform/host/programs.h"
#include "platform/registry.h"
#include "support/act_through_server.h"
#include "support/font_maker.h"

namespace dovrik::computer::executor {
namespace {

namespace fs = std::filesystem;
using testing::act_of;
using testing::signoff_of;

// What fontconfig lists for this home alone.
std::string fc_list_families(const testing::TempHome& home) {
  platform::host::SpawnPrograms programs;
  platform::ProgramRun run;
  // env sets this home's fontconfig variables for the child alone, then runs fc-list with them.
  run.program = "/usr/bin/env";
  run.arguments = home.fontconfig_environment();
  run.arguments.insert(run.arguments.end(), {"/usr/bin/fc-list", ":", "family"});
  run.output = platform::Stream::pipe;
  auto child = programs.start(run);
  // The error comes back as text in brackets, so a search for a family in it fails without a
  // separate error path.
  if (!child) return "<" + child.error().sentence + ">";
  std::string out;
  char buffer[4096];
  // The pipe is drained before the wait, because a child blocked on a full pipe would never end.
  // Zero or a negative count stops the loop.
  for (std::ptrdiff_t got; (got = (*child)->read_output(buffer, sizeof buffer)) > 0;) out.append(buffer, got);
  (void)(*child)->wait_end();
  (*child)->reap();
  return out;
}

// Runs each act through the started executor loop against the scripted server and a temporary
// home. perform sends an act without a sign-off, while sender.perform with act_of can carry one
// built from an earlier held answer.
class FontRoad : public LoopTest {
 protected:
  void SetUp() override {
    // The switch and the pairing are in place before start, so the loop has both from its first
    // poll.
    switch_on(*computer, home.path().string());
    pair();
    start();
  }

  fs::path fonts() const { return home.path() / ".local" / "share" / "fonts"; }
  // Gives nothing both when the fonts key cannot be read and when the value is absent. A value
  // that is not text makes std::get throw, which fails the test.
  std::optional<std::string> registered(const std::string& name) const {
    auto values = home.platform.registry->values(fonts::kFontsKey);
    if (!values) return std::nullopt;
    auto* value = platform::find_registry_value(*values, name);
    if (!value) return std::nullopt;
    return std::get<platform::RegistryText>(value->data).text;
  }
};

TEST_F(FontRoad, InstallIsHeldThenSignedThenReadThenRemovedToTheBin) {
  std::string font = testing::make_simple_font("Inter");
  server.on("GET", "/api/executor/file", testing::reply(200, font, "font/ttf"));
  // The spaces round ws-1 must be gone in the request header, and the /workspace/ prefix is
  // dropped in the drawing, though the query carries the path as given.
  Json args = {{"from", "/workspace/design/fonts/Inter.ttf"}, {"workspace", " ws-1 "}};

  Json held = perform("FontInstall", args);
  auto fetches = server.requests_to("GET", "/api/executor/file");
  // A held install already fetches the file, because the drawing shows facts read from the font
  // itself.
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].query, "path=%2Fworkspace%2Fdesign%2Ffonts%2FInter.ttf&reading=true");
  EXPECT_EQ(fetches[0].header("X-Workspace-Id"), "ws-1");
  EXPECT_EQ(held["success"], false);
  EXPECT_EQ(held["error"], "held");
  EXPECT_EQ(held["receipt"], "Install Inter waits for the member's approval; nothing was changed.");
  EXPECT_EQ(held["record"], (Json{{"act", "install"}, {"subject", "Inter"}, {"changed", false}, {"reason", "held"}}));
  EXPECT_EQ(held["held"]["class"], Json::array({"installs"}));
  // The member signs exactly this text, so it is compared byte for byte. Optional lines such as
  // replaces are absent when they do not apply.
  EXPECT_EQ(held["held"]["drawing"],
            R"({"class":["installs"],"embedding":"installable","font":"Inter","from":"design/fonts/Inter.ttf",)"
            R"("licence":"SIL Open Font License","maker":"Rasmus Andersson","press":{"kind":"font","label":"Install Inter"},)"
            R"("site":"Inter","size":"1 MB","style":"Regular","version":"4.000","where":"~/.local/share/fonts/Inter.ttf"})");
  // The id is taken from the hash of the font's bytes, which ties the approval to this content and
  // not just to the file name.
  EXPECT_EQ(held["held"]["doc"], "0:" + base::sha256_hex(font).substr(0, 40));
  // While the act is held, neither the folder nor the registry may show a trace of it.
  EXPECT_FALSE(fs::exists(fonts() / "Inter.ttf"));
  EXPECT_FALSE(registered("Inter (TrueType)"));

  // A sign-off inside the arguments is none.
  Json inside = args;
  inside["signoff"] = signoff_of(held, "s-0");
  EXPECT_EQ(perform("FontInstall", inside)["error"], "held");

  // The same arguments go through once the sign-off travels beside them, built from the held
  // answer.
  Json installed = sender.perform(act_of("FontInstall", args, signoff_of(held, "s-1")));
  EXPECT_EQ(installed["success"], true);
  EXPECT_EQ(installed["receipt"],
            "Installed Inter Regular at ~/.local/share/fonts/Inter.ttf. Apps already open see it after they are reopened.");
  EXPECT_EQ(installed["record"], (Json{{"act", "installed"}, {"subject", "Inter"}, {"changed", true}}));
  EXPECT_EQ(installed["where"], "~/.local/share/fonts/Inter.ttf");
  EXPECT_EQ(testing::read_file(fonts() / "Inter.ttf"), font);
  // The bytes are first written under this hidden name, and it must be gone once the font is in
  // place.
  EXPECT_FALSE(fs::exists(fonts() / ".Inter.ttf.dovrik-landing"));
  EXPECT_EQ(registered("Inter (TrueType)"), (fonts() / "Inter.ttf").string());
  // fontconfig's cache of the folder was refreshed in this home, never in the user's own.
  fs::path fontconfig_cache = home.path() / ".cache" / "fontconfig";
  EXPECT_TRUE(fs::exists(fontconfig_cache) && !fs::is_empty(fontconfig_cache));
  EXPECT_NE(fc_list_families(home).find("Inter"), std::string::npos);
  EXPECT_EQ(sender.perform(act_of("FontInstall", args, signoff_of(held, "s-1")))["error"], "held");  // used once

  // The asked name is trimmed and matched without regard to case, and the answer uses the font's
  // own spelling.
  Json read = perform("FontRead", {{"font", " inter "}});
  EXPECT_EQ(read["receipt"], "Inter is installed: 1 file(s), yours.");
  EXPECT_EQ(read["installed"], true);
  EXPECT_EQ(read["font"], "Inter");
  EXPECT_EQ(read["files"], Json::parse(R"([{"file":"~/.local/share/fonts/Inter.ttf","style":"Regular","whose":"yours"}])"));
  // Without a name the answer takes another form, with one entry for a family and its styles
  // gathered in it.
  Json all = perform("FontRead", Json::object());
  EXPECT_EQ(all["fonts"][0], (Json{{"family", "Inter"}, {"styles", {"Regular"}}, {"whose", "yours"}}));

  // Removal needs its own sign-off; the one for the install does not cover it. Its drawing names
  // the files and their folder.
  Json remove_held = perform("FontRemove", {{"font", "INTER"}});
  EXPECT_EQ(remove_held["error"], "held");
  EXPECT_EQ(remove_held["held"]["drawing"],
            R"({"class":["removes"],"files":"Inter.ttf","font":"Inter","press":{"kind":"font","label":"Remove Inter"},)"
            R"("site":"Inter","size":"1 MB","where":"~/.local/share/fonts"})");
  EXPECT_TRUE(fs::exists(fonts() / "Inter.ttf"));
  Json removed = sender.perform(act_of("FontRemove", {{"font", "INTER"}}, signoff_of(remove_held, "s-2")));
  EXPECT_EQ(removed["receipt"],
            "Removed Inter (1 of 1 files) to the Recycle Bin, where they can be put back. Apps already open keep it "
            "until they are reopened.");
  EXPECT_FALSE(fs::exists(fonts() / "Inter.ttf"));
  // The file lies in the bin whole and under its own name, so it can be put back, and its registry
  // value is gone as well.
  EXPECT_EQ(testing::read_file(home.trash() / "files" / "Inter.ttf"), font);
  EXPECT_FALSE(registered("Inter (TrueType)"));
  EXPECT_EQ(perform("FontRead", {{"font", "Inter"}})["installed"], false);
}

TEST_F(FontRoad, RefusalsBeforeAndAfterTheFetch) {
  // A blank name is refused before any request, which the empty list of fetches confirms.
  EXPECT_EQ(perform("FontInstall", {{"from", "   "}})["receipt"],
            "Nothing was installed: name the face the look holds, as design/fonts/{file}.ttf or .otf.");
  EXPECT_TRUE(server.requests_to("GET", "/api/executor/file").empty());

  // The server's own message is quoted when the body holds one; otherwise the receipt gives the
  // status number.
  server.on("GET", "/api/executor/file", testing::reply(404, R"({"error":{"message":"No such file."}})"));
  EXPECT_EQ(perform("FontInstall", {{"from", "a.ttf"}})["receipt"], "Nothing was installed: No such file.");
  server.on("GET", "/api/executor/file", testing::reply(500, "oops", "text/plain"));
  EXPECT_EQ(perform("FontInstall", {{"from", "a.ttf"}})["receipt"],
            "Nothing was installed: dovrik would not hand over the file (500).");

  // The content decides here: the ending and the content type both claim a font, but the bytes are
  // none.
  server.on("GET", "/api/executor/file", testing::reply(200, "not a font at all", "font/ttf"));
  Json not_font = perform("FontInstall", {{"from", "design/x.ttf"}});
  EXPECT_EQ(not_font["receipt"], "Nothing was installed: design/x.ttf is not a font file (a .ttf or .otf).");
  EXPECT_EQ(not_font["record"]["reason"], "no_means");

  std::string font = testing::make_simple_font("Inter");
  server.on("GET", "/api/executor/file", testing::reply(200, font, "font/ttf"));
  // The served bytes are a good font, so only the name can cause these refusals. The first path is
  // empty once its prefix is dropped, two names begin with a dot, and CON and NUL are Windows
  // device names, even with an ending or a space after them.
  for (const char* from : {"/workspace/", "fonts/.hidden.ttf", "fonts/..", "fonts/CON.ttf", "fonts/nul .ttf"})
    EXPECT_EQ(perform("FontInstall", {{"from", from}})["receipt"], "Nothing was installed: the font file has no usable name.")
        << from;
  // The ending is checked as well as the content, since the bytes served here are still a readable
  // font.
  EXPECT_EQ(perform("FontInstall", {{"from", "fonts/Inter.woff"}})["receipt"],
            "Nothing was installed: fonts/Inter.woff is not a font file (a .ttf or .otf).");

  // One byte past the largest font stops the reading.
  server.on("GET", "/api/executor/file", testing::reply(200, std::string((64u << 20) + 1, 'f'), "font/ttf"));
  // 64u << 20 is 67,108,864, so the body has 67,108,865 bytes. It is no font either, yet the
  // receipt speaks of its size, so the size limit is met before the content is judged.
  Json large = perform("FontInstall", {{"from", "huge.ttf"}});
  EXPECT_EQ(large["receipt"], "Nothing was installed: that file is larger than a font is.");
  EXPECT_EQ(large["record"]["reason"], "no_means");

  EXPECT_EQ(perform("FontRemove", {{"font", "  "}})["receipt"], "Nothing was removed: name the font, as font:Name.");
  // With no matching file there is nothing to approve, so the act is answered at once instead of
  // being held.
  Json nowhere = perform("FontRemove", {{"font", "Nowhere Sans"}});
  EXPECT_EQ(nowhere["receipt"], "Nowhere Sans is not installed for the member here, so nothing was removed.");
  EXPECT_EQ(nowhere["installed"], false);
  // None of the refused acts may create the fonts folder as a side effect.
  EXPECT_FALSE(fs::exists(fonts()));
}

TEST_F(FontRoad, AFileOfTheSameNameGoesToTheBinAndComesBackWhenTheNewOneCannotLand) {
  // Family and style match the new font and only the version differs, so comparing bytes tells
  // which of the two files lies where.
  std::string old_font = testing::make_simple_font("Inter", "Regular", "Version 3.000");
  home.write(".local/share/fonts/Inter.ttf", old_font);
  // Registered as after an earlier install, so the test can see that a failed replacement leaves
  // the value in place.
  home.platform.registry->set_text(fonts::kFontsKey, "Inter (TrueType)", (fonts() / "Inter.ttf").string());
  std::string font = testing::make_simple_font("Inter");
  server.on("GET", "/api/executor/file", testing::reply(200, font, "font/ttf"));
  Json args = {{"from", "Inter.ttf"}};
  Json held = perform("FontInstall", args);
  // The replacement is part of what the member signs, so the drawing must mention it before
  // anything moves.
  EXPECT_NE(held["held"]["drawing"].get<std::string>().find(
                R"("replaces":"the Inter.ttf already in your fonts, to the Recycle Bin")"),
            std::string::npos);

  // A folder where the landing file goes stops the write; the old font is put back where it was.
  fs::create_directories(fonts() / ".Inter.ttf.dovrik-landing" / "inside");
  // The blocking folder is not empty, so a plain remove cannot clear it away. The old font has to
  // return from the bin, and the registry value must still name its path.
  Json failed = sender.perform(act_of("FontInstall", args, signoff_of(held, "r-1")));
  EXPECT_EQ(failed["record"]["reason"], "never");
  EXPECT_TRUE(failed["receipt"].get<std::string>().starts_with(
      "Nothing was installed: ~/.local/share/fonts/Inter.ttf could not be written ("));
  EXPECT_EQ(testing::read_file(fonts() / "Inter.ttf"), old_font);
  EXPECT_EQ(registered("Inter (TrueType)"), (fonts() / "Inter.ttf").string());

  fs::remove_all(fonts() / ".Inter.ttf.dovrik-landing");
  // A sign-off works once, so this try carries the new id r-2. The earlier held answer still fits,
  // because the font and the file it replaces are the same as when it was drawn.
  Json replaced = sender.perform(act_of("FontInstall", args, signoff_of(held, "r-2")));
  EXPECT_EQ(replaced["receipt"],
            "Installed Inter Regular at ~/.local/share/fonts/Inter.ttf, the file that was there moved to the Recycle "
            "Bin. Apps already open see it after they are reopened.");
  EXPECT_EQ(testing::read_file(fonts() / "Inter.ttf"), font);
  EXPECT_EQ(testing::read_file(home.trash() / "files" / "Inter.ttf"), old_font);
}

}  // namespace
}  // namespace dovrik::computer::executor
