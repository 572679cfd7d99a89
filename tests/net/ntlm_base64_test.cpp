// The NTLM messages: the published MS-NLMP 4.2.2 values and the layout of the authenticate
// message in both string forms.
#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "net/ntlm.h"

namespace bvk {
namespace {

// Checks the Base64 coder and the NTLM functions built on it against fixed expected values. The
// Hex overloads turn hashes and responses into text that a failed comparison can show, while Le16
// and Le32 read the little-endian fields of a decoded message. Challenges go in through
// ChallengeMessage or directly as a filled NtlmChallenge, and authenticate messages come back as
// Base64 that the tests decode before looking at offsets. The server challenge is shared, because
// the expected responses hold for that value alone.
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes) {
  // The length comes from the array type, so a hash gives 32 digits and a response 48 without the
  // caller passing a size.
  return Hex(bytes.data(), N);
}
std::string Hex(std::string_view bytes) {
  return Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

uint32_t Le16(const std::string& m, size_t at) {
  // The casts matter where char is signed: 0x82 would otherwise widen to a negative number and set
  // the upper bits. Bytes 01 82 read as 0x8201. Nothing checks the range, so the caller must know
  // that at + 1 lies inside the message.
  return static_cast<uint8_t>(m[at]) | static_cast<uint8_t>(m[at + 1]) << 8;
}
uint32_t Le32(const std::string& m, size_t at) { return Le16(m, at) | Le16(m, at + 2) << 16; }

constexpr std::array<uint8_t, 8> kServerChallenge = {0x01, 0x23, 0x45, 0x67,
                                                     0x89, 0xab, 0xcd, 0xef};

// A challenge message: signature, type 2, an empty target name, flags, the challenge.
std::string ChallengeMessage(uint32_t flags) {
  // The explicit length keeps the zero that ends the signature; built from the bare literal, the
  // string would stop after seven characters.
  std::string m("NTLMSSP\0", 8);
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>(v >> (8 * i)));
  };
  put32(2);
  put32(0);
  // The empty name's offset points at the end of the message: 8 signature bytes, four 32-bit
  // fields, 8 challenge bytes and 16 zeros make 48.
  put32(48);
  put32(flags);
  m.append(reinterpret_cast<const char*>(kServerChallenge.data()), 8);
  m.append(16, '\0');
  return m;
}

TEST(Ntlm, NegotiateMessageIsTheFixedOne) {
  // NtlmNegotiate takes no arguments, so no domain, workstation or login can change this text.
  EXPECT_EQ(NtlmNegotiate(), "TlRMTVNTUAABAAAAA7IAAAAAAAAAAAAAAAAAAAAAAAA=");
}

