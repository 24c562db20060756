/*
 * Checks the sentence a person is shown before approving an act. One table pairs acts, written as
 * JSON text, with the expected sentence or a refusal, and each is parsed and handed to word_act.
 * Two further tests cover what happens to text taken from the act: characters that could disguise
 * it are dropped, and the sentence is cut at a fixed length.
 */
#include "approval_key/word_act.h"

#include <gtest/gtest.h>

namespace dovrik::approval_key {
namespace {

using base::Json;

struct Case {
  const char* act;
  const char* sentence;  // nullptr: refused
};

TEST(WordAct, WordsEachGroupAndRefusesWhatItHasNoWordsFor) {
  // The group present (change, ahead, call or drawing) picks the set of sentences, and the class
  // then picks one within it. Erasing has words as a drawing but none as an ahead. A call ignores
  // the class, and its missing names become empty text. The amount 20 given as a number is also
  // left empty, hence the two spaces in "pay up to  EUR". Class names match by exact case and must
  // come in a non-empty array.
  const Case cases[] = {
      {R"({"change":{"setting":"keys.add","label":"Ana's phone"}})", "add Ana's phone as a device that approves"},
      {R"({"class":["pays"],"change":{"setting":"limits"}})", "stop asking before paying"},
      {R"({"class":["agrees"],"change":{}})", "stop asking before accepting terms"},
      {R"({"class":["closes"],"change":{}})", "stop asking before deleting an account"},
      {R"({"class":["signs_up"],"change":{}})", "stop asking before creating an account"},
      // A change is worded by the change rows alone.
      {R"({"class":["erases"],"change":{"setting":"x"},"drawing":{"site":"a.txt"}})", nullptr},
      {R"({"class":["signs_up"],"ahead":{"site":"shop.example"}})", "create an account at shop.example"},
      {R"({"class":["agrees"],"ahead":{"site":"shop.example"}})", "accept terms at shop.example"},
      {R"({"class":["pays"],"ahead":{"site":"s","up_to":{"amount":"20","currency":"EUR"}}})", "pay up to 20 EUR at s"},
      {R"({"class":["pays"],"ahead":{"site":"s","up_to":{"amount":20,"currency":"EUR"}}})", "pay up to  EUR at s"},
      {R"({"class":["erases"],"ahead":{"site":"s"}})", nullptr},
      {R"({"call":{"tool":"deploy","server":"ci"}})", "approve deploy on ci"},
      {R"({"class":["zzz"],"call":{}})", "approve  on "},
      {R"({"class":["pays"],"drawing":{"site":"Shop"}})", "pay at Shop"},
      {R"({"class":["erases"],"drawing":{"site":"notes.txt"}})", "delete notes.txt for good"},
      {R"({"class":["agrees"],"drawing":{"site":"Shop"}})", "accept terms at Shop"},
      {R"({"class":["closes"],"drawing":{"site":"Shop"}})", "close an account at Shop"},
      {R"({"class":["removes"],"drawing":{"program":"Editor"}})", "remove Editor"},
      {R"({"class":["installs"],"drawing":{"program":"Editor"}})", "install Editor"},
      {R"({"class":["signs_up"],"drawing":{"site":"Shop"}})", "create an account at Shop"},
      {R"({"class":["Pays"],"drawing":{"site":"Shop"}})", nullptr},
      {R"({"class":"pays","drawing":{"site":"Shop"}})", nullptr},
      {R"({"class":[],"drawing":{"site":"Shop"}})", nullptr},
      {R"({"class":["pays"]})", nullptr},
      {R"(["pays"])", nullptr},
      {R"("pays")", nullptr},
  };
  for (const auto& c : cases) {
    // The last two rows are valid JSON but not objects. They have to come back as refusals, not as
    // exceptions.
    auto worded = word_act(Json::parse(c.act));
    if (c.sentence == nullptr) {
      ASSERT_FALSE(worded) << c.act;
      EXPECT_EQ(worded.error(), "not an act this app can word");
    } else {
      ASSERT_TRUE(worded) << c.act;
      EXPECT_EQ(*worded, c.sentence) << c.act;
    }
  }
}

TEST(WordAct, DropsControlsAndInvisibleFormattingCharacters) {
  // Covers a direction override, a zero-width space, a line break, a tab, a C1 control, an
  // isolate, a byte order mark and DEL. They vanish without a space in their place, so `b\nc\td`
  // becomes `bcd`.
  Json act = {{"class", {"erases"}},
              {"drawing", {{"site", "a\u202Etxt.exe\u200Bb\nc\td\u0085e\u2066f\uFEFFg\u007Fh"}}}};
  EXPECT_EQ(*word_act(act), "delete atxt.exebcdefgh for good");
}

TEST(WordAct, CutsAtOneHundredFortyCharacters) {
  std::string label;
  for (int i = 0; i < 200; ++i) label += "\u00E9";  // two bytes each: the cut counts characters
  Json act = {{"change", {{"setting", "keys.add"}, {"label", label}}}};
  std::string sentence = *word_act(act);
  // "add " takes 4 of the 140 characters, which leaves 136 letters of two bytes each, or 272
  // bytes. The closing words " as a device that approves" fall past the cut, and no mark shows
  // that something is missing.
  EXPECT_EQ(sentence, "add " + label.substr(0, 136 * 2));
}

}  // namespace
}  // namespace dovrik::approval_key
