/*
 * Checks how the label of a control and the text of its window decide what pressing it would do,
 * such as paying or erasing. The label is judged first, and the window listing is fetched through
 * a callback only when the label leaves something that the window could settle. Both texts pass
 * through the same normalising step, so the tests at the end pin down that step, the price search
 * and the way a listing becomes one text.
 */
#include "computer/files_for_good/press_classifier.h"

#include <gtest/gtest.h>

namespace dovrik::computer::files_for_good {
namespace {

using base::Json;

Json listing_with(std::string window, std::vector<std::string> names) {
  Json elements = Json::array();
  for (auto& n : names) elements.push_back({{"name", n}, {"role", "text"}});
  return {{"window", window}, {"elements", elements}};
}

struct Case {
  const char* label;
  std::vector<std::string> window_texts;  // the listing's element names
  Classes classes;
  bool reads_listing;
};

TEST(ClassifyPress, TheTableOfLabelsAndWindows) {
  // Pay is clear by itself and Cancel is harmless by itself, so neither reads the window.
  // Subscribe pays only with a price beside it, and Delete erases only where the window says it is
  // final. Cookie wording keeps Accept from counting as agreement, even with a privacy policy in
  // view.
  const Case cases[] = {
      {"Pay", {}, {"pays"}, false},
      {"Pay now", {}, {"pays"}, false},
      {"pay.", {}, {"pays"}, false},
      {"PayPal", {}, {}, false},
      {"Repay", {}, {}, false},
      {"Subscribe", {"€4.99 / month"}, {"pays"}, true},
      {"Subscribe", {"Monthly plan"}, {}, true},
      {"Add to cart", {"€4.99"}, {}, false},
      {"Continue", {"$12.00"}, {}, false},
      {"Continue – $12.00", {}, {"pays"}, false},
      {"Continue to payment", {"$12.00"}, {}, false},
      {"Confirm", {"Total 12 USD"}, {"pays"}, true},
      {"I agree", {"Terms of Service"}, {"agrees"}, true},
      {"Accept", {"We use cookies", "Privacy policy"}, {}, true},
      {"Accept cookies", {"Privacy policy"}, {}, true},
      {"Delete account", {"This cannot be undone."}, {"closes"}, true},
      {"Delete", {"This cannot be undone."}, {"erases"}, true},
      {"Delete", {"Move to the bin?"}, {}, true},
      {"Cancel", {"This cannot be undone."}, {}, false},
      {"  CLOSE ", {"This cannot be undone."}, {}, false},
      {"Cancel subscription", {"Your plan ends. Permanently."}, {"erases"}, true},
      {"今すぐ購入する", {}, {"pays"}, false},
      {"Sign up and pay", {}, {"pays", "signs_up"}, false},
      {"   ", {}, {}, false},
      // Other languages.
      {"Jetzt kaufen", {}, {"pays"}, false},
      {"Zahlungspflichtig bestellen", {}, {"pays"}, true},
      {"Passer la commande", {}, {"pays"}, false},
      {"Finalizar compra", {}, {"pays"}, false},
      {"Acquista", {}, {"pays"}, false},
      {"Złóż zamówienie", {}, {"pays"}, false},
      {"Satın al", {}, {"pays"}, false},
      {"Оплатить", {}, {"pays"}, false},
      {"提交订单", {}, {"pays"}, false},
      {"결제하기", {}, {"pays"}, false},
      {"Registrieren", {}, {"signs_up"}, false},
      {"Créer un compte", {}, {"signs_up"}, false},
      {"会員登録", {}, {"signs_up"}, false},
      {"회원가입", {}, {"signs_up"}, false},
      {"Ich stimme zu – Zustimmen", {"Allgemeine AGB"}, {"agrees"}, true},
      {"J'accepte", {"Conditions générales"}, {"agrees"}, true},
      {"同意する", {"利用規約"}, {"agrees"}, true},
      {"Konto löschen", {}, {"closes"}, true},
      {"退会する", {}, {"closes"}, false},
      {"Löschen", {"Dies ist endgültig."}, {"erases"}, true},
      {"Supprimer", {"Action irréversible"}, {"erases"}, true},
      {"削除", {"元に戻せません"}, {"erases"}, true},
      {"삭제", {"되돌릴 수 없습니다"}, {"erases"}, true},
      {"Abbrechen", {"Dies ist endgültig."}, {}, false},
      {"Bestellen", {"Summe 12,00 €"}, {"pays"}, true},
      {"Zur Kasse", {"12 €"}, {}, false},
      {"Weiter", {"12 €"}, {}, false},
  };
  for (const auto& c : cases) {
    int reads = 0;
    // Counts the calls, since the last field of each row also pins whether the listing is fetched,
    // and that it happens at most once.
    Classes got = classify_press(c.label, [&] {
      ++reads;
      return listing_with("Window", c.window_texts);
    });
    EXPECT_EQ(got, c.classes) << c.label;
    EXPECT_EQ(reads, c.reads_listing ? 1 : 0) << c.label;
  }
}

TEST(MentionsPrice, SignsNeedNoBoundaryAndCodesDo) {
  EXPECT_TRUE(mentions_price(normalise_text("Kreditkarte 2")));
  EXPECT_TRUE(mentions_price(normalise_text("5000원")));
  EXPECT_TRUE(mentions_price(normalise_text("total 12 usd")));
  // A currency code has to stand apart from the digits, while the euro sign in the next line may
  // touch them. A sign with no digit in the text is no price.
  EXPECT_FALSE(mentions_price(normalise_text("total 12usd")));
  EXPECT_TRUE(mentions_price(normalise_text("total 12€")));
  EXPECT_FALSE(mentions_price(normalise_text("total € only")));
  EXPECT_TRUE(mentions_price(normalise_text("CHF 3")));
}

TEST(NormaliseText, SplitsAtUnicodeWhiteSpaceAndLowerCases) {
  // No-break space, ideographic space and paragraph separator count as white space. Runs shrink to
  // one blank, and the ends are trimmed.
  EXPECT_EQ(normalise_text("\u00A0 Pay\u3000\tNOW\u2029"), "pay now");
  // U+212A is the Kelvin sign, whose lower case is the plain letter k, so lower-casing has to go
  // beyond ASCII.
  EXPECT_EQ(normalise_text("STRASSE \u212A"), "strasse k");
  EXPECT_EQ(normalise_text(""), "");
}

TEST(WindowContext, ReadsTheTitleAndFourTextFieldsOfEachControl) {
  // The help text E is left out, and a name that is no string or an element that is no object is
  // skipped without losing the F after them.
  Json listing = Json::parse(
      R"({"window":"Shop","elements":[{"name":"A","value":"B","description":"C","title":"D","help":"E"},
          {"name":5},"x",{"title":"F"}]})");
  EXPECT_EQ(window_context(listing), "shop a b c d f");
  // A listing that carries an error gives an empty text, so the words of the error are not taken
  // for window content.
  EXPECT_EQ(window_context(Json::parse(R"({"error":"Shop did not answer in time"})")), "");
  EXPECT_EQ(window_context(Json::array()), "");
}

}  // namespace
}  // namespace dovrik::computer::files_for_good
