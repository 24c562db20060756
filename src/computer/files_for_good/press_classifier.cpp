/*
 * Sorts a press on a control into classes by matching its label, and in some cases the texts of
 * its window, against fixed phrase lists in many languages. Label and window text are first
 * brought to one normal form, and the matcher puts each phrase into the same form, so the lists
 * may be written in any case. Payment, sign-up and account-deletion phrases are settled by the
 * label, while ordering, erasing and agreeing labels also draw on the window listing. The caller
 * supplies that listing as a function, so it is fetched on demand. Nothing is remembered between
 * calls.
 */
#include "computer/files_for_good/press_classifier.h"

#include <array>

#include <unicode/utf8.h>

#include "base/text.h"
#include "base/unicode.h"

namespace dovrik::computer::files_for_good {
namespace {

// Ordering phrases.
constexpr std::array<std::string_view, 69> kOrdering = {
    "subscribe", "order", "order now", "donate", "book", "book now", "reserve", "upgrade", "upgrade now",
    "start trial", "start free trial", "start my trial", "start my free trial", "try free", "confirm",
    "submit", "complete", "renew", "rent", "pre-order", "preorder", "bestellen", "jetzt bestellen",
    "abonnieren", "spenden", "buchen", "bestätigen", "commander", "s'abonner", "réserver", "faire un don",
    "valider", "confirmer", "suscribirse", "reservar", "donar", "confirmar", "assinar", "doar", "abbonati",
    "prenota", "dona", "conferma", "ordina", "abonneren", "reserveren", "doneren", "bevestigen", "zamów",
    "potwierdź", "subskrybuj", "注文する", "申し込む", "予約する", "定期購入", "订阅", "预订", "捐赠", "下单", "确认", "訂閱", "預訂", "구독",
    "후원", "예약", "확인", "완료", "주문", "신청",
};

// Navigation phrases.
constexpr std::array<std::string_view, 41> kNavigation = {
    "proceed to", "go to", "continue to", "back to", "return to", "view cart", "view bag", "view basket",
    "add to cart", "add to bag", "add to basket", "zur kasse", "weiter zur", "in den warenkorb",
    "passer à la caisse", "procéder au", "ajouter au panier", "proceder al", "continuar al", "ir al",
    "añadir al carrito", "ir para", "continuar para", "adicionar ao carrinho", "procedi al", "vai al",
    "aggiungi al carrello", "verder naar", "naar de kassa", "in winkelwagen", "przejdź do", "do koszyka",
    "レジに進む", "購入手続きへ", "カートに入れる", "カートに追加", "去结算", "加入购物车", "去結帳", "加入購物車", "장바구니",
};

// Erase verbs.
constexpr std::array<std::string_view, 42> kEraseVerbs = {
    "delete", "remove", "erase", "destroy", "close", "cancel", "terminate", "empty", "wipe", "purge",
    "löschen", "entfernen", "kündigen", "supprimer", "effacer", "résilier", "eliminar", "borrar", "cancelar",
    "excluir", "apagar", "remover", "elimina", "cancella", "rimuovi", "verwijderen", "wissen", "usuń", "sil",
    "удалить", "削除", "消去", "解約", "删除", "刪除", "清空", "삭제", "제거", "해지", "비우기", "탈퇴", "취소",
};

// Dismiss labels.
constexpr std::array<std::string_view, 28> kDismiss = {
    "cancel", "close", "no", "keep", "go back", "back", "dismiss", "not now", "never mind", "abbrechen",
    "schließen", "annuler", "fermer", "cancelar", "cerrar", "annulla", "chiudi", "annuleren", "anuluj",
    "vazgeç", "отмена", "キャンセル", "閉じる", "取消", "关闭", "취소", "닫기", "아니요",
};

// Agreement phrases.
constexpr std::array<std::string_view, 28> kAgreement = {
    "agree", "i agree", "accept", "i accept", "consent", "zustimmen", "akzeptieren", "einverstanden",
    "accepter", "j'accepte", "aceptar", "acepto", "estoy de acuerdo", "aceitar", "aceito", "concordo",
    "accetta", "accetto", "akkoord", "accepteren", "akceptuję", "kabul ediyorum", "принимаю", "同意する", "同意",
    "承諾", "接受", "동의",
};

// Payment phrases.
constexpr std::array<std::string_view, 126> kPayment = {
    "pay", "buy", "purchase", "place order", "place your order", "place my order", "complete order",
    "complete your order", "complete purchase", "complete payment", "confirm order", "confirm your order",
    "confirm purchase", "confirm payment", "submit order", "submit payment", "make payment", "top up",
    "add funds", "kaufen", "jetzt kaufen", "bezahlen", "jetzt bezahlen", "zahlungspflichtig bestellen",
    "kostenpflichtig bestellen", "bestellung abschicken", "kauf abschließen", "payer", "acheter",
    "passer la commande", "passer commande", "valider la commande", "valider ma commande",
    "confirmer la commande", "confirmer le paiement", "finaliser la commande", "commander et payer", "pagar",
    "comprar", "realizar pedido", "confirmar pedido", "finalizar compra", "confirmar compra", "fazer pedido",
    "finalizar pedido", "paga", "acquista", "compra", "effettua l'ordine", "conferma ordine",
    "conferma l'ordine", "betalen", "kopen", "bestelling plaatsen", "bevestig bestelling", "zapłać", "kup",
    "kupuję i płacę", "zamawiam i płacę", "złóż zamówienie", "potwierdź zamówienie", "betala", "köp",
    "slutför köp", "slutför köpet", "lägg beställning", "betal", "køb", "kjøp", "gennemfør køb", "maksa",
    "osta", "vahvista tilaus", "öde", "satın al", "siparişi tamamla", "siparişi onayla", "ödeme yap",
    "оплатить", "купить", "подтвердить заказ", "заплатить", "оплатити", "купити", "zaplatit", "koupit",
    "dokončit objednávku", "bayar", "beli", "buat pesanan", "thanh toán", "mua ngay", "đặt hàng", "شراء",
    "ادفع", "إتمام الطلب", "תשלום", "לתשלום", "קנה", "भुगतान करें", "खरीदें", "注文を確定", "注文確定", "購入する",
    "今すぐ購入", "今すぐ買う", "支払う", "決済する", "支払いを確定", "提交订单", "立即购买", "立即支付", "确认付款", "确认支付", "提交訂單", "立即購買", "確認付款",
    "付款", "결제", "구매", "주문하기", "송금", "충전", "ชำระเงิน", "สั่งซื้อ", "ซื้อเลย",
};

// Checkout phrases.
constexpr std::array<std::string_view, 24> kCheckout = {
    "checkout", "check out", "continue", "next", "weiter", "continuer", "continuar", "continua", "doorgaan",
    "dalej", "fortsätt", "devam", "далее", "продолжить", "lanjut", "tiếp tục", "afrekenen", "次へ", "続ける",
    "下一步", "继续", "繼續", "다음", "계속",
};

// Terms phrases.
constexpr std::array<std::string_view, 39> kTerms = {
    "terms", "conditions", "policy", "agreement", "contract", "eula", "license", "licence", "agb",
    "bedingungen", "nutzungsbedingungen", "vertrag", "cgu", "cgv", "contrat", "términos", "condiciones",
    "contrato", "política", "termos", "condições", "termini", "condizioni", "contratto", "voorwaarden",
    "overeenkomst", "regulamin", "koşullar", "условия", "規約", "利用規約", "契約", "条款", "协议", "條款", "協議", "약관",
    "계약", "이용약관",
};

// Cookie phrases.
constexpr std::array<std::string_view, 4> kCookie = {
    "cookie", "cookies", "쿠키", "クッキー",
};

// Account-deletion phrases.
constexpr std::array<std::string_view, 58> kAccountDeletion = {
    "delete account", "delete my account", "delete your account", "close account", "close my account",
    "close your account", "deactivate account", "deactivate my account", "terminate account",
    "delete profile", "delete my profile", "erase account", "permanently delete", "konto löschen",
    "konto schließen", "profil löschen", "supprimer le compte", "supprimer mon compte", "fermer le compte",
    "désactiver le compte", "eliminar cuenta", "eliminar mi cuenta", "cerrar cuenta", "borrar cuenta",
    "excluir conta", "excluir minha conta", "encerrar conta", "apagar conta", "elimina account",
    "elimina il mio account", "chiudi account", "account verwijderen", "account sluiten", "usuń konto",
    "zamknij konto", "hesabı sil", "hesabımı sil", "hesabı kapat", "удалить аккаунт",
    "удалить учетную запись", "hapus akun", "xóa tài khoản", "حذف الحساب", "アカウントを削除", "アカウント削除", "退会する",
    "退会", "删除账户", "注销账户", "删除帐号", "注销账号", "刪除帳戶", "註銷帳戶", "회원 탈퇴", "회원탈퇴", "탈퇴하기", "계정 삭제", "ลบบัญชี",
};

// Irreversibility phrases.
constexpr std::array<std::string_view, 41> kIrreversible = {
    "cannot be undone", "can't be undone", "can not be undone", "permanent", "permanently", "irreversible",
    "irreversibly", "forever", "cannot be recovered", "can't be recovered", "cannot be reversed",
    "nicht rückgängig", "endgültig", "unwiderruflich", "dauerhaft", "irréversible", "définitivement",
    "ne peut pas être annulée", "no se puede deshacer", "permanentemente", "definitivamente",
    "não pode ser desfeita", "irreversível", "non può essere annullata", "definitivamente", "irreversibile",
    "kan niet ongedaan", "definitief", "nieodwracalnie", "元に戻せません", "取り消せません", "復元できません", "完全に削除", "无法撤销",
    "無法復原", "永久", "无法恢复", "되돌릴 수 없", "복구할 수 없", "영구", "취소할 수 없",
};

// Sign-up phrases.
constexpr std::array<std::string_view, 69> kSignUp = {
    "sign up", "signup", "sign me up", "create account", "create an account", "create my account",
    "create your account", "create free account", "create a free account", "create new account", "register",
    "register now", "open an account", "open account", "join now", "registrieren", "jetzt registrieren",
    "konto erstellen", "konto anlegen", "kundenkonto anlegen", "s'inscrire", "créer un compte",
    "créer mon compte", "registrarse", "regístrate", "crear cuenta", "crear una cuenta", "cadastrar",
    "cadastre-se", "criar conta", "criar uma conta", "registrati", "crea account", "crea un account",
    "iscriviti", "registreren", "account aanmaken", "zarejestruj się", "załóż konto", "utwórz konto",
    "registrera", "skapa konto", "kayıt ol", "üye ol", "hesap oluştur", "зарегистрироваться",
    "создать аккаунт", "создать учетную запись", "daftar", "buat akun", "đăng ký", "tạo tài khoản",
    "إنشاء حساب", "साइन अप", "खाता बनाएं", "新規登録", "会員登録", "アカウントを作成", "アカウント作成", "注册", "立即注册", "创建账户", "註冊",
    "建立帳戶", "회원가입", "가입하기", "계정 만들기", "สมัครสมาชิก", "ลงทะเบียน",
};

// Currency signs.
constexpr std::array<std::string_view, 35> kCurrencySigns = {
    "US$", "A$", "C$", "HK$", "NZ$", "S$", "R$", "$", "€", "£", "¥", "￥", "₩", "₹", "₽", "₺", "₴", "₦", "₱",
    "₫", "฿", "₪", "₡", "₲", "₵", "₸", "₼", "₾", "zł", "kr", "Kč", "CHF", "원", "円", "元",
};

// Currency codes.
constexpr std::array<std::string_view, 33> kCurrencyCodes = {
    "USD", "EUR", "GBP", "JPY", "KRW", "CNY", "RMB", "INR", "AUD", "CAD", "SEK", "NOK", "DKK", "PLN", "BRL",
    "MXN", "SGD", "HKD", "NZD", "TWD", "THB", "IDR", "MYR", "PHP", "VND", "TRY", "RUB", "ZAR", "AED", "SAR",
    "ILS", "CZK", "HUF",
};

// Decodes the code point that starts at byte `at`, which must lie inside the text, because U8_NEXT
// reads that byte before checking anything else. Malformed UTF-8 gives a negative value rather
// than a code point.
UChar32 decode_at(std::string_view text, std::size_t at) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(at);
  UChar32 c;
  U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
  return c;
}

// Decodes the code point that ends just before byte `at`, which must be above 0.
UChar32 decode_before(std::string_view text, std::size_t at) {
  // UTF-8 continuation bytes have the top bits 10, so the walk goes back until it meets a lead
  // byte or the start. With "é" (C3 A9) before `at` = 2, it starts at 1, sees A9 and stops at 0,
  // where C3 begins the character.
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return decode_at(text, start);
}

// The sign test comes first so that malformed bytes, which decode as negative, count as a word
// boundary and are not passed on to the character lookup.
bool is_letter_or_digit(UChar32 c) { return c >= 0 && base::is_word_character(c); }

// One character of such a script anywhere in the phrase is enough. The ranges cover kana, Chinese
// ideographs, Hangul and Thai; a phrase wholly outside them is matched by whole words instead. A
// script added to the lists that runs its words together needs its range here, or its phrases will
// be missed inside longer labels.
bool written_without_spaces(std::string_view phrase) {
  const auto* s = reinterpret_cast<const uint8_t*>(phrase.data());
  int32_t len = static_cast<int32_t>(phrase.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) ||
        (c >= 0x0E00 && c <= 0x0E7F))
      return true;
  }
  return false;
}

