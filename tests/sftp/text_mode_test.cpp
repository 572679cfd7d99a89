// Line-end conversion of text-mode transfers, fed whole and cut into blocks at every position:
// the result must not depend on where the blocks end.
#include "sftp/text_mode.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_names.h"

namespace bvk {
namespace {

// Converts `blocks` in order, the last one marking the end of the file.
std::string Upload(const std::vector<std::string_view>& blocks) {
  std::string sent;
  // Tells the next call that a CR was held back at the end of this block. It must live across the
  // loop, or a CR LF cut in two would be converted wrongly.
  bool carry = false;
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::string out(UploadTextRoom(blocks[i].size()), '?');
    // The end flag makes the converter release a CR it would otherwise hold. It matters even when
    // the last block is empty: "b\r" followed by "" must still send the CR.
    const size_t n = ConvertUploadText(blocks[i], i + 1 == blocks.size(), carry, out.data());
    EXPECT_LE(n, out.size());
    sent.append(out.data(), n);
  }
  EXPECT_FALSE(carry) << "nothing stays held back after the end of the file";
  return sent;
}

// No end flag is needed here, since a CR is written at once and merely remembered. When the next
// block starts with LF, that memory prevents a second CR: "\r" then "\n" gives CR LF, not CR CR
// LF.
std::string Download(const std::vector<std::string_view>& blocks) {
  std::string written;
  bool previousWasCr = false;
  for (std::string_view block : blocks) {
    std::string out(DownloadTextRoom(block.size()), '?');
    const size_t n = ConvertDownloadText(block, previousWasCr, out.data());
    EXPECT_LE(n, out.size());
    written.append(out.data(), n);
  }
  return written;
}

// The texts are std::string so that they can hold zero bytes; such cases pass an explicit length,
// because a plain literal would end at the first zero.
struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};
using ::bvk::test::PrintTo;

// A CR is dropped when an LF directly follows it. In CrCrLf the first CR is followed by another CR
// and stays, while the second goes, so the output itself still contains a CR LF.
const TextCase kUploads[] = {
    {"CrLfBecomesLf", "a\r\nb\r", "a\nb\r"},  // the file's final CR is sent
    {"LoneCrStays", "a\rb", "a\rb"},
    {"CrCrLf", "x\r\r\ny", "x\r\ny"},
    {"LfAlone", "\n\n", "\n\n"},
    {"OnlyCrLfs", "\r\n\r\n", "\n\n"},
    {"LfCr", "\n\r", "\n\r"},
    {"ZeroBytesPass", std::string("\0\r\n\0", 4), std::string("\0\n\0", 3)},
    {"Empty", "", ""},
};

// An LF gains a CR unless the byte before it was one. In CrThenLfLf the first LF is left alone and
// the second, which follows an LF, is expanded.
const TextCase kDownloads[] = {
    {"LfBecomesCrLf", "a\nb", "a\r\nb"},  {"CrLfStays", "a\r\nb", "a\r\nb"},
    {"CrThenLfLf", "\r\n\n", "\r\n\r\n"}, {"LoneCrStays", "a\rb\r", "a\rb\r"},
    {"LeadingLf", "\nx", "\r\nx"},        {"Empty", "", ""},
};

class UploadText : public ::testing::TestWithParam<TextCase> {};
class DownloadText : public ::testing::TestWithParam<TextCase> {};

TEST_P(UploadText, WholeAndSplitAtEveryPositionGiveTheSameBytes) {
  const std::string_view input = GetParam().input;
  EXPECT_EQ(Upload({input}), GetParam().expected);
  for (size_t i = 0; i <= input.size(); ++i) {
    // Starting at `i` includes an empty middle block, which must pass the carried state on
    // unchanged.
    for (size_t j = i; j <= input.size(); ++j) {
      EXPECT_EQ(Upload({input.substr(0, i), input.substr(i, j - i), input.substr(j)}),
                GetParam().expected)
          << "blocks end at " << i << " and " << j;
    }
  }
}

TEST_P(DownloadText, WholeAndSplitAtEveryPositionGiveTheSameBytes) {
  const std::string_view input = GetParam().input;
  EXPECT_EQ(Download({input}), GetParam().expected);
  for (size_t i = 0; i <= input.size(); ++i) {
    for (size_t j = i; j <= input.size(); ++j) {
      EXPECT_EQ(Download({input.substr(0, i), input.substr(i, j - i), input.substr(j)}),
                GetParam().expected)
          << "blocks end at " << i << " and " << j;
    }
  }
}

auto CaseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Table, UploadText, ::testing::ValuesIn(kUploads), CaseName);
INSTANTIATE_TEST_SUITE_P(Table, DownloadText, ::testing::ValuesIn(kDownloads), CaseName);

TEST(UploadTextCarry, CrAtTheEndOfABlockWaitsForTheNext) {
  bool carry = false;
  char out[8];
  // Two bytes come out and the CR is held, since whether it stays depends on the next byte.
  EXPECT_EQ(ConvertUploadText("ab\r", false, carry, out), 2u);
  EXPECT_TRUE(carry);
  // The LF settles it: the held CR is dropped and three bytes come out.
  EXPECT_EQ(ConvertUploadText("\ncd", true, carry, out), 3u);
  EXPECT_EQ(std::string(out, 3), "\ncd");
  EXPECT_FALSE(carry);
}

// Every byte an LF: the largest growth, exactly twice the input.
TEST(DownloadTextRoom, AllLineFeedsFillTheRoomExactly) {
  const std::string lines(1000, '\n');
  std::string out(DownloadTextRoom(lines.size()), '?');
  // Must start false: with true, the first LF would gain no CR and the result would be 1999 bytes
  // instead of 2000.
  bool previousWasCr = false;
  EXPECT_EQ(ConvertDownloadText(lines, previousWasCr, out.data()), out.size());
}

}  // namespace
}  // namespace bvk
