#pragma once
// A PDF's objects: its pages turned, removed, moved and put in, its form fields read and set, the whole
// document written again.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace dovrik::platform {

// What an edit run made: one sentence per step, and the changed document's bytes.
struct PdfEdited {
  std::vector<std::string> sentences;
  std::string bytes;
};

// Why a run stopped: a refusal text ("encrypted", "loop" or a sentence of its own), or a failure without text.
struct PdfStepFailure {
  std::optional<std::string> text;
};

// A PDF's form as read: whether it is encrypted, and its fields {name, kind, value, options, readonly}.
struct PdfForm {
  bool encrypted = false;
  base::Json fields = base::Json::array();
};

class PdfObjects {
 public:
  virtual ~PdfObjects() = default;
  // Runs the steps {op, ...} on the document in `source` (its whole bytes) and writes the result to memory.
  virtual std::expected<PdfEdited, PdfStepFailure> apply_edits(std::string_view source,
                                                               const std::vector<base::Json>& steps) const = 0;
  // None when the bytes do not load as a PDF.
  virtual std::optional<PdfForm> read_form(std::string_view source) const = 0;
};

}  // namespace dovrik::platform
