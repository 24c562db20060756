#pragma once
// Why an act, a command or one of their helpers did nothing: the sentence the agent or the page reads, tagged
// with a reason word when the server should know the kind of refusal. It becomes a status text or a refused
// answer only where it leaves the program.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace dovrik::base {

inline constexpr char kUnitSeparator = '\x1F';

// The seventeen accepted reason words.
bool is_reason_word(std::string_view word);

// A refusal in its wire form: the sentence alone, or "\x1F" reason "\x1F" sentence.
std::string status_text(std::string_view reason, std::string_view sentence);

struct SplitStatus {
  std::optional<std::string> reason;
  std::string sentence;
};
SplitStatus split_status_text(std::string_view text);

struct Refusal {
  std::optional<std::string> reason;
  std::string sentence;

  Refusal() = default;
  // A sentence alone, written where the refusal is made. A status text that may carry a reason word (the
  // server's) is read with from_status.
  explicit Refusal(std::string sentence_alone) : sentence(std::move(sentence_alone)) {}
  explicit Refusal(std::string_view sentence_alone) : sentence(std::string(sentence_alone)) {}
  explicit Refusal(const char* sentence_alone) : sentence(sentence_alone) {}
  Refusal(std::string_view reason_word, std::string_view text)
      : reason(std::string(reason_word)), sentence(std::string(text)) {}

  // Reads a status text (the sentence alone, or reason and sentence between unit separators).
  static Refusal from_status(std::string_view status);
  // The status text of the wire and of the commands' answers.
  std::string status() const;

  bool operator==(const Refusal&) const = default;
  // Against a status text: the sentence alone, or the reason and sentence in the wire form.
  bool operator==(std::string_view status_text) const { return status() == status_text; }
  bool operator==(const std::string& status_text) const { return status() == status_text; }
  bool operator==(const char* status_text) const { return status() == status_text; }
};

std::ostream& operator<<(std::ostream& out, const Refusal& refusal);

// Where a command refuses, its answer in one of two forms, as that command answers today: the object
// {ok false, why, reason}, `why` the reason word or "failed" when it carries none; or the call's error text.
nlohmann::ordered_json command_answer(const Refusal& refusal);
std::string call_error(const Refusal& refusal);

}  // namespace dovrik::base