// Expects `text` to be normalised already and normalises only the phrase. For "pay" in "payment
// pay", the hit at 0 fails because "m" follows it; the search resumes at 3, finds 8, and succeeds,
// since a space stands before it and the text ends after it.
bool phrase_matches(std::string_view phrase, std::string_view text) {
  std::string p = normalise_text(phrase);
  // An empty phrase would be found at every position, so it is turned away before any search.
  if (p.empty()) return false;
  // Neighbouring words touch in these scripts: "注文する" within "今すぐ注文する" has a letter right before
  // it, so the boundary test below would reject it.
  if (written_without_spaces(p)) return text.find(p) != std::string_view::npos;
  for (std::size_t at = text.find(p); at != std::string_view::npos; at = text.find(p, at + p.size())) {
    bool before_ok = at == 0 || !is_letter_or_digit(decode_before(text, at));
    std::size_t end = at + p.size();
    // The end test must come before the decoding, which needs a byte to read.
    bool after_ok = end >= text.size() || !is_letter_or_digit(decode_at(text, end));
    if (before_ok && after_ok) return true;
  }
  return false;
}

// Compares the whole label, not a part of it. "cancel" is both a dismiss label and an erase verb,
// so the bare word is taken as dismissing, while "cancel subscription" is not equal to any entry
// and stays an erase label. `label` must already be normalised.
bool is_dismiss_label(std::string_view label) {
  for (auto d : kDismiss)
    if (normalise_text(d) == label) return true;
  return false;
}

}  // namespace

