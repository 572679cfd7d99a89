// UTF-8 <-> UTF-16 with the escape for bytes that are not UTF-8, and WideText.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/case_names.h"

namespace bvk {
namespace {

// Checks that turning bytes into UTF-16 and back loses nothing, and that a small text holder built
// on the same conversions keeps its two forms in step. Each case pairs bytes with their UTF-16
// form and is run in both directions. Well-formed UTF-8 decodes normally, while a byte that
// belongs to no valid sequence becomes the single unit 0xDC00 plus the byte, so 0xE9 alone turns
// into 0xDCE9 and can be restored exactly.
struct RoundTrip {
  const char* name;
  std::string bytes;
  std::u16string wide;
};
using ::bvk::test::PrintTo;

class AnsiRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(AnsiRoundTrip, DecodesAndEncodesBack) {
  const RoundTrip& c = GetParam();
  EXPECT_EQ(AnsiToWide(c.bytes), c.wide);
  EXPECT_EQ(WideToAnsi(std::u16string_view(c.wide)), c.bytes);
}

// An ill-formed sequence is escaped byte by byte, not as a whole: E2 82 gives DCE2 DC82, and a
// following z still decodes as itself. Overlong forms, encoded surrogates and values above 10FFFF
// count as ill-formed too. The embedded NUL case passes explicit lengths, because a plain literal
// would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiRoundTrip,
    testing::Values(RoundTrip{"empty", "", u""},
                    RoundTrip{"ascii", "dir/file.txt", u"dir/file.txt"},
                    RoundTrip{"embedded_nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
                    RoundTrip{"two_byte", "caf\xC3\xA9", u"caf\u00E9"},
                    RoundTrip{"three_byte", "\xE2\x82\xAC", u"\u20AC"},
                    RoundTrip{"non_bmp", "\xF0\x9F\x98\x80", u"\U0001F600"},
                    RoundTrip{"highest_code_point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                    RoundTrip{"latin1_byte", "caf\xE9", u"caf\xDCE9"},
                    RoundTrip{"lone_continuation", "\x80", u"\xDC80"},
                    RoundTrip{"truncated_sequence", "\xE2\x82", u"\xDCE2\xDC82"},
                    RoundTrip{"truncated_then_ascii", "\xE2\x82z", u"\xDCE2\xDC82z"},
                    RoundTrip{"overlong_slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
                    RoundTrip{"overlong_three_byte", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
                    RoundTrip{"encoded_surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
                    RoundTrip{"above_unicode", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
                    RoundTrip{"invalid_lead_ff", "\xFF", u"\xDCFF"}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

TEST(AnsiText, EveryShortByteStringSurvivesARoundTrip) {
  std::string bytes;
  for (int a = 0; a < 256; ++a) {
    bytes.assign(1, char(a));
    ASSERT_EQ(WideToAnsi(std::u16string_view(AnsiToWide(bytes))), bytes) << a;
    for (int b = 0; b < 256; ++b) {
      bytes.assign({char(a), char(b)});
      ASSERT_EQ(WideToAnsi(std::u16string_view(AnsiToWide(bytes))), bytes) << a << " " << b;
    }
  }
  // Three-byte strings around the lead bytes where well-formedness has special cases.
  for (int a : {0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5}) {
    // The second byte runs from below the continuation range 80..BF to above it. That crosses the
    // tighter limits too: after E0 it must be at least A0, and after ED at most 9F.
    for (int b = 0x70; b < 0xD0; ++b) {
      // One ASCII byte, the first and last continuation bytes, and the value just past them.
      for (int c : {0x41, 0x80, 0xBF, 0xC0}) {
        bytes.assign({char(a), char(b), char(c)});
        ASSERT_EQ(WideToAnsi(std::u16string_view(AnsiToWide(bytes))), bytes);
      }
    }
  }
}

// Only DC80..DCFF stand for raw bytes. Another unpaired surrogate has no byte to return to, so it
// is written as U+FFFD (EF BF BD) and does not survive a round trip.
TEST(AnsiText, LoneSurrogatesThatAreNoEscapesBecomeTheReplacementCharacter) {
  // The literals are split because a hex escape would otherwise take the b as another digit.
  EXPECT_EQ(WideToAnsi(std::u16string_view(u"a\xD83D"
                                           u"b")),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(WideToAnsi(std::u16string_view(u"\xDE00")), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToAnsi(std::u16string_view(u"\xDC41")), "\xEF\xBF\xBD");  // below the escapes
}

TEST(AnsiText, BstrHelpersTreatNullAsEmpty) {
  EXPECT_EQ(WideToAnsi(BSTR(nullptr)), "");
  EXPECT_TRUE(BstrView(nullptr).empty());
  // E9 announces a three-byte sequence, but C3 cannot continue it. E9 is therefore escaped alone,
  // and decoding resumes at C3, which forms a valid pair with A9.
  BSTR text = AllocBstrFromAnsi("caf\xE9\xC3\xA9");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(BstrView(text), std::u16string_view(u"caf\xDCE9\u00E9"));
  EXPECT_EQ(WideToAnsi(text), "caf\xE9\xC3\xA9");
  SysFreeString(text);
}

TEST(WideTextTest, AbsentEmptyAndPresentText) {
  WideText text;
  EXPECT_TRUE(text.Empty());
  EXPECT_EQ(text.Ansi(), "");
  BSTR copy = text.Copy();
  ASSERT_NE(copy, nullptr);  // always a real string for the host
  EXPECT_EQ(SysStringLen(copy), 0u);
  SysFreeString(copy);

  BSTR host = SysAllocString(u"p\u00E4ss");
  text.Set(host);
  SysFreeString(host);  // the text keeps its own copy
  EXPECT_EQ(text.Ansi(), "p\xC3\xA4ss");
  copy = text.Copy();
  EXPECT_EQ(BstrView(copy), std::u16string_view(u"p\u00E4ss"));
  SysFreeString(copy);

  // A null string replaces the earlier text, it does not leave it in place.
  text.Set(BSTR(nullptr));
  EXPECT_TRUE(text.Empty());
  EXPECT_EQ(text.Ansi(), "");
}

TEST(WideTextTest, AnsiFormFollowsEveryChange) {
  WideText text(std::u16string_view(u"one"));
  const std::string& first = text.Ansi();
  EXPECT_EQ(first, "one");
  text.SetAnsi("two\xFF");
  EXPECT_EQ(text.View(), std::u16string_view(u"two\xDCFF"));
  EXPECT_EQ(text.Ansi(), "two\xFF");
  // The view points into the text's own storage, so Set must cope with a source that overlaps what
  // it replaces.
  text.Set(text.View().substr(1));  // from its own characters
  EXPECT_EQ(text.Ansi(), "wo\xFF");
  text.Clear();
  EXPECT_TRUE(text.Empty());
}

}  // namespace
}  // namespace bvk
