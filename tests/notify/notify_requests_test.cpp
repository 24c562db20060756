/*
 * Exercises notification requests, from the pure functions that check, tidy and escape text up to
 * the notify commands called through a test app. The command tests share a fixture that registers
 * the Notify state and hides the main window, since a notification is held back while a window of
 * the app is in front. The test clock moves the rate limit along, and the test service records
 * what was shown or withdrawn.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "notify/click_slot.h"
#include "notify/notify.h"
#include "shell/window.h"
#include "support/test_app.h"

namespace dovrik::notify {
namespace {

using namespace std::chrono_literals;
using Open = std::map<std::string, std::string>;

Open entries(std::size_t n) {
  Open open;
  for (std::size_t i = 0; i < n; ++i) open["k" + std::to_string(i)] = "v";
  return open;
}

// U+00E9 takes two bytes in UTF-8, so n letters make 2n bytes. A limit counted in letters instead
// of bytes would see only 101 in the 202-byte value.
std::string two_byte_letters(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "\u00e9";
  return s;
}

TEST(MakeToast, ChecksTheTitleTheTagAndTheOpenMap) {
  struct Case {
    const char* what;
    std::string title, tag;
    Open open;
    bool valid;
  };
  // The limits are tested from both sides: a tag of 64 and 65 bytes, a map of 12 and 13 entries, a
  // value of 200 and 202 bytes. The body stays empty, so a refusal comes from the title, the tag
  // or the map.
  const Case cases[] = {
      {"plain", "Hello", "t:1", {}, true},
      {"title of white space", " \t\n ", "t", {}, false},
      {"64-byte tag", "x", std::string(64, 'a'), {}, true},
      {"65-byte tag", "x", std::string(65, 'a'), {}, false},
      {"tag of every allowed kind", "x", "Ab9:_-z", {}, true},
      {"tag with a dot", "x", "a.b", {}, false},
      {"tag with a space", "x", "a b", {}, false},
      {"empty tag", "x", "", {}, false},
      {"12 entries", "x", "t", entries(12), true},
      {"13 entries", "x", "t", entries(13), false},
      {"key with a colon", "x", "t", {{"a:b", "v"}}, false},
      {"33-byte key", "x", "t", {{std::string(33, 'k'), "v"}}, false},
      {"200-byte value", "x", "t", {{"k", two_byte_letters(100)}}, true},
      {"202-byte value", "x", "t", {{"k", two_byte_letters(101)}}, false},
      {"value with a line feed", "x", "t", {{"k", "a\nb"}}, false},
      {"value with U+0085", "x", "t", {{"k", "a\u0085b"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(make_toast(c.title, "", c.tag, c.open).has_value(), c.valid) << c.what;
}

TEST(MakeToast, TidiesTheTitleAndTheBody) {
  auto toast = make_toast("three\twords\n  here", std::string(300, 'b'), "t", {});
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->title, "three words here");
  // The 300 letters are cut to 240 characters, and the ellipsis is one of them: 239 + 1.
  EXPECT_EQ(toast->body, std::string(239, 'b') + "\u2026");
}

TEST(XmlEscape, EscapesTheFiveCharactersAndEntitiesAgain) {
  EXPECT_EQ(xml_escape("A <b> & 'c'"), "A &lt;b&gt; &amp; &apos;c&apos;");
  // An entity already in the text is escaped once more, so a reader of markup shows it as it was
  // typed.
  EXPECT_EQ(xml_escape("\"&amp;\""), "&quot;&amp;amp;&quot;");
}

class NotifyCommand : public ::testing::Test {
 protected:
  NotifyCommand() {
    t.app->manage(std::make_shared<Notify>());
    (void)t.app->window("main")->hide();
  }
  // A notification that is held back is still a successful answer, with "shown" false and the
  // reason in "why"; the helper fails the test only when the command itself fails.
  base::Json notify(base::Json args) {
    auto answer = t.call("notify", std::move(args));
    EXPECT_TRUE(answer.ok) << base::to_compact(answer.value);
    return answer.value;
  }
  static base::Json request(const std::string& tag) {
    return base::Json{{"title", "A <b> & 'c'"}, {"body", ""}, {"tag", tag}};
  }
  testing::TestApp t;
};

// The texts go to the desktop as the plain text they are; its service escapes what it reads as markup.
TEST_F(NotifyCommand, ShowsThePlainTextsAndKeepsTheTagAndTheOpenMap) {
  auto args = request("t:1");
  args["open"] = base::Json{{"thread", "7"}};
  args["level"] = "passive";
  EXPECT_EQ(notify(args), (base::Json{{"shown", true}}));
  auto shown = t.notifications->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "A <b> & 'c'");
  EXPECT_EQ(shown[0].body, "");
  EXPECT_EQ(shown[0].tag, "t:1");
  EXPECT_EQ(shown[0].open, (Open{{"thread", "7"}}));
  EXPECT_TRUE(shown[0].silent);
}

TEST_F(NotifyCommand, OnlyPassiveSilencesIt) {
  // The level is matched exactly, so a capital letter or a null leaves the sound on. Four requests
  // stay below the limit of six.
  for (base::Json level : {base::Json("Passive"), base::Json("active"), base::Json(""), base::Json(nullptr)}) {
    auto args = request("t");
    args["level"] = level;
    notify(args);
  }
  for (const auto& n : t.notifications->shown()) EXPECT_FALSE(n.silent);
}

TEST_F(NotifyCommand, SixPassWithinAMinuteAndTheSeventhIsLimited) {
  for (int i = 0; i < 6; ++i) EXPECT_EQ(notify(request("t")), (base::Json{{"shown", true}}));
  EXPECT_EQ(notify(request("t")), (base::Json{{"shown", false}, {"why", "limit"}}));
  // At 59 seconds the first six still count; at 60 they have all left the minute. Six and one
  // shown make the seven recorded.
  t.clock.advance(59s);
  EXPECT_EQ(notify(request("t"))["why"], "limit");
  t.clock.advance(1s);
  EXPECT_EQ(notify(request("t")), (base::Json{{"shown", true}}));
  EXPECT_EQ(t.notifications->shown().size(), 7u);
}

TEST_F(NotifyCommand, TheMemberLookingAtTheAppGetsNoneAndUsesNoPlace) {
  auto main = t.app->window("main");
  (void)main->show();
  (void)main->set_focus();
  // Seven refusals are one more than the limit, so the notification shown after them proves that
  // they took no place.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(notify(request("t"))["why"], "front");
  (void)main->minimize();
  EXPECT_EQ(notify(request("t")), (base::Json{{"shown", true}}));
  shell::WindowSpec glance;
  glance.label = "glance";
  ASSERT_TRUE(t.app->build_window(glance));
  EXPECT_EQ(notify(request("t"))["why"], "front");
  // The glance window is still in front here, so "invalid" shows that the request is checked
  // before the windows are.
  EXPECT_EQ(notify(base::Json{{"title", " "}, {"body", ""}, {"tag", "t"}})["why"], "invalid");
}

TEST_F(NotifyCommand, AServiceThatFailsIsUnavailableAndKeepsItsPlace) {
  t.notifications->stop_working();
  // A place is used even when the service fails, so six failures bring the seventh request to the
  // limit.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(notify(request("t")), (base::Json{{"shown", false}, {"why", "unavailable"}}));
  EXPECT_EQ(notify(request("t"))["why"], "limit");
  EXPECT_EQ(t.call("notify_status").value, (base::Json{{"allowed", "unavailable"}}));
}

TEST_F(NotifyCommand, WithdrawsTheFirstTwoHundredWellFormedTags) {
  base::Json many = base::Json::array();
  for (int i = 0; i < 250; ++i) many.push_back("t" + std::to_string(i));
  EXPECT_EQ(t.call("notify_withdraw", {{"tags", many}}).value, (base::Json{{"withdrawn", 200}}));
  auto withdrawn = t.notifications->withdrawn();
  ASSERT_EQ(withdrawn.size(), 200u);
  EXPECT_EQ(withdrawn.back(), "t199");
  // "b c" has a space, which a tag may not hold; it is skipped and left out of the count.
  EXPECT_EQ(t.call("notify_withdraw", {{"tags", {"a", "b c", "d"}}}).value, (base::Json{{"withdrawn", 2}}));
  EXPECT_EQ(t.call("notify_status").value, (base::Json{{"allowed", "yes"}}));
}

}  // namespace
}  // namespace dovrik::notify
