#include "ssh/version_exchange.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "tests/support/case_names.h"

namespace bvk {
namespace {

using Status = VersionExchange::Status;

struct IdentificationCase {
  const char* label;
  std::string received;
  Status status;
  int error;
  std::string serverLine;
  // Compared only when status is kAccepted; in the other cases the value is a placeholder.
  std::string packetBytes;
};
using ::bvk::test::PrintTo;

class IdentificationTest : public ::testing::TestWithParam<IdentificationCase> {};

TEST_P(IdentificationTest, WholeInputAtOnce) {
  const auto& c = GetParam();
  VersionExchange exchange;
  EXPECT_EQ(exchange.Feed(c.received), c.status);
  EXPECT_EQ(exchange.error(), c.error);
  EXPECT_EQ(exchange.serverIdentification(), c.serverLine);
  if (c.status == Status::kAccepted) {
    EXPECT_EQ(exchange.PacketBytes(), c.packetBytes);
  }
}

TEST_P(IdentificationTest, OneByteAtATime) {
  const auto& c = GetParam();
  VersionExchange exchange;
  Status status = Status::kNeedMore;
  // Only the last status counts, so an outcome reached early must survive further calls: after
  // acceptance Feed still drops extra line ends and collects packet bytes, and after a failure it
  // keeps returning kFailed.
  for (char byte : c.received) status = exchange.Feed(&byte, 1);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(exchange.error(), c.error);
  EXPECT_EQ(exchange.serverIdentification(), c.serverLine);
  if (c.status == Status::kAccepted) {
    EXPECT_EQ(exchange.PacketBytes(), c.packetBytes);
  }
}

// The length is explicit because the first byte is zero and would end a C string at once. The
// fifth byte equals '\n', so skipping extra line ends must stop at the first other byte.
const std::string kPacketStart("\x00\x00\x01\x0c\x0a\x14", 6);

// A well-formed line with an unsupported version gives kErrorVersionMismatch, a malformed one
// kErrorNotSshServer. In "BannerFirst" the text "SSH-" stands in the middle of a line, which does
// not make it an identification.
INSTANTIATE_TEST_SUITE_P(
    Lines, IdentificationTest,
    ::testing::Values(
        IdentificationCase{"CrLf", "SSH-2.0-OpenSSH_9.2\r\n", Status::kAccepted, 0,
                           "SSH-2.0-OpenSSH_9.2", ""},
        IdentificationCase{"LoneLineFeed", "SSH-2.0-x\n", Status::kAccepted, 0, "SSH-2.0-x", ""},
        IdentificationCase{"OneNinetyNine", "SSH-1.99-X\r\n", Status::kAccepted, 0, "SSH-1.99-X",
                           ""},
        IdentificationCase{"TwoFive", "SSH-2.5-X\r\n", Status::kAccepted, 0, "SSH-2.5-X", ""},
        IdentificationCase{"OneFive", "SSH-1.5-x\r\n", Status::kFailed, kErrorVersionMismatch, "",
                           ""},
        IdentificationCase{"ThreeZero", "SSH-3.0-x\r\n", Status::kFailed, kErrorVersionMismatch, "",
                           ""},
        IdentificationCase{"NoNumbers", "SSH-X\r\n", Status::kFailed, kErrorNotSshServer, "", ""},
        IdentificationCase{"NoMinor", "SSH-2-x\r\n", Status::kFailed, kErrorNotSshServer, "", ""},
        IdentificationCase{"BannerFirst",
                           "Welcome to the SSH-server\r\nsecond line\nSSH-2.0-srv\r\n",
                           Status::kAccepted, 0, "SSH-2.0-srv", ""},
        IdentificationCase{"PacketInSameRead", "SSH-2.0-srv\r\n" + kPacketStart, Status::kAccepted,
                           0, "SSH-2.0-srv", kPacketStart},
        IdentificationCase{"ExtraLineEnds", "SSH-2.0-srv\r\n\r\n\n" + kPacketStart,
                           Status::kAccepted, 0, "SSH-2.0-srv", kPacketStart},
        IdentificationCase{"LineWithoutEndYet", "banner\r\nSSH-2.0-sr", Status::kNeedMore, 0, "",
                           ""},
        IdentificationCase{"OverLongLine", std::string(VersionExchange::kMaxLineLength + 1, 'a'),
                           Status::kFailed, kErrorNotSshServer, "", ""},
        IdentificationCase{"OverLongIdentification",
                           "SSH-2.0-" + std::string(VersionExchange::kMaxLineLength, 'v') + "\r\n",
                           Status::kFailed, kErrorNotSshServer, "", ""},
        IdentificationCase{"TooManyBannerLines",
                           [] {
                             // Adds whole 13-byte lines until the total exceeds kMaxBannerBytes,
                             // so the valid identification behind them comes too late to be
                             // accepted.
                             std::string lines;
                             while (lines.size() <= VersionExchange::kMaxBannerBytes) {
                               lines += "banner line\r\n";
                             }
                             return lines + "SSH-2.0-late\r\n";
                           }(),
                           Status::kFailed, kErrorNotSshServer, "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(VersionExchangeTest, ClosedBeforeIdentifying) {
  VersionExchange silent;
  EXPECT_EQ(silent.ErrorOnClose(), 0);
  VersionExchange http;
  http.Feed("HTTP/1.0 400 Bad Request\r\n\r\n");
  EXPECT_EQ(http.ErrorOnClose(), kErrorNotSshServer);
}

TEST(VersionExchangeTest, HashPrefixHoldsBothLinesAsStrings) {
  VersionExchange exchange;
  ASSERT_EQ(exchange.Feed("SSH-2.0-srv\r\n"), Status::kAccepted);
  ByteBuffer prefix;
  exchange.WriteHashPrefix(prefix);
  // Each line is a four-byte length and the text without CR LF: 4 + 15 + 4 + 11 = 34 bytes. The
  // size is passed because the literal contains zero bytes.
  EXPECT_EQ(prefix.View(), std::string("\0\0\0\x0fSSH-2.0-Brenvik\0\0\0\x0bSSH-2.0-srv", 34));
  EXPECT_EQ(kClientIdentificationLine, "SSH-2.0-Brenvik\r\n");
}

TEST(VersionExchangeTest, FlagsComeFromTheServerLine) {
  VersionExchange exchange;
  ASSERT_EQ(exchange.Feed("SSH-2.0-2.1.0 SSH Secure Shell\r\n"), Status::kAccepted);
  EXPECT_EQ(exchange.compatibilityFlags(), 7u);
}

struct FlagsCase {
  const char* softwareVersion;
  uint32_t flags;
};
void PrintTo(const FlagsCase& c, std::ostream* out) { *out << '"' << c.softwareVersion << '"'; }

// "2_1_0_5": the software version, as a test name.
std::string VersionName(const ::testing::TestParamInfo<FlagsCase>& info) {
  std::string name = info.param.softwareVersion;
  // A parameterized test name must not be empty and may hold only letters, digits and underscores.
  if (name.empty()) return "Empty";
  for (char& c : name) {
    // The cast matters because isalnum is undefined for negative char values.
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class CompatibilityFlagsTest : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(CompatibilityFlagsTest, FromSoftwareVersion) {
  EXPECT_EQ(CompatibilityFlags(GetParam().softwareVersion), GetParam().flags)
      << GetParam().softwareVersion;
}

// "2.1.0" and "2.1.1" differ in the last number only, yet give 7 and 0, so matching on "2.1" would
// be too coarse. "SRT_1" against "srt_1" shows that case counts.
INSTANTIATE_TEST_SUITE_P(Versions, CompatibilityFlagsTest,
                         ::testing::Values(FlagsCase{"2.1.0.5", 7}, FlagsCase{"2.1.0", 7},
                                           FlagsCase{"2.0.13", 4}, FlagsCase{"2.2.0 x", 4},
                                           FlagsCase{"2.3.0", 4}, FlagsCase{"2.1 x", 4},
                                           FlagsCase{"2.1.1", 0}, FlagsCase{"3.2.9", 0},
                                           FlagsCase{"SRT_1", 8}, FlagsCase{"srt_1", 0},
                                           FlagsCase{"OpenSSH_9.2p1", 0}, FlagsCase{"", 0}),
                         VersionName);

TEST(SoftwareVersionTest, TextAfterTheSecondDash) {
  // Only the first two dashes separate fields; the one in "Debian-2" belongs to the version. With
  // a single dash, as in "SSH-2.0", the result is empty.
  EXPECT_EQ(SoftwareVersion("SSH-2.0-OpenSSH_9.2 Debian-2"), "OpenSSH_9.2 Debian-2");
  EXPECT_EQ(SoftwareVersion("SSH-1.99-2.0.13"), "2.0.13");
  EXPECT_EQ(SoftwareVersion("SSH-2.0"), "");
}

}  // namespace
}  // namespace bvk
