#pragma once
#include <string>
#include <vector>

#include "base/refusal.h"
#include "platform/text_recognition.h"

namespace dovrik::platform::host {

// tesseract with the languages Debian installed, in the user's languages.
class TesseractRecognition final : public TextRecognition {
 public:
  // `user_languages` are BCP-47 tags in the user's order.
  explicit TesseractRecognition(std::vector<std::string> user_languages);
  std::uint32_t max_image_dimension() const override { return 10'000; }
  std::vector<std::string> languages_without_recognition() const override { return missing_; }
  std::expected<Recognition, base::Refusal> recognise(const Image& picture) const override;

 private:
  std::string models_;  // "eng+deu", the installed models of the user's languages
  std::vector<std::string> missing_;
};

// The user's languages from LANGUAGE, then LANG (en_US.UTF-8 → en-US); English when none is set.
std::vector<std::string> user_languages_from_environment();

}  // namespace dovrik::platform::host
