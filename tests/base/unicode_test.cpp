#include "base/unicode.h"
#include "base/text.h"
#include "platform/host/unicode_source.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace dovrik::base {
namespace {

TEST(Unicode, TheModuleBesideTheProgramClassesCharactersBeyondAscii) {
  ASSERT_NE(platform::host::unicode_from_module(), nullptr);
  struct Case {
    std::int32_t c;
    bool space;
    bool word;
  };
  for (Case one : {Case{' ', true, false}, Case{'\t', true, false}, Case{'_', false, false}, Case{'7', false, true},
                   Case{0x00A0, true, false},    // no-break space
                   Case{0x3000, true, false},    // ideographic space
                   Case{0x200B, false, false},   // zero width space: no white space
                   Case{0x00E9, false, true},    // é
                   Case{0x0663, false, true},    // Arabic-Indic three
                   Case{0x216B, false, true},    // Roman twelve, a letter number
                   Case{0x00BD, false, true},    // one half, another number
                   Case{0x20AC, false, false}})  // euro sign
  {
    EXPECT_EQ(is_white_space(one.c), one.space) << std::hex << one.c;
    EXPECT_EQ(is_word_character(one.c), one.word) << std::hex << one.c;
  }
  // A lower case longer than its capital: the dotted capital I.
  EXPECT_EQ(lower_full("\xC4\xB0X"), "i\xCC\x87x");
}

TEST(Unicode, WithoutASourceTextIsClassedAsAsciiAlone) {
  set_unicode_source(nullptr);
  EXPECT_TRUE(is_white_space('\n'));
  EXPECT_FALSE(is_white_space(0x3000));
  EXPECT_TRUE(is_word_character('Q'));
  EXPECT_FALSE(is_word_character(0x00E9));
  EXPECT_EQ(trim_white_space(" a\xE3\x80\x80 "), "a\xE3\x80\x80");
  EXPECT_EQ(lower_full("\xC3\x84RGER"), "\xC3\x84rger");
  set_unicode_source(platform::host::unicode_from_module);
  EXPECT_EQ(lower_full("\xC3\x84RGER"), "\xC3\xA4rger");
}

}  // namespace
}  // namespace dovrik::base
