// The recogniser asked from threads that stay alive afterwards, as the workers of a pool do.
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

#include "computer/looks/pixels.h"
#include "platform/host/pdf_pages.h"
#include "platform/host/pictures.h"
#include "platform/host/text_recognition.h"
#include "support/own_threads.h"
#include "support/picture_maker.h"
#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

// Two lines of words as a screenshot shows them, decoded the way a picture file is.
Image screen_of_words(const testing::TempHome& home) {
  const fs::path pdf = home.write("words.pdf", testing::words_pdf({"Invoice 2024-05", "Total 1,234.56"}));
  PopplerPdfPages pdfs;
  VipsPictures pictures;
  auto document = pdfs.open(pdf);
  EXPECT_TRUE(document) << document.error();
  auto drawn = (*document)->render(0, 800, 300);
  EXPECT_TRUE(drawn) << drawn.error();
  auto image = pictures.decode_bytes(testing::png_bytes(computer::looks::lay_on_white(*drawn)));
  EXPECT_TRUE(image) << image.error();
  return *image;
}

TEST(TextRecognition, ThreadsThatAskKeepNoWorkersOfTheRecogniserAndReadTheSameWords) {
  testing::TempHome home;
  const Image picture = screen_of_words(home);
  const TesseractRecognition recogniser({"en-US"});
  constexpr int kCallers = 3;
  // Each caller fills only the element of its own number, so the threads share the outer vector
  // without a lock.
  std::vector<std::vector<std::string>> read(kCallers);
  // Counted before any caller starts, so threads that already exist do not weigh in the
  // comparison.
  const std::size_t before = testing::threads_of_this_process();
  // The first latch tells the test that all three callers have asked; the second holds them alive
  // until the threads are counted.
  std::latch asked(kCallers), release(1);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i)
      callers.emplace_back([&, i] {
        auto words = recogniser.recognise(picture);
        if (words)
          for (const auto& line : words->lines) read[i].push_back(line.text);
        // Counted down even when recognition fails; otherwise the test would wait forever instead
        // of reporting the missing words.
        asked.count_down();
        release.wait();
      });
    asked.wait();
    // The three callers are parked at the release latch, so a worker thread left by the recogniser
    // would push the count above before plus 3.
    EXPECT_EQ(testing::threads_of_this_process(), before + kCallers);
    // This must come before the block ends, because the jthreads are joined there and would never
    // finish while still held.
    release.count_down();
  }
  for (const auto& lines : read) EXPECT_EQ(lines, (std::vector<std::string>{"Invoice 2024-05", "Total 1,234.56"}));
}

}  // namespace
}  // namespace dovrik::platform::host
