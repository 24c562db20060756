/*
 * Runs the host dialogs against a shell script in zenity's place and checks both directions: the
 * arguments built from a dialog, and the answer read from the exit code and the printed path. The
 * script is steered through environment variables it inherits from the test process, so they are
 * set before a dialog opens. Its argument file is read once the answer is there and before the
 * next dialog overwrites it.
 */
#include "shell/host/dialogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <optional>

#include "support/temp_home.h"

namespace dovrik::shell::host {
namespace {

// A zenity that writes down its arguments, prints ZENITY_OUT and exits with ZENITY_CODE.
class Zenity : public ::testing::Test {
 protected:
  Zenity() {
    script = home.write("bin/zenity",
                        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$ZENITY_ARGS\"\n"
                        "[ -n \"$ZENITY_OUT\" ] && printf '%s\\n' \"$ZENITY_OUT\"\nexit ${ZENITY_CODE:-0}\n");
    ::chmod(script.c_str(), 0700);
    ::setenv("ZENITY_ARGS", (home.path() / "args").c_str(), 1);
  }
  ~Zenity() override {
    // The environment belongs to the whole process, so a value left here would steer the script in
    // the next test.
    for (const char* v : {"ZENITY_ARGS", "ZENITY_OUT", "ZENITY_CODE"}) ::unsetenv(v);
  }

  // Shows the dialog through a zenity that exits with `code`; the answer, none when none came.
  std::optional<MessageAnswer> show(const MessageDialog& dialog, const std::string& code) {
    ::setenv("ZENITY_CODE", code.c_str(), 1);
    HostDialogs dialogs(HostDialogs::Mode::zenity, script);
    // The promise turns the callback into something to wait on, and keeps the answer even if the
    // callback runs before the future is taken below. The time limit makes a missing answer a
    // failed expectation, not a hang.
    std::promise<MessageAnswer> answer;
    dialogs.show_message(dialog, [&](MessageAnswer a) { answer.set_value(a); });
    auto f = answer.get_future();
    if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
    return f.get();
  }
  std::optional<MessageAnswer> ask(const std::string& code) {
    // The message holds shell syntax: were the command line expanded by a shell, the recorded text
    // would differ from this one.
    return show({"Let it in?", "It runs $(touch /tmp/x) `id`", MessageKind::info, "Allow", "Don't allow"}, code);
  }

  testing::TempHome home;
  std::filesystem::path script;
};

TEST_F(Zenity, TheExitCodeIsTheAnswerAndTheTextsPassAsTheyStand) {
  EXPECT_EQ(ask("0"), MessageAnswer::confirm);
  EXPECT_EQ(testing::read_file(home.path() / "args"),
            "--question\n--no-markup\n--title=Let it in?\n--text=It runs $(touch /tmp/x) `id`\n--ok-label=Allow\n"
            "--cancel-label=Don't allow\n");
  EXPECT_EQ(ask("1"), MessageAnswer::cancel);
  // A code other than 0 and 1 counts as closed, neither agreed nor declined.
  EXPECT_EQ(ask("5"), MessageAnswer::closed);
}

// A message with the one OK button is zenity's message of its kind, with no question and no labels of ours.
TEST_F(Zenity, AMessageWithTheOkButtonAloneIsZenitysMessageOfItsKind) {
  const std::pair<MessageKind, const char*> kinds[] = {
      {MessageKind::info, "--info"}, {MessageKind::warning, "--warning"}, {MessageKind::error, "--error"}};
  for (const auto& [kind, option] : kinds) {
    EXPECT_EQ(show({.title = "Still here", .message = "It runs on <b>", .kind = kind, .buttons = MessageButtons::ok},
                   "0"),
              MessageAnswer::confirm);
    EXPECT_EQ(testing::read_file(home.path() / "args"),
              std::string(option) + "\n--no-markup\n--title=Still here\n--text=It runs on <b>\n");
  }
  // Closed with Escape: there was nothing to decline.
  EXPECT_EQ(show({.title = "t", .message = "m", .buttons = MessageButtons::ok}, "1"), MessageAnswer::closed);
}

TEST_F(Zenity, AChooserGivesThePathItPrints) {
  HostDialogs dialogs(HostDialogs::Mode::zenity, script);
  ::setenv("ZENITY_OUT", "/home/ana/Work Files", 1);
  auto picked = dialogs.pick_folder({});
  ASSERT_TRUE(picked);
  EXPECT_EQ(std::get<std::filesystem::path>(*picked), "/home/ana/Work Files");
  EXPECT_EQ(testing::read_file(home.path() / "args"), "--file-selection\n--directory\n");
  ::setenv("ZENITY_CODE", "1", 1);
  // The script still prints the path set above, but its exit code 1 makes the result empty: the
  // code outranks the output.
  EXPECT_FALSE(dialogs.pick_file({"Choose", std::nullopt, {{"Applications", {"app"}}}}));
  // The extension `app` becomes the pattern `*.app`, and the folder left unset adds no argument.
  EXPECT_EQ(testing::read_file(home.path() / "args"),
            "--file-selection\n--title=Choose\n--file-filter=Applications | *.app\n");
}

TEST(NoDialogs, AQuestionIsRefusedAtOnceAndAChooserCancelled) {
  HostDialogs dialogs(HostDialogs::Mode::none, {});
  std::optional<MessageAnswer> answer;
  dialogs.show_message({"t", "m", MessageKind::info, "Allow", "Don't allow"}, [&](MessageAnswer a) { answer = a; });
  // Read without waiting, so the callback must have run before `show_message` returned.
  EXPECT_EQ(answer, MessageAnswer::closed);
  EXPECT_FALSE(dialogs.pick_folder({}));
}

}  // namespace
}  // namespace dovrik::shell::host
