#include "computer/road/ledger.h"

#include "computer/path_text.h"

namespace dovrik::computer::road {

std::string ledger_key(std::string_view path) {
  std::string key;
  std::size_t i = 0;
  if (!path.empty() && is_path_separator(path[0])) key += '/';
  while (i < path.size()) {
    while (i < path.size() && is_path_separator(path[i])) ++i;
    std::size_t start = i;
    while (i < path.size() && !is_path_separator(path[i])) ++i;
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (!key.empty() && key.back() != '/') key += '/';
    key += part;
  }
  return key;
}

void note_file_seen(Computer& computer, std::string_view path, const base::Json& facts) {
  const base::Json* digest = base::member(facts, "sha256");
  if (digest == nullptr || !digest->is_string()) return;
  std::string key = ledger_key(path);
  std::string value = digest->get<std::string>();
  computer.with_ledger([&](ReadLedger& ledger) { ledger[std::move(key)] = std::move(value); });
}

std::optional<std::string> seen_digest(Computer& computer, std::string_view path) {
  std::string key = ledger_key(path);
  return computer.with_ledger([&](ReadLedger& ledger) -> std::optional<std::string> {
    auto it = ledger.find(key);
    if (it == ledger.end()) return std::nullopt;
    return it->second;
  });
}

void move_seen(Computer& computer, std::string_view from, std::string_view to) {
  std::string from_key = ledger_key(from), to_key = ledger_key(to);
  computer.with_ledger([&](ReadLedger& ledger) {
    auto it = ledger.find(from_key);
    if (it == ledger.end()) return;
    std::string digest = std::move(it->second);
    ledger.erase(it);
    ledger[to_key] = std::move(digest);
  });
}

void forget_seen(Computer& computer, std::string_view path) {
  std::string key = ledger_key(path);
  computer.with_ledger([&](ReadLedger& ledger) { ledger.erase(key); });
}

}  // namespace dovrik::computer::road
