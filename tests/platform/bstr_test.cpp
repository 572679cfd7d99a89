// Automation strings: the byte-count prefix, the terminator, null as the empty string.
#include <gtest/gtest.h>

#include <cstring>

#include "bvk/automation.h"

namespace {

// Checks the memory layout and length rules of automation strings, reading the four bytes in front
// of the characters directly to compare them with what the length functions report. The pointer
// must come from one of the allocating functions, because a null or ordinary string has no such
// prefix. Tests free what they allocate, except where a reallocation to null has already done so.
uint32_t Prefix(BSTR text) {
  uint32_t count = 0;
  std::memcpy(&count, reinterpret_cast<char*>(text) - 4, 4);
  return count;
}

TEST(Bstr, LayoutIsByteCountCharactersAndTerminator) {
  // The accented letter is a single UTF-16 unit, so the string has 5 characters and 10 bytes.
  BSTR text = SysAllocString(u"h\u00E9llo");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 5u);
  EXPECT_EQ(SysStringByteLen(text), 10u);
  EXPECT_EQ(Prefix(text), 10u);
  EXPECT_EQ(text[5], 0);
  EXPECT_EQ(text[1], u'\u00E9');
  SysFreeString(text);
}

TEST(Bstr, LengthCountedStringsKeepEmbeddedZeros) {
  const OLECHAR source[] = {u'a', 0, u'b', u'c'};
  BSTR text = SysAllocStringLen(source, 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(text[2], u'b');
  EXPECT_EQ(text[3], 0);  // terminated after the length, not copied beyond it
  SysFreeString(text);
}

TEST(Bstr, NullSourcesAndNullStrings) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);

  BSTR zeroed = SysAllocStringLen(nullptr, 4);  // room for the caller to fill
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(SysStringLen(zeroed), 4u);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(zeroed[i], 0);
  SysFreeString(zeroed);

  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST(Bstr, ByteLengthStringsMayBeOdd) {
  BSTR bytes = SysAllocStringByteLen("\x01\x02\x03", 3);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(SysStringByteLen(bytes), 3u);
  // The character count is the byte count halved and rounded down: 3 / 2 = 1.
  EXPECT_EQ(SysStringLen(bytes), 1u);
  EXPECT_EQ(std::memcmp(bytes, "\x01\x02\x03\x00\x00", 5), 0);
  SysFreeString(bytes);
}

TEST(Bstr, ReallocationReplacesAndFreesTheOldString) {
  BSTR text = SysAllocString(u"old");
  ASSERT_TRUE(SysReAllocString(&text, u"newer"));
  EXPECT_EQ(SysStringLen(text), 5u);
  EXPECT_EQ(text[0], u'n');
  // From its own characters.
  ASSERT_TRUE(SysReAllocStringLen(&text, text + 2, 2));
  // The source pointed into the string being replaced: "newer" from index 2, cut to two
  // characters, is "we". It has to be copied before the old block is freed.
  EXPECT_EQ(SysStringLen(text), 2u);
  EXPECT_EQ(text[0], u'w');
  EXPECT_EQ(text[1], u'e');
  ASSERT_TRUE(SysReAllocString(&text, nullptr));
  EXPECT_EQ(text, nullptr);
}

TEST(Bstr, ImpossibleLengthsFail) {
  // Twice 0xFFFFFFFF bytes cannot be stored in the 32-bit prefix. In the byte version below the
  // count would fit, but prefix and terminator push the total past 32 bits.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

}  // namespace
