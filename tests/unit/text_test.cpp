// The shared UTF-8 check at the edges of well-formed UTF-8.
#include <gtest/gtest.h>

#include "shell/common/text.hpp"

namespace {

// Checks is_utf8 over a table of byte strings, then the length and code point that utf8_sequence
// reads at an offset. The highest code point, f4 8f bf bf, passes and the next value up, f4 90 80
// 80, fails.
TEST(Utf8, AcceptsWellFormedTextAndNothingElse) {
  struct Case {
    const char* what;
    // A std::string, so the NUL case can carry its length of 3; built from the bare literal it
    // would end after the a.
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"ASCII and an empty text", "", true},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
      {"the last code point U+10FFFF", "\xf4\x8f\xbf\xbf", true},
      {"a NUL byte", std::string("a\0b", 3), true},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"overlong two bytes", "\xc0\xaf", false},
      {"overlong three bytes", "\xe0\x80\xaf", false},
      {"overlong four bytes", "\xf0\x80\x80\xaf", false},
      {"a surrogate", "\xed\xa0\x80", false},
      {"a lone continuation byte", "\x80", false},
      {"cut off at the end", "a\xe2\x82", false},
      {"a lead byte that never starts a sequence", "\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_utf8(c.text), c.valid) << c.what;
}

TEST(Utf8, SequenceGivesItsLengthAndCodePoint) {
  char32_t c = 0;
  // Reading starts at byte 1, past the x: e2 80 a8 gives 0x2000 + 0 + 0x28, which is U+2028.
  EXPECT_EQ(shell::utf8_sequence("x\xe2\x80\xa8", 1, &c), 3u);
  EXPECT_EQ(c, U'\u2028');
  // With the third byte gone the length is 0.
  EXPECT_EQ(shell::utf8_sequence("x\xe2\x80", 1, &c), 0u);
}

}  // namespace
