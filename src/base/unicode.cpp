/*
 * Classifies characters, answering ASCII from fixed ranges and the rest through a table of
 * functions. unicode_calls asks the set source for that table at the first need and keeps it; a
 * null answer is not kept, so the next call asks again.
 */
#include "base/unicode.h"

#include <atomic>

namespace dovrik::base {
namespace {

std::atomic<UnicodeSource> source{nullptr};
std::atomic<const UnicodeCalls*> calls{nullptr};

}  // namespace

void set_unicode_source(UnicodeSource given) {
  source.store(given);
  // Forgets the kept table, so that the next lookup asks the new source.
  calls.store(nullptr);
}

const UnicodeCalls* unicode_calls() {
  if (const UnicodeCalls* known = calls.load(std::memory_order_acquire)) return known;
  UnicodeSource from = source.load();
  if (from == nullptr) return nullptr;
  const UnicodeCalls* got = from();
  if (got != nullptr) calls.store(got, std::memory_order_release);
  return got;
}

bool is_white_space(std::int32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  const UnicodeCalls* unicode = unicode_calls();
  return unicode != nullptr && unicode->white_space(c);
}

bool is_word_character(std::int32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const UnicodeCalls* unicode = unicode_calls();
  return unicode != nullptr && unicode->word_character(c);
}

}  // namespace dovrik::base