TEST(Ntlm, HashesAndResponsesMatchThePublishedValues) {
  NtlmHash lm{}, nt{};
  ASSERT_TRUE(NtlmLmHash("Password", lm));
  ASSERT_TRUE(NtlmNtHash(u"Password", nt));
  EXPECT_EQ(Hex(lm), "e52cac67419a9a224a3b108f3fa6cb6d");
  EXPECT_EQ(Hex(nt), "a4f49c406510bdcab6824ee7c30fd852");
  NtlmResponse lmResponse{}, ntResponse{};
  // Each 16-byte hash and the 8-byte challenge give a 24-byte response. The layout test expects
  // the same two values inside a message, so a failure here explains one there.
  ASSERT_TRUE(NtlmResponseOf(lm, kServerChallenge, lmResponse));
  ASSERT_TRUE(NtlmResponseOf(nt, kServerChallenge, ntResponse));
  EXPECT_EQ(Hex(ntResponse), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  EXPECT_EQ(Hex(lmResponse), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
}

TEST(Ntlm, HashEdgesOfThePassword) {
  NtlmHash a{}, b{};
  // The NT hash is MD4 over UTF-16LE: beyond ASCII the characters, not their UTF-8 bytes.
  ASSERT_TRUE(NtlmNtHash(u"P\u00e4ssw\u00f6rd", a));
  EXPECT_EQ(Hex(a), "aed9375ba569c9f0216eea5c0c7bf463");
  ASSERT_TRUE(NtlmNtHash(u"\u20acuro", a));
  EXPECT_EQ(Hex(a), "65a07986d69e1cb33d52eacab1a9322a");
  ASSERT_TRUE(NtlmNtHash(u"", a));
  EXPECT_EQ(Hex(a), "31d6cfe0d16ae931b73c59d7e0c089c0");
  // The LM hash sees the first 14 characters, upper-cased; an empty password is 14 zeros.
  ASSERT_TRUE(NtlmLmHash("abcdefghijklmnXYZ", a));
  ASSERT_TRUE(NtlmLmHash("ABCDEFGHIJKLMN", b));
  // The inputs differ in case and in the three characters after the fourteenth, and neither may
  // show.
  EXPECT_EQ(Hex(a), Hex(b));
  ASSERT_TRUE(NtlmNtHash(u"abcdefghijklmnXYZ", a));
  ASSERT_TRUE(NtlmNtHash(u"abcdefghijklmn", b));
  // The NT hash takes the whole password: the same cut to 14 characters must change it.
  EXPECT_NE(Hex(a), Hex(b));
  ASSERT_TRUE(NtlmLmHash("", a));
  // Both halves are equal because each comes from seven zero bytes.
  EXPECT_EQ(Hex(a), "aad3b435b51404eeaad3b435b51404ee");
}

TEST(Ntlm, ReadsTheChallengeAndRejectsShortOrBrokenOnes) {
  NtlmChallenge challenge;
  ASSERT_TRUE(NtlmReadChallenge(Base64Encode(ChallengeMessage(0x00008201)), challenge));
  EXPECT_TRUE(challenge.unicode);
  EXPECT_EQ(challenge.serverChallenge, kServerChallenge);
  // Bit 0 of the flags selects Unicode: it is set in 0x8201 and clear in 0x0202. The same object
  // is read into again, so the true from the first message has to be overwritten.
  ASSERT_TRUE(NtlmReadChallenge(Base64Encode(ChallengeMessage(0x00000202)), challenge));
  EXPECT_FALSE(challenge.unicode);
  // The server challenge occupies bytes 24 to 31, so 31 bytes lack its last one.
  EXPECT_FALSE(NtlmReadChallenge(Base64Encode(ChallengeMessage(1).substr(0, 31)), challenge));
  EXPECT_FALSE(NtlmReadChallenge("not base64!", challenge));
  EXPECT_FALSE(NtlmReadChallenge("", challenge));
}

// The authenticate message laid out field by field, in both string forms.
TEST(Ntlm, AuthenticateMessageLayout) {
  struct Case {
    const char* name;
    bool unicode;
    std::string domain, user, workstation;
    uint32_t flags;
  };
  const Case cases[] = {
      {"unicode", true, std::string("D\0o\0m\0a\0i\0n\0", 12), std::string("U\0s\0e\0r\0", 8),
       std::string("c\0o\0m\0p\0", 8), 0x00008201},
      // ANSI strings as typed, but the workstation upper-cased.
      {"ansi", false, "Domain", "User", "COMP", 0x00000206},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NtlmChallenge challenge;
    challenge.serverChallenge = kServerChallenge;
    challenge.unicode = c.unicode;
    std::string message;
    // The arguments run domain, workstation, user, whereas the message stores domain, user,
    // workstation.
    ASSERT_TRUE(Base64Decode(NtlmAuthenticate(u"Domain", u"comp", u"User", u"Password", challenge),
                             message));
    size_t d = c.domain.size(), u = c.user.size(), w = c.workstation.size();
    // Must be an ASSERT, since the reads below index the message unchecked. The 64-byte header is
    // followed by the strings and two 24-byte responses: for the Unicode row 64 + 28 + 48 = 140,
    // for the ANSI row 64 + 14 + 48 = 126.
    ASSERT_EQ(message.size(), 64 + d + u + w + 48);
    EXPECT_EQ(message.substr(0, 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(Le32(message, 8), 3u);
    EXPECT_EQ(Le16(message, 12), 24u);
    EXPECT_EQ(Le16(message, 14), 24u);
    EXPECT_EQ(Le32(message, 16), 64 + d + u + w);
    EXPECT_EQ(Le16(message, 20), 24u);
    EXPECT_EQ(Le32(message, 24), 88 + d + u + w);
    EXPECT_EQ(Le16(message, 28), d);
    EXPECT_EQ(Le32(message, 32), 64u);
    EXPECT_EQ(Le16(message, 36), u);
    EXPECT_EQ(Le32(message, 40), 64 + d);
    EXPECT_EQ(Le16(message, 44), w);
    EXPECT_EQ(Le32(message, 48), 64 + d + u);
    // The last field is empty, and its offset, like that of the empty name in the challenge, is
    // the end of the message.
    EXPECT_EQ(Le16(message, 52), 0u);
    EXPECT_EQ(Le32(message, 56), 112 + d + u + w);
    EXPECT_EQ(Le32(message, 60), c.flags);
    EXPECT_EQ(message.substr(64, d), c.domain);
    EXPECT_EQ(message.substr(64 + d, u), c.user);
    EXPECT_EQ(message.substr(64 + d + u, w), c.workstation);
    // The LM response stands first and the NT response 24 bytes behind it.
    EXPECT_EQ(Hex(message.substr(64 + d + u + w, 24)),
              "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    EXPECT_EQ(Hex(message.substr(88 + d + u + w, 24)),
              "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  }
  // One-character strings in Unicode: the responses start at 70 and 94.
  NtlmChallenge challenge;
  challenge.unicode = true;
  std::string message;
  ASSERT_TRUE(Base64Decode(NtlmAuthenticate(u"d", u"w", u"u", u"p", challenge), message));
  // Three strings of one UTF-16 character add 6 bytes to the 64 of the header.
  EXPECT_EQ(Le32(message, 16), 70u);
  EXPECT_EQ(Le32(message, 24), 94u);
}

}  // namespace
}  // namespace bvk
