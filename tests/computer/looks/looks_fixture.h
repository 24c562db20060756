#pragma once
// The real poll loop with the real picture, PDF and text services of this machine, and fakes for the apps.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/json.h"
#include "computer/executor/loop_fixture.h"
#include "computer/looks/looks.h"
#include "platform/host/pdf_pages.h"
#include "platform/host/pictures.h"
#include "platform/host/text_recognition.h"
#include "support/act_through_server.h"
#include "support/fake_looks.h"
#include "support/picture_maker.h"

namespace dovrik::computer::looks {

class LooksRoad : public executor::LoopTest {
 protected:
  void SetUp() override {
    home.platform.pictures = pictures;
    home.platform.pdf_pages = std::make_shared<platform::host::PopplerPdfPages>();
    home.platform.text_recognition = std::make_shared<platform::host::TesseractRecognition>(
        std::vector<std::string>{"en-US"});
    home.platform.document_drawing = drawing;
    home.platform.window_pictures = windows;
    computer = open_computer(home.platform, clock);
    std::filesystem::create_directories(home.path() / "Docs");
    add_folder(*computer, (home.path() / "Docs").string());
    switch_on(*computer, home.path().string());
    pair();
    start();
  }

  // Pictures and pages are drawn for real, which takes long on a busy machine.
  Json perform(const std::string& name, const Json& arguments) {
    return LoopTest::perform(name, arguments, std::chrono::seconds(60));
  }

  // The answer's picture decoded again.
  platform::Image picture_of(const Json& answer) const {
    auto bytes = base::base64_decode(answer.value("image", std::string()));
    EXPECT_TRUE(bytes.has_value());
    auto image = pictures->decode_bytes(bytes.value_or(""));
    EXPECT_TRUE(image.has_value()) << (image ? "" : image.error().sentence);
    return image.value_or(platform::Image{});
  }

  std::shared_ptr<platform::host::VipsPictures> pictures = std::make_shared<platform::host::VipsPictures>();
  std::shared_ptr<testing::FakeDocumentDrawing> drawing = std::make_shared<testing::FakeDocumentDrawing>();
  std::shared_ptr<testing::FakeWindowPictures> windows = std::make_shared<testing::FakeWindowPictures>();
};

}  // namespace dovrik::computer::looks