// Copies the text code point by code point and lower-cases once at the end. White space only sets
// a flag, and the space is written when the next visible character arrives, so runs shrink to one
// and both ends are trimmed: "  Buy \n Now " becomes "buy now". Text of nothing but white space
// gives an empty string.
std::string normalise_text(std::string_view text) {
  std::string joined;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  bool gap = false;
  for (int32_t i = 0; i < len;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    // Malformed bytes decode as negative and are therefore copied through unchanged instead of
    // being tested as white space.
    if (c >= 0 && base::is_white_space(c)) {
      gap = true;
      continue;
    }
    // The check for an empty result is what drops leading white space; trailing white space sets
    // the flag but no character follows to use it.
    if (gap && !joined.empty()) joined += ' ';
    gap = false;
    joined.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return base::lower_full(joined);
}

// Tries the phrases in list order and stops at the first hit, so the order affects only the speed.
// Empty text matches nothing.
bool has_any_phrase(std::span<const std::string_view> phrases, std::string_view text) {
  for (auto phrase : phrases)
    if (phrase_matches(phrase, text)) return true;
  return false;
}

bool mentions_price(std::string_view text) {
  // Only ASCII digits count, and text without one is settled here before any of the currency lists
  // are tried.
  if (text.find_first_of("0123456789") == std::string_view::npos) return false;
  // Signs are searched as plain substrings because they often touch the amount, as in "$5" or
  // "5€". They are lower-cased first to fit the normalised text, where "US$" has become "us$".
  for (auto sign : kCurrencySigns)
    if (text.find(base::lower_full(sign)) != std::string_view::npos) return true;
  // Codes go through the phrase matcher, so they need word boundaries: "10 usd" counts, but the
  // letters "try" inside "country 5" do not.
  return has_any_phrase(kCurrencyCodes, text);
}

// Joins the window's own text and then the four text fields of each element into one string. The
// spaces put between them keep the last word of one field from merging with the first word of the
// next. Fields that are missing or not strings are skipped.
std::string window_context(const base::Json& listing) {
  // A listing that failed, or is no object at all, gives empty context: the window then adds no
  // evidence, and only the label can place the press in a class.
  if (!listing.is_object() || base::member(listing, "error") != nullptr) return {};
  std::string context;
  if (const auto* window = base::member(listing, "window"); window != nullptr && window->is_string())
    context = window->get<std::string>();
  const auto* elements = base::member(listing, "elements");
  if (elements != nullptr && elements->is_array())
    for (const auto& element : *elements) {
      if (!element.is_object()) continue;
      for (std::string_view key : {"name", "value", "description", "title"})
        if (const auto* v = base::member(element, key); v != nullptr && v->is_string())
          context += " " + v->get<std::string>();
    }
  return normalise_text(context);
}

// Works out the label's signals first, fetches the window text if one of them needs it, then adds
// classes by independent rules, so one press can get several or none. "Subscribe" in a window
// showing "$9.99" gives pays; "Delete" beside "This cannot be undone" gives erases; a plain "OK"
// gives none.
Classes classify_press(std::string_view label, const std::function<base::Json()>& read_listing) {
  const std::string l = normalise_text(label);
  const bool navigation = has_any_phrase(kNavigation, l);
  // A navigation phrase cancels the ordering word beside it, so "go to order" does not count as an
  // order.
  const bool order = has_any_phrase(kOrdering, l) && !navigation;
  const bool erase = has_any_phrase(kEraseVerbs, l) && !is_dismiss_label(l);
  const bool agree = has_any_phrase(kAgreement, l);
  std::string c;
  // These three signals are the ones whose rules below look at the window. For other labels `c`
  // stays empty and the listing is not fetched. An unset function stands for a null listing, which
  // also yields empty context.
  if (order || erase || agree) c = window_context(read_listing ? read_listing() : base::Json());

  Classes classes;
  // There are three ways to pay: a payment phrase needs no price and is not cancelled by
  // navigation; an ordering word needs a price in the label or window; a checkout word needs the
  // price in the label itself. So "continue $12" pays, but "continue" in a window showing "$12"
  // does not.
  if (has_any_phrase(kPayment, l) || (order && (mentions_price(l) || mentions_price(c))) ||
      (has_any_phrase(kCheckout, l) && !navigation && mentions_price(l)))
    classes.emplace_back("pays");
  if (has_any_phrase(kSignUp, l)) classes.emplace_back("signs_up");
  // Agreement needs a terms word in the label or the window, and a cookie word in either one
  // cancels it. "Accept" in a window about cookies and its policy therefore gets no class here.
  if (agree && (has_any_phrase(kTerms, l) || has_any_phrase(kTerms, c)) && !has_any_phrase(kCookie, l) &&
      !has_any_phrase(kCookie, c))
    classes.emplace_back("agrees");
  const bool closes = has_any_phrase(kAccountDeletion, l);
  if (closes) classes.emplace_back("closes");
  // Closing an account takes precedence over erasing, so "delete account" beside "cannot be
  // undone" gives closes alone. Other erase labels need the window to say the act is irreversible.
  if (!closes && erase && has_any_phrase(kIrreversible, c)) classes.emplace_back("erases");
  return classes;
}

}  // namespace dovrik::computer::files_for_good
