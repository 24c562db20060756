#pragma once
// Why an act or one of its helpers did nothing: the sentence the agent reads, tagged with a reason word
// when the server should know the kind of refusal. It becomes a status text or a refused answer only
// where it leaves the program.
#include <optional>
#include <string>
#include <string_view>

namespace dovrik::computer::acts {

struct Refusal {
  std::optional<std::string> reason;
  std::string sentence;

  Refusal() = default;
  explicit Refusal(std::string sentence_alone) : sentence(std::move(sentence_alone)) {}
  Refusal(std::string_view reason_word, std::string text) : reason(std::string(reason_word)), sentence(std::move(text)) {}

  // Reads a status text (the sentence alone, or reason and sentence between unit separators).
  static Refusal from_status(std::string_view status);
  // The status text of the wire and of the commands' answers.
  std::string status() const;

  bool operator==(const Refusal&) const = default;
};

}  // namespace dovrik::computer::acts
