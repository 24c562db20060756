#pragma once
// Drawing the pages of PDF files as pictures.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "base/refusal.h"
#include "platform/pictures.h"

namespace dovrik::platform {

class PdfDocument {
 public:
  virtual ~PdfDocument() = default;
  virtual std::uint32_t page_count() const = 0;
  // The page's width and height in points, as it shows (its rotation applied).
  struct Size {
    double width = 0;
    double height = 0;
  };
  virtual std::expected<Size, base::Refusal> page_size(std::uint32_t index) const = 0;
  // The page (index from 0) drawn at exactly width by height pixels on white, as red, green, blue and alpha.
  virtual std::expected<Image, base::Refusal> render(std::uint32_t index, std::uint32_t width,
                                                     std::uint32_t height) const = 0;
};

class PdfPages {
 public:
  virtual ~PdfPages() = default;
  // Fails with the reader's text: not there, not a PDF, locked with a password, damaged.
  virtual std::expected<std::unique_ptr<PdfDocument>, base::Refusal> open(const std::filesystem::path& pdf) const = 0;
};

}  // namespace dovrik::platform
