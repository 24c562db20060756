#include "base/refusal.h"

#include <array>
#include <ostream>
#include <vector>

#include "base/json.h"

namespace dovrik::base {
namespace {

constexpr std::array<std::string_view, 17> kReasonWords = {
    "off",     "busy",   "never",  "unread",   "paused",    "signin",    "not_granted", "no_means",     "declined",
    "outdated", "screen", "speech", "photos", "contacts", "calendars", "reminders", "accessibility"};

}  // namespace

bool is_reason_word(std::string_view word) {
  for (auto w : kReasonWords)
    if (w == word) return true;
  return false;
}

std::string status_text(std::string_view reason, std::string_view sentence) {
  std::string out;
  out.reserve(reason.size() + sentence.size() + 2);
  out += kUnitSeparator;
  out += reason;
  out += kUnitSeparator;
  out += sentence;
  return out;
}

SplitStatus split_status_text(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto at = text.find(kUnitSeparator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  SplitStatus out;
  if (parts.size() < 3) {
    out.sentence = std::string(text);
    return out;
  }
  if (is_reason_word(parts[1])) out.reason = std::string(parts[1]);
  for (std::size_t i = 0; i < parts.size(); i += 2) out.sentence += parts[i];
  return out;
}

std::ostream& operator<<(std::ostream& out, const Refusal& refusal) { return out << refusal.status(); }

Refusal Refusal::from_status(std::string_view status) {
  SplitStatus split = split_status_text(status);
  Refusal out(std::move(split.sentence));
  out.reason = std::move(split.reason);
  return out;
}

std::string Refusal::status() const { return reason ? status_text(*reason, sentence) : sentence; }

Json command_answer(const Refusal& refusal) {
  Json out = Json::object();
  out["ok"] = false;
  out["why"] = refusal.reason.value_or("failed");
  out["reason"] = refusal.sentence;
  return out;
}

std::string call_error(const Refusal& refusal) { return refusal.sentence; }

}  // namespace dovrik::base
