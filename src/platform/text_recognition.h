#pragma once
// Recognising the words in a picture, on this computer.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "platform/pictures.h"

namespace dovrik::platform {

// One line as the recogniser reports it, its box in pixels of the picture it was given.
struct RecognisedLine {
  std::string text;
  double left = 0, top = 0, right = 0, bottom = 0;
};

struct Recognition {
  std::vector<RecognisedLine> lines;  // in the recogniser's order; lines without words left out
  std::optional<double> angle_degrees;  // the text's angle over the whole picture, when reported
};

class TextRecognition {
 public:
  virtual ~TextRecognition() = default;
  // The longest side of a picture the recogniser takes.
  virtual std::uint32_t max_image_dimension() const = 0;
  // The user's languages (BCP-47 tags, in their order) that this computer has no recognition for.
  virtual std::vector<std::string> languages_without_recognition() const = 0;
  // The words of a picture (red, green, blue and alpha). Fails with the recogniser's text, or with
  // "this PC has no text recognition for its languages" when none of the user's languages is recognised.
  virtual std::expected<Recognition, base::Refusal> recognise(const Image& picture) const = 0;
};

}  // namespace dovrik::platform
