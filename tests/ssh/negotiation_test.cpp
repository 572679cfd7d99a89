/*
 * Tests for how the client and an SSH server agree on algorithms from the name lists in their
 * KEXINIT messages. Most negotiation tests describe a server as a set of ten lists, write them
 * into a payload, parse that payload back and hand the result to Negotiate, then compare the
 * chosen names or the failure text. The client's side comes from the encryption setting, the
 * policy and, where given, the host's exact lists; the offer tests check what these put on the
 * wire. Expected offers are spelled out in full, so adding or moving an algorithm means changing
 * the constants here too. Tests share constants and helpers but no mutable state.
 */
#include "ssh/negotiation.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "bvkSFTP.h"
#include "tests/support/case_names.h"

namespace bvk {
namespace {

// A name counts only as a whole entry between commas. The near misses extend the name at its end
// ("aes128-cbc-foo") or its start ("3des-cbc" for "des-cbc"). In "aes128-cbc-foo,aes128-cbc" the
// first textual hit is a false one, so the search has to go on past it. An empty name is never
// found, and the empty entry in "a,,b" does not stop the scan before "b".
TEST(NameListTest, WholeNamesOnly) {
  struct Case {
    const char* list;
    const char* name;
    bool found;
  } cases[] = {
      {"aes128-cbc", "aes128-cbc", true},
      {"3des-cbc,aes128-cbc", "aes128-cbc", true},
      {"aes128-cbc,3des-cbc", "aes128-cbc", true},
      {"aes128-cbc-foo", "aes128-cbc", false},
      {"xaes128-cbc", "aes128-cbc", false},
      {"aes128-cbc-foo,aes128-cbc", "aes128-cbc", true},
      {"des-cbc", "3des-cbc", false},
      {"3des-cbc", "des-cbc", false},
      {"", "none", false},
      {"none", "", false},
      {"a,,b", "b", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NameListContains(c.list, c.name), c.found) << c.list << " / " << c.name;
  }
}

// The server's KEXINIT payload (after the message number) with the given lists.
std::string ServerKexInit(const std::string (&lists)[KexInitLists::kCount]) {
  ByteBuffer payload;
  // The cookie is 16 bytes with no length in front of it, so it is appended raw, while the lists
  // go through PutString and carry their length.
  payload.Append(std::string(16, 'c'));
  for (const auto& list : lists) payload.PutString(list);
  // The boolean for a guessed first packet and the reserved 32-bit word end the message. Together
  // they are the 5 bytes that MissingListOrCookieFails cuts off.
  payload.PutByte(0);
  payload.PutUint32(0);
  return std::string(payload.View());
}

// A server with old and new names that the default policy can agree with in every slot. A test
// replaces just the slots it is about, so a failure points at those and not at the rest.
struct ServerLists {
  // The order is that of the wire and of KexInitLists::Index: key exchange, host key, then
  // ciphers, MACs, compression and languages, with client to server before server to client in
  // each pair.
  std::string lists[KexInitLists::kCount] = {"curve25519-sha256,diffie-hellman-group1-sha1",
                                             "ssh-rsa,ssh-dss",
                                             "aes128-cbc,3des-cbc",
                                             "aes128-cbc,3des-cbc",
                                             "hmac-sha1,hmac-md5",
                                             "hmac-sha1,hmac-md5",
                                             "none,zlib",
                                             "none,zlib",
                                             "",
                                             ""};
  // Returns the object itself so that calls chain on a temporary, as in
  // ServerLists().Set(...).Parsed(). The temporary lasts until the end of the full expression, and
  // Parsed returns by value, so nothing refers to it afterwards.
  ServerLists& Set(KexInitLists::Index index, std::string value) {
    lists[index] = std::move(value);
    return *this;
  }
  // Goes through the wire format instead of filling KexInitLists by hand, so Negotiate sees what
  // the parser really produces.
  KexInitLists Parsed() const {
    KexInitLists parsed;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(ParseKexInit(ServerKexInit(lists), parsed));
    return parsed;
  }
};

TEST(KexInitParseTest, ListsInWireOrder) {
  ServerLists server;
  KexInitLists parsed = server.Parsed();
  for (int i = 0; i < KexInitLists::kCount; ++i) EXPECT_EQ(parsed.lists[i], server.lists[i]);
}

TEST(KexInitParseTest, MissingListOrCookieFails) {
  std::string whole = ServerKexInit(ServerLists().lists);
  KexInitLists parsed;
  // Without the trailing boolean and reserved word it still parses; any shorter does not.
  EXPECT_TRUE(ParseKexInit(whole.substr(0, whole.size() - 5), parsed));
  // The full payload is 212 bytes. Cutting 6 leaves the last list's length one byte short, and
  // cutting 10 reaches into the length of the list before it. Cutting 15 takes two bytes from the
  // text "none,zlib", whose length then promises more than is left. Cutting half, 106, ends
  // exactly after the third list, so every field present is whole but seven lists are absent.
  for (size_t cut : {size_t{6}, size_t{10}, size_t{15}, whole.size() / 2}) {
    EXPECT_FALSE(ParseKexInit(whole.substr(0, whole.size() - cut), parsed)) << cut;
  }
  // One byte short of the cookie, so parsing has to fail before it reaches a list.
  EXPECT_FALSE(ParseKexInit(std::string(15, 'c'), parsed));
}

// One server list and the cipher expected under one encryption setting. The label becomes part of
// the test's name, so it must be unique within the table and hold only letters, digits and
// underscores.
struct CipherCase {
  const char* label;
  int encryption;
  const char* serverList;
  const char* chosen;  // empty: no choice
};
using ::bvk::test::PrintTo;

class CipherChoiceTest : public ::testing::TestWithParam<CipherCase> {};

TEST_P(CipherChoiceTest, ClientOrderAndPermission) {
  const auto& c = GetParam();
  // The result is compared as text, with "" standing for no cipher in common.
  EXPECT_EQ(ChooseCipher(c.serverList, c.encryption), c.chosen);
}

// "AnyTakesClientOrder" separates the two orders: the server puts aes256-cbc first, but 3des-cbc
// stands earlier in the client's list and wins. "DesAlias" shows that a match on the alias is
// reported as "des-cbc", not under the name the server used. The value 9 chooses nothing even
// though the server's two ciphers are both known.
INSTANTIATE_TEST_SUITE_P(
    Choices, CipherChoiceTest,
    ::testing::Values(CipherCase{"AnyTakesClientOrder", encAny, "aes256-cbc,3des-cbc", "3des-cbc"},
                      CipherCase{"AesFamily", encAES, "aes256-cbc,3des-cbc", "aes256-cbc"},
                      CipherCase{"BlowfishMissing", encBLOWFISH, "aes256-cbc,3des-cbc", ""},
                      CipherCase{"OnlyNone", encAny, "none", ""},
                      CipherCase{"OutsideEnumeration", 9, "aes128-cbc,3des-cbc", ""},
                      CipherCase{"PrefixIsNotAName", encAES128, "aes128-cbc-foo", ""},
                      CipherCase{"Aes128ByRijndaelName", encAES128, "rijndael128-cbc",
                                 "rijndael128-cbc"},
                      CipherCase{"Aes256Lysator", encAES256, "rijndael-cbc@lysator.liu.se",
                                 "rijndael-cbc@lysator.liu.se"},
                      CipherCase{"DesAlias", encDES, "user@example.com", "des-cbc"},
                      CipherCase{"DesNotThreeDes", encDES, "3des-cbc", ""},
                      CipherCase{"Cast", encCAST128, "aes128-cbc,cast128-cbc", "cast128-cbc"},
                      CipherCase{"CastUnderAny", encAny, "cast128-cbc", "cast128-cbc"},
                      CipherCase{"ThreeDesOnly", enc3DES, "aes192-cbc,3des-cbc", "3des-cbc"}),
    [](const auto& info) { return std::string(info.param.label); });

// The encryption setting and the exact text of the list offered for it; order matters as much as
// content, since the client's order decides the choice.
struct OfferCase {
  const char* label;
  int encryption;
  const char* offered;
};

class OfferedCiphersTest : public ::testing::TestWithParam<OfferCase> {};

TEST_P(OfferedCiphersTest, ListPerEncryption) {
  EXPECT_EQ(OfferedCiphers(GetParam().encryption), GetParam().offered);
}

// The long-standing names first, in their order, and the modern modes of the family after them.
constexpr const char* kAllCiphers =
    "aes192-cbc,3des-cbc,blowfish-cbc,aes128-cbc,aes256-cbc,rijndael128-cbc,rijndael192-cbc,"
    "rijndael256-cbc,rijndael-cbc@lysator.liu.se,des-cbc,user@example.com,cast128-cbc,"
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes128-ctr,"
    "aes192-ctr,aes256-ctr";

// Each family's list is kAllCiphers with the other families left out, its order kept;
// chacha20-poly1305 belongs to no AES setting and so appears only in the full list. Values outside
// the enumeration, 9 and -1, offer everything, although ChooseCipher picks nothing for 9. A
// negotiation with such a value therefore ends at the cipher.
INSTANTIATE_TEST_SUITE_P(
    Encryption, OfferedCiphersTest,
    ::testing::Values(OfferCase{"Any", encAny, kAllCiphers},
                      OfferCase{"OutsideEnumeration", 9, kAllCiphers},
                      OfferCase{"Negative", -1, kAllCiphers},
                      OfferCase{"Des", encDES, "des-cbc,user@example.com"},
                      OfferCase{"ThreeDes", enc3DES, "3des-cbc"},
                      OfferCase{"AesFamily", encAES,
                                "aes192-cbc,aes128-cbc,aes256-cbc,rijndael128-cbc,rijndael192-cbc,"
                                "rijndael256-cbc,rijndael-cbc@lysator.liu.se,"
                                "aes128-gcm@openssh.com,aes256-gcm@openssh.com,aes128-ctr,"
                                "aes192-ctr,aes256-ctr"},
                      OfferCase{"Blowfish", encBLOWFISH, "blowfish-cbc"},
                      OfferCase{"Aes128", encAES128,
                                "aes128-cbc,rijndael128-cbc,aes128-gcm@openssh.com,aes128-ctr"},
                      OfferCase{"Aes192", encAES192, "aes192-cbc,rijndael192-cbc,aes192-ctr"},
                      OfferCase{"Aes256", encAES256,
                                "aes256-cbc,rijndael256-cbc,rijndael-cbc@lysator.liu.se,"
                                "aes256-gcm@openssh.com,aes256-ctr"},
                      OfferCase{"Cast128", encCAST128, "cast128-cbc"}),
    [](const auto& info) { return std::string(info.param.label); });

// Whatever the client offers, a server that follows RFC 4253 §7.1 (first client name it also
// knows) arrives at the client's own choice.
TEST(OfferedCiphersTest, ServerFollowingTheOfferChoosesTheSame) {
  // Walks the settings by number, so it relies on the enumerators running without gaps from encAny
  // to encCAST128. One added after encCAST128 would need the bound moved to be covered.
  for (int encryption = encAny; encryption <= encCAST128; ++encryption) {
    std::string offered = OfferedCiphers(encryption);
    for (const char* serverList : {"cast128-cbc", "aes256-cbc,blowfish-cbc", "des-cbc",
                                   "user@example.com", "3des-cbc,rijndael192-cbc"}) {
      std::string_view chosen = ChooseCipher(serverList, encryption);
      std::string serverChoice;
      size_t start = 0;
      // Less than or equal, so the piece after the last comma is handled as well. For that piece
      // end is offered.size(), and start then becomes one more than the size, which ends the loop.
      while (start <= offered.size()) {
        size_t end = offered.find(',', start);
        if (end == std::string::npos) end = offered.size();
        std::string name = offered.substr(start, end - start);
        if (NameListContains(serverList, name)) {
          // ChooseCipher reports the alias as "des-cbc", so the simulated server's pick has to be
          // brought to the same name before the two are compared.
          serverChoice = name == "user@example.com" ? "des-cbc" : name;
          break;
        }
        start = end + 1;
      }
      // With no common name serverChoice is still empty, which equals ChooseCipher's answer for no
      // choice. For encAny and "3des-cbc,rijndael192-cbc" both sides arrive at 3des-cbc, the
      // second name offered.
      EXPECT_EQ(chosen, serverChoice) << encryption << " " << serverList;
    }
  }
}

// The two directions are negotiated separately, "Out" from the client-to-server lists and "In"
// from the server-to-client ones. Giving them different lists here would expose a swap.
TEST(NegotiateTest, ChoosesEveryDirection) {
  int compression = 6;
  NegotiatedAlgorithms chosen;
  ASSERT_TRUE(Negotiate(ServerLists()
                            .Set(KexInitLists::kHostKey, "ssh-dss,ssh-rsa")
                            .Set(KexInitLists::kCipherServerToClient, "aes256-cbc")
                            .Set(KexInitLists::kMacServerToClient, "hmac-md5,hmac-sha1")
                            .Set(KexInitLists::kMacClientToServer, "hmac-md5")
                            .Parsed(),
                        encAny, compression, chosen));
  // The server puts ssh-dss first; the client's order decides.
  EXPECT_EQ(chosen.hostKey, "ssh-rsa");
  EXPECT_EQ(chosen.cipherOut, "3des-cbc");
  EXPECT_EQ(chosen.cipherIn, "aes256-cbc");
  EXPECT_EQ(chosen.macOut, "hmac-md5");
  // hmac-md5 leads the server's list, yet hmac-sha1 comes earlier in the client's. In the other
  // direction the server lists hmac-md5 alone, so that is taken.
  EXPECT_EQ(chosen.macIn, "hmac-sha1");
  EXPECT_TRUE(chosen.compressOut);
  EXPECT_TRUE(chosen.compressIn);
  // Negotiate takes the compression level by reference and may clear it. Here zlib is listed both
  // ways, so the level asked for is kept.
  EXPECT_EQ(compression, 6);
}

TEST(NegotiateTest, FailuresEndWithNothingInCommon) {
  using L = KexInitLists;
  // Each case spoils one slot of a server that otherwise agrees, so the failure text must name
  // that slot. "OutsideEnumeration" is the exception: its key exchange is fine, and the value 9
  // makes the cipher slot fail with the server's default list quoted. "OnlyMarkers" shows that the
  // extension markers are not taken for key exchange methods.
  struct Case {
    const char* label;
    L::Index index;
    const char* list;
    int encryption;
    const char* failure;  // the description names the slot and quotes the server's list
  } cases[] = {
      {"NoKnownKex", L::kKex, "sntrup4591761x25519-sha512@tinyssh.org", encAny,
       "no common key exchange; server offers sntrup4591761x25519-sha512@tinyssh.org"},
      {"Group1WithSuffix", L::kKex, "diffie-hellman-group1-sha1-x", encAny,
       "no common key exchange; server offers diffie-hellman-group1-sha1-x"},
      {"OnlyMarkers", L::kKex, "ext-info-s,kex-strict-s-v00@openssh.com", encAny,
       "no common key exchange; server offers ext-info-s,kex-strict-s-v00@openssh.com"},
      {"NoCipherOut", L::kCipherClientToServer, "none", encAny,
       "no common cipher; server offers none"},
      {"NoCipherIn", L::kCipherServerToClient, "twofish256-ctr", encAny,
       "no common cipher; server offers twofish256-ctr"},
      {"NotPermitted", L::kCipherServerToClient, "3des-cbc,chacha20-poly1305@openssh.com", encAES,
       "no common cipher; server offers 3des-cbc,chacha20-poly1305@openssh.com"},
      {"OutsideEnumeration", L::kKex, "diffie-hellman-group1-sha1", 9,
       "no common cipher; server offers aes128-cbc,3des-cbc"},
      {"NoMacOut", L::kMacClientToServer, "umac-128@openssh.com", encAny,
       "no common MAC; server offers umac-128@openssh.com"},
      {"NoMacIn", L::kMacServerToClient, "umac-64@openssh.com", encAny,
       "no common MAC; server offers umac-64@openssh.com"},
  };
  for (const auto& c : cases) {
    // No compression is asked for, so it plays no part in these outcomes.
    int compression = 0;
    NegotiatedAlgorithms chosen;
    EXPECT_FALSE(
        Negotiate(ServerLists().Set(c.index, c.list).Parsed(), c.encryption, compression, chosen))
        << c.label;
    EXPECT_EQ(chosen.failure, c.failure) << c.label;
  }
}

TEST(NegotiateTest, HostKeyAndMacFallbacks) {
  int compression = 0;
  NegotiatedAlgorithms chosen;
  // Under the default policy a missing common host key does not make Negotiate return false. A
  // caller must not take true to mean that hostKey is set or that failure is empty.
  ASSERT_TRUE(Negotiate(ServerLists()
                            .Set(KexInitLists::kHostKey, "x509v3-sign-rsa")
                            .Set(KexInitLists::kMacClientToServer, "none")
                            .Parsed(),
                        encAny, compression, chosen));
  EXPECT_EQ(chosen.hostKey, "");
  // The exchange goes on and fails at the reply; the reason is ready for it.
  EXPECT_EQ(chosen.failure, "no common host key; server offers x509v3-sign-rsa");
  // "none" is one of the client's own MAC names, so a server that lists nothing else still gets an
  // agreement.
  EXPECT_EQ(chosen.macOut, "none");
  // Reuses chosen from the call before, so the host key must be written anew; ssh-dss is the
  // client's second choice and is taken when ssh-rsa is not listed.
  ASSERT_TRUE(Negotiate(ServerLists().Set(KexInitLists::kHostKey, "ssh-dss").Parsed(), encAny,
                        compression, chosen));
  EXPECT_EQ(chosen.hostKey, "ssh-dss");
}

TEST(NegotiateTest, CompressionNeedsZlibBothWays) {
  struct Case {
    int compression;
    const char* clientToServer;
    const char* serverToClient;
    int compressionAfter;
    bool compressed;
  } cases[] = {
      {6, "zlib", "none,zlib", 6, true},
      {6, "none", "none", 0, false},
      {6, "zlib", "none", 0, false},
      {6, "none", "zlib", 0, false},
      {6, "zlib@openssh.com,none", "zlib@openssh.com,none", 6, true},
      {6, "zlib@openssh.com,zlib", "zlib@openssh.com", 6, true},
      {6, "zlib@openssh.com", "none", 0, false},
      {0, "zlib", "zlib", 0, false},
  };
  for (const auto& c : cases) {
    // A copy, because Negotiate writes to it and the row's own value is the input.
    int compression = c.compression;
    NegotiatedAlgorithms chosen;
    ASSERT_TRUE(Negotiate(ServerLists()
                              .Set(KexInitLists::kCompressionClientToServer, c.clientToServer)
                              .Set(KexInitLists::kCompressionServerToClient, c.serverToClient)
                              .Parsed(),
                          encAny, compression, chosen));
    EXPECT_EQ(compression, c.compressionAfter) << c.clientToServer << " " << c.serverToClient;
    EXPECT_EQ(chosen.compressOut, c.compressed);
    EXPECT_EQ(chosen.compressIn, c.compressed);
  }
}

// The client's lists under the default policy: the long-standing names first, as they always
// stood, then the modern ones.
constexpr const char* kAllKex =
    "diffie-hellman-group1-sha1,mlkem768x25519-sha256,sntrup761x25519-sha512,"
    "sntrup761x25519-sha512@openssh.com,curve25519-sha256,curve25519-sha256@libssh.org,"
    "mlkem768nistp256-sha256,mlkem1024nistp384-sha384,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-"
    "sha2-nistp521,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group16-sha512,"
    "diffie-hellman-group18-sha512,diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,"
    "ext-info-c,kex-strict-c-v00@openssh.com";
// The modern-first policy offers these same eight names in another order. UnknownNamesAreFound
// also holds KnownNames to this text, so a new host key type has to be added here as well.
constexpr const char* kAllHostKeys =
    "ssh-rsa,ssh-dss,ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,"
    "rsa-sha2-512,rsa-sha2-256";
constexpr const char* kAllMacs =
    "hmac-sha1,hmac-md5,none,hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,"
    "hmac-sha2-256,hmac-sha2-512,hmac-sha1-etm@openssh.com";

// Builds the client's payload and parses it back, so builder and parser are checked against each
// other. Policy and markers are left at their defaults, which is why the key exchange list is
// kAllKex with both markers at its end.
TEST(ClientKexInitTest, FieldsPerSettings) {
  struct Case {
    // Empty offers every type; a name narrows the offer to that one.
    const char* hostKey;
    int encryption;
    int compression;
    const char* hostKeys;
    const char* ciphers;
    // The text of one direction's list, expected in both. "none,none" is thus one list that holds
    // the name twice, not a pair of directions.
    const char* compressions;
  } cases[] = {
      {"", encAny, 0, kAllHostKeys, kAllCiphers, "none,none"},
      {"ssh-rsa", enc3DES, 6, "ssh-rsa", "3des-cbc", "zlib,zlib@openssh.com,none"},
      {"ssh-dss", encAES128, 0, "ssh-dss",
       "aes128-cbc,rijndael128-cbc,aes128-gcm@openssh.com,aes128-ctr", "none,none"},
  };
  // Sixteen different bytes, so a shifted or reordered copy would not compare equal.
  const uint8_t cookie[kKexInitCookieLength] = {1, 2,  3,  4,  5,  6,  7,  8,
                                                9, 10, 11, 12, 13, 14, 15, 16};
  for (const auto& c : cases) {
    ByteBuffer payload;
    // The builder does not write the message number: the cookie is expected at offset 0, which is
    // also where ParseKexInit begins.
    BuildClientKexInit(payload, cookie, c.hostKey, c.encryption, c.compression);
    std::string bytes(payload.View());
    EXPECT_EQ(bytes.substr(0, 16), std::string(reinterpret_cast<const char*>(cookie), 16));
    KexInitLists parsed;
    ASSERT_TRUE(ParseKexInit(bytes, parsed));
    EXPECT_EQ(parsed.lists[KexInitLists::kKex], kAllKex);
    EXPECT_EQ(parsed.lists[KexInitLists::kHostKey], c.hostKeys);
    EXPECT_EQ(parsed.lists[KexInitLists::kCipherClientToServer], c.ciphers);
    EXPECT_EQ(parsed.lists[KexInitLists::kCipherServerToClient], c.ciphers);
    EXPECT_EQ(parsed.lists[KexInitLists::kMacClientToServer], kAllMacs);
    EXPECT_EQ(parsed.lists[KexInitLists::kMacServerToClient], kAllMacs);
    EXPECT_EQ(parsed.lists[KexInitLists::kCompressionClientToServer], c.compressions);
    EXPECT_EQ(parsed.lists[KexInitLists::kCompressionServerToClient], c.compressions);
    EXPECT_EQ(parsed.lists[KexInitLists::kLanguageClientToServer], "");
    EXPECT_EQ(parsed.lists[KexInitLists::kLanguageServerToClient], "");
    // The trailing boolean and reserved word are all zero. The count is given explicitly because a
    // literal of zero bytes would read as an empty string.
    EXPECT_EQ(bytes.substr(bytes.size() - 5), std::string(5, '\0'));
  }
}

}  // namespace
}  // namespace bvk

namespace bvk {
namespace {

// A server may fill its KEXINIT up to the largest packet: lists of a quarter megabyte, the one
// name in common at their very end, are read and matched in full, and the negotiation still
// takes the client's order.
TEST(NegotiateTest, ListsNearThePacketLimitAreMatchedInFull) {
  // Makes names from a stem and a counter until the list reaches the wanted size. It ends in a
  // comma, so a real name can be appended as the last entry.
  auto filler = [](const char* stem, size_t bytes) {
    std::string list;
    for (int i = 0; list.size() < bytes; ++i) list += std::string(stem) + std::to_string(i) + ",";
    return list;
  };
  ServerLists server;
  // The stems are near misses on purpose. Entries such as "aes128-cbc-v0" and "hmac-sha10" begin
  // with a name the client knows, so matching by prefix would pick hmac-sha1 where only hmac-md5
  // is really listed.
  server.Set(KexInitLists::kKex, filler("kex", 60000) + "diffie-hellman-group1-sha1")
      .Set(KexInitLists::kCipherClientToServer, filler("aes128-cbc-v", 60000) + "aes128-cbc")
      .Set(KexInitLists::kCipherServerToClient, filler("3des-cbcx", 60000) + "3des-cbc,aes128-cbc")
      .Set(KexInitLists::kMacClientToServer, filler("hmac-sha1", 60000) + "hmac-md5");
  std::string payload = ServerKexInit(server.lists);
  // Four lists of at least 60000 bytes give more than 240000. The two bounds make sure the payload
  // is large enough to test anything and still below the packet limit.
  ASSERT_GT(payload.size(), 240000u);
  ASSERT_LT(payload.size(), 262144u - 32);
  KexInitLists parsed;
  ASSERT_TRUE(ParseKexInit(payload, parsed));
  int compression = 0;
  NegotiatedAlgorithms chosen;
  ASSERT_TRUE(Negotiate(parsed, encAny, compression, chosen));
  EXPECT_EQ(chosen.cipherOut, "aes128-cbc");
  EXPECT_EQ(chosen.cipherIn, "3des-cbc");
  EXPECT_EQ(chosen.macOut, "hmac-md5");
  // Without the name at the end, nothing in the filler matches.
  server.Set(KexInitLists::kCipherClientToServer, filler("aes128-cbc-v", 60000) + "x");
  // All other slots still agree, so the false result below can come only from the client-to-server
  // cipher list, whose last entry is now "x".
  ASSERT_TRUE(ParseKexInit(ServerKexInit(server.lists), parsed));
  EXPECT_FALSE(Negotiate(parsed, encAny, compression, chosen));
}

// AlgorithmPolicy: one server offering old and new names in every slot, and what each policy
// chooses from it; and what each policy offers.
TEST(PolicyTest, ChoicesFromAServerWithOldAndNewNames) {
  ServerLists both;
  both.Set(KexInitLists::kKex,
           "curve25519-sha256,diffie-hellman-group14-sha1,diffie-hellman-group1-sha1,"
           "kex-strict-s-v00@openssh.com")
      .Set(KexInitLists::kHostKey, "ssh-ed25519,rsa-sha2-512,ssh-rsa,ssh-dss")
      .Set(KexInitLists::kCipherClientToServer, "chacha20-poly1305@openssh.com,aes128-ctr,3des-cbc")
      .Set(KexInitLists::kCipherServerToClient, "aes256-ctr,aes128-cbc")
      .Set(KexInitLists::kMacClientToServer, "hmac-sha2-256,hmac-sha1")
      .Set(KexInitLists::kMacServerToClient, "hmac-sha1-etm@openssh.com,hmac-md5");
  // The names expected under each policy. An empty macIn also marks the row where the negotiation
  // must fail. "<implicit>" stands where the cipher is chacha20-poly1305, which authenticates its
  // own packets and needs no MAC; aes256-ctr in the other direction does need one.
  struct Case {
    const char* label;
    int policy;
    const char* kex;
    const char* hostKey;
    const char* cipherOut;
    const char* cipherIn;
    const char* macOut;
    const char* macIn;
  } cases[] = {
      {"Default", kPolicyDefault, "diffie-hellman-group1-sha1", "ssh-rsa", "3des-cbc", "aes128-cbc",
       "hmac-sha1", "hmac-md5"},
      {"ModernFirst", kPolicyModernFirst, "curve25519-sha256", "ssh-ed25519",
       "chacha20-poly1305@openssh.com", "aes256-ctr", "<implicit>", "hmac-sha1-etm@openssh.com"},
      {"ModernOnly", kPolicyModernOnly, "curve25519-sha256", "ssh-ed25519",
       "chacha20-poly1305@openssh.com", "aes256-ctr", "<implicit>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int compression = 0;
    NegotiatedAlgorithms chosen;
    bool agreed = Negotiate(both.Parsed(), encAny, compression, chosen, c.policy);
    // Nothing with SHA-1 or MD5 is left for the server-to-client MAC under ModernOnly.
    EXPECT_EQ(agreed, *c.macIn != '\0');
    // These are checked for the failing row too: the MAC for server to client is the slot that
    // fails, and the names chosen before it stay in place.
    EXPECT_EQ(chosen.kex, c.kex);
    EXPECT_EQ(chosen.hostKey, c.hostKey);
    EXPECT_EQ(chosen.cipherOut, c.cipherOut);
    EXPECT_EQ(chosen.cipherIn, c.cipherIn);
    EXPECT_EQ(chosen.macOut, c.macOut);
    EXPECT_EQ(chosen.macIn, c.macIn);
    EXPECT_TRUE(chosen.serverStrictKex);
    if (!agreed) {
      EXPECT_EQ(chosen.failure, "no common MAC; server offers hmac-sha1-etm@openssh.com,hmac-md5");
    }
  }
}

// Modern-first holds the same names as the default policy with the modern ones moved to the front.
// Modern-only drops the old ones altogether: the SHA-1 key exchanges, ssh-rsa and ssh-dss, the CBC
// ciphers, and the MACs with SHA-1, MD5 or none.
TEST(PolicyTest, OfferedListsPerPolicy) {
  // The post-quantum hybrids lead; the NIST-curve ones follow the X25519 methods.
  EXPECT_EQ(OfferedKex(kPolicyModernFirst),
            "mlkem768x25519-sha256,sntrup761x25519-sha512,sntrup761x25519-sha512@openssh.com,"
            "curve25519-sha256,curve25519-sha256@libssh.org,mlkem768nistp256-sha256,"
            "mlkem1024nistp384-sha384,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
            "ecdh-sha2-nistp521,diffie-hellman-group-exchange-sha256,"
            "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,"
            "diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,"
            "diffie-hellman-group1-sha1,ext-info-c,kex-strict-c-v00@openssh.com");
  EXPECT_EQ(OfferedKex(kPolicyModernOnly, false),
            "mlkem768x25519-sha256,sntrup761x25519-sha512,sntrup761x25519-sha512@openssh.com,"
            "curve25519-sha256,curve25519-sha256@libssh.org,mlkem768nistp256-sha256,"
            "mlkem1024nistp384-sha384,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
            "ecdh-sha2-nistp521,diffie-hellman-group-exchange-sha256,"
            "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,"
            "diffie-hellman-group14-sha256");
  EXPECT_EQ(OfferedHostKeys(kPolicyModernFirst),
            "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,"
            "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-dss");
  EXPECT_EQ(OfferedHostKeys(kPolicyModernOnly),
            "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,"
            "rsa-sha2-512,rsa-sha2-256");
  EXPECT_EQ(OfferedMacs(kPolicyModernFirst),
            "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,"
            "hmac-sha2-512,hmac-sha1-etm@openssh.com,hmac-sha1,hmac-md5,none");
  EXPECT_EQ(OfferedMacs(kPolicyModernOnly),
            "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,"
            "hmac-sha2-512");
  EXPECT_EQ(OfferedCiphers(encAny, kPolicyModernOnly),
            "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
            "aes128-ctr,aes192-ctr,aes256-ctr");
  // The policy reorders within what the setting permits: the GCM and CTR forms of AES-256 move
  // ahead of the CBC names, and no other cipher comes in.
  EXPECT_EQ(OfferedCiphers(encAES256, kPolicyModernFirst),
            "aes256-gcm@openssh.com,aes256-ctr,aes256-cbc,rijndael256-cbc,"
            "rijndael-cbc@lysator.liu.se");
  // Families without modern modes offer nothing under ModernOnly, and choose nothing.
  EXPECT_EQ(OfferedCiphers(enc3DES, kPolicyModernOnly), "");
  // The server lists a cipher for each restriction, but none that passes both: the setting
  // excludes aes128-ctr and the policy excludes 3des-cbc.
  EXPECT_EQ(ChooseCipher("3des-cbc,aes128-ctr", enc3DES, kPolicyModernOnly), "");
  EXPECT_EQ(ChooseKex("diffie-hellman-group1-sha1,diffie-hellman-group14-sha1", kPolicyModernOnly),
            "");
}

// A server whose compression lists name zlib@openssh.com gets the delayed form, per direction.
TEST(NegotiateTest, DelayedZlibIsNamedPerDirection) {
  int compression = 6;
  NegotiatedAlgorithms chosen;
  ASSERT_TRUE(Negotiate(ServerLists()
                            .Set(KexInitLists::kCompressionClientToServer, "none,zlib@openssh.com")
                            .Set(KexInitLists::kCompressionServerToClient, "zlib,zlib@openssh.com")
                            .Parsed(),
                        encAny, compression, chosen));
  EXPECT_EQ(chosen.compressionOut, "zlib@openssh.com");
  // Both forms are listed here, and plain zlib comes first in the client's list.
  EXPECT_EQ(chosen.compressionIn, "zlib");
  EXPECT_EQ(compression, 6);
}

}  // namespace
}  // namespace bvk

namespace bvk {
namespace {

// The host's own lists (CipherList, MacList, KexList, HostKeyList): each is offered exactly, in
// its order and in place of what Encryption and AlgorithmPolicy would offer, and its first name
// the server lists is chosen, whatever order the server has. Encryption and the policy here are
// chosen so that they alone would offer or choose something else.
TEST(ExactListsTest, EachListIsOfferedExactlyAndItsOrderChooses) {
  using L = KexInitLists;
  struct Case {
    const char* label;
    // Fields not named stay empty, which leaves their slots to the settings. Two rows name a
    // second list just to get past another slot: the default server has only CBC ciphers and the
    // MACs hmac-sha1 and hmac-md5, none of which modern-only would accept.
    // "CipherBeyondModernOnly" therefore names a MAC too, and "MacBeyondModernOnly" a cipher.
    ExactLists exact;
    int encryption;
    int policy;
    L::Index slot;           // the list under test (client to server for ciphers and MACs)
    const char* offered;     // what that list carries on the first exchange
    const char* serverList;  // the server's list of the slot (both directions)
    const char* chosen;      // the name negotiated there
  } cases[] = {
      {"Cipher",
       {.ciphers = "aes128-ctr,aes256-cbc"},
       enc3DES,
       kPolicyDefault,
       L::kCipherClientToServer,
       "aes128-ctr,aes256-cbc",
       "aes256-cbc,aes128-gcm@openssh.com,aes128-ctr,3des-cbc",
       "aes128-ctr"},
      {"CipherBeyondModernOnly",
       {.ciphers = "3des-cbc", .macs = "hmac-sha1"},
       encAny,
       kPolicyModernOnly,
       L::kCipherClientToServer,
       "3des-cbc",
       "aes128-ctr,3des-cbc",
       "3des-cbc"},
      {"Mac",
       {.macs = "hmac-sha2-512,hmac-sha1"},
       encAny,
       kPolicyDefault,
       L::kMacClientToServer,
       "hmac-sha2-512,hmac-sha1",
       "hmac-sha1,hmac-sha2-256,hmac-sha2-512",
       "hmac-sha2-512"},
      {"MacBeyondModernOnly",
       {.ciphers = "3des-cbc", .macs = "hmac-md5"},
       encAny,
       kPolicyModernOnly,
       L::kMacClientToServer,
       "hmac-md5",
       "hmac-sha2-256,hmac-md5",
       "hmac-md5"},
      {"Kex",
       {.kex = "ecdh-sha2-nistp256,curve25519-sha256"},
       encAny,
       kPolicyModernFirst,
       L::kKex,
       "ecdh-sha2-nistp256,curve25519-sha256,ext-info-c,kex-strict-c-v00@openssh.com",
       "curve25519-sha256,ecdh-sha2-nistp256,kex-strict-s-v00@openssh.com",
       "ecdh-sha2-nistp256"},
      {"HostKey",
       {.hostKey = "rsa-sha2-256"},
       encAny,
       kPolicyDefault,
       L::kHostKey,
       "rsa-sha2-256",
       "ssh-rsa,rsa-sha2-512,rsa-sha2-256",
       "rsa-sha2-256"},
  };
  const uint8_t cookie[kKexInitCookieLength] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Ciphers and MACs have a list per direction, key exchange and host key just one. For the
    // pairs, slot + 1 is the server-to-client list, which holds because the enumeration keeps the
    // two next to each other.
    const bool directions = c.slot != L::kKex && c.slot != L::kHostKey;
    ServerLists server;
    // A host key every policy takes, so that only the slot under test decides.
    if (c.slot != L::kHostKey) server.Set(L::kHostKey, "ssh-rsa,ssh-dss,ssh-ed25519");
    server.Set(c.slot, c.serverList);
    if (directions) server.Set(L::Index(c.slot + 1), c.serverList);
    int compression = 0;
    NegotiatedAlgorithms chosen;
    ASSERT_TRUE(Negotiate(server.Parsed(), c.encryption, compression, chosen, c.policy, c.exact))
        << chosen.failure;
    // Indexed by KexInitLists::Index, so the order here must stay that of the first six lists on
    // the wire.
    const std::string byName[] = {chosen.kex,      chosen.hostKey, chosen.cipherOut,
                                  chosen.cipherIn, chosen.macOut,  chosen.macIn};
    EXPECT_EQ(byName[c.slot], c.chosen);
    if (directions) {
      EXPECT_EQ(byName[c.slot + 1], c.chosen);
    }

    // The first KEXINIT, as if no host key had been agreed yet, and a later one (no markers).
    for (bool markers : {true, false}) {
      ByteBuffer payload;
      // The host key argument is empty, so it does not narrow that list; the exact lists are
      // passed along with the settings they override.
      BuildClientKexInit(payload, cookie, "", c.encryption, 0, c.policy, markers, c.exact);
      KexInitLists parsed;
      ASSERT_TRUE(ParseKexInit(payload.View(), parsed));
      std::string offered = c.offered;
      // The markers are added behind the host's own key exchange list as well, but only on the
      // first exchange. For the later one the expected text is cut before ",ext-info-c", leaving
      // "ecdh-sha2-nistp256,curve25519-sha256".
      if (!markers && c.slot == L::kKex) offered = offered.substr(0, offered.find(",ext-info-c"));
      EXPECT_EQ(parsed.lists[c.slot], offered) << "markers " << markers;
      if (directions) {
        EXPECT_EQ(parsed.lists[c.slot + 1], parsed.lists[c.slot]) << "both directions";
      }
      // The slots the host left alone carry what the settings alone would offer.
      if (c.exact.kex.empty()) {
        // Naming one list must not disturb the others, so a slot left empty is compared with what
        // its Offered function gives for the same settings.
        EXPECT_EQ(parsed.lists[L::kKex], OfferedKex(c.policy, markers));
      }
      if (c.exact.macs.empty()) {
        EXPECT_EQ(parsed.lists[L::kMacClientToServer], OfferedMacs(c.policy));
      }
      if (c.exact.ciphers.empty()) {
        EXPECT_EQ(parsed.lists[L::kCipherClientToServer], OfferedCiphers(c.encryption, c.policy));
      }
    }
  }
}

// With an AEAD cipher from the list the MAC reads "<implicit>"; a list with no name the server
// lists fails as the settings' lists do, the description naming the slot and the server's list.
TEST(ExactListsTest, ImplicitMacsAndNothingInCommon) {
  using L = KexInitLists;
  int compression = 0;
  NegotiatedAlgorithms chosen;
  ServerLists server;
  server.Set(L::kCipherClientToServer, "aes128-gcm@openssh.com,aes128-ctr")
      .Set(L::kCipherServerToClient, "aes128-gcm@openssh.com,aes128-ctr");
  // This succeeds although the server does not list hmac-sha2-512: with GCM in both directions no
  // MAC has to be agreed. The "Mac" case below names the same MAC with aes128-ctr and fails.
  ASSERT_TRUE(Negotiate(server.Parsed(), encAny, compression, chosen, kPolicyDefault,
                        {.ciphers = "aes128-gcm@openssh.com", .macs = "hmac-sha2-512"}));
  EXPECT_EQ(chosen.macOut, kImplicitMac);
  EXPECT_EQ(chosen.macIn, kImplicitMac);

  struct Case {
    const char* label;
    ExactLists exact;
    const char* failure;
  } cases[] = {
      {"Kex",
       {.kex = "ecdh-sha2-nistp521"},
       "no common key exchange; server offers curve25519-sha256,diffie-hellman-group1-sha1"},
      {"Cipher",
       {.ciphers = "aes256-gcm@openssh.com,aes192-ctr"},
       "no common cipher; server offers aes128-gcm@openssh.com,aes128-ctr"},
      {"Mac",
       {.ciphers = "aes128-ctr", .macs = "hmac-sha2-512"},
       "no common MAC; server offers hmac-sha1,hmac-md5"},
  };
  // chosen is carried over from the successful call and from case to case, so the text must be
  // replaced each time.
  for (const Case& c : cases) {
    EXPECT_FALSE(Negotiate(server.Parsed(), encAny, compression, chosen, kPolicyDefault, c.exact))
        << c.label;
    EXPECT_EQ(chosen.failure, c.failure) << c.label;
  }
  // No common host key: unlike the default lists (where the exchange goes on and fails at the
  // reply), the host's own list ends the negotiation.
  EXPECT_FALSE(Negotiate(server.Parsed(), encAny, compression, chosen, kPolicyDefault,
                         {.hostKey = "ssh-ed25519"}));
  // The first call in this test had agreed on ssh-rsa, so an empty name here also shows that no
  // older result is left behind.
  EXPECT_EQ(chosen.hostKey, "");
  EXPECT_EQ(chosen.failure, "no common host key; server offers ssh-rsa,ssh-dss");
}

// Without a host key in common, the modern policies end the negotiation at once; the default
// policy goes on to the reply, as it always has.
TEST(NegotiateTest, NoCommonHostKeyEndsTheModernPoliciesAtOnce) {
  using L = KexInitLists;
  // negotiated is what Negotiate returns and chosen the host key it leaves. They are separate
  // because the default policy returns true with an empty host key.
  struct Case {
    const char* label;
    const char* serverHostKeys;
    int policy;
    bool negotiated;
    const char* chosen;
  } cases[] = {
      {"DefaultGoesOn", "x509v3-sign-rsa", kPolicyDefault, true, ""},
      {"ModernFirstWithNothingInCommon", "x509v3-sign-rsa", kPolicyModernFirst, false, ""},
      {"ModernFirstStillTakesSshRsa", "ssh-rsa,ssh-dss", kPolicyModernFirst, true, "ssh-rsa"},
      {"ModernOnlyRefusesSshRsaAndDss", "ssh-rsa,ssh-dss", kPolicyModernOnly, false, ""},
  };
  for (const Case& c : cases) {
    ServerLists server;
    server.Set(L::kHostKey, c.serverHostKeys);
    // The cipher, MAC and key exchange set here are acceptable to all three policies. The default
    // lists would not do, as modern-only takes none of their ciphers or MACs, and the row would
    // then not show what the host key decides.
    server.Set(L::kCipherClientToServer, "aes128-ctr");
    server.Set(L::kCipherServerToClient, "aes128-ctr");
    server.Set(L::kMacClientToServer, "hmac-sha2-256");
    server.Set(L::kMacServerToClient, "hmac-sha2-256");
    server.Set(L::kKex, "curve25519-sha256,diffie-hellman-group1-sha1");
    int compression = 0;
    NegotiatedAlgorithms chosen;
    EXPECT_EQ(Negotiate(server.Parsed(), encAny, compression, chosen, c.policy), c.negotiated)
        << c.label;
    EXPECT_EQ(chosen.hostKey, c.chosen) << c.label;
    // Covers the default policy's row too: the reason is recorded even though the negotiation goes
    // on.
    if (*c.chosen == '\0') {
      EXPECT_EQ(chosen.failure,
                std::string("no common host key; server offers ") + c.serverHostKeys)
          << c.label;
    }
  }
}

// A list may name only what the component implements: the first entry it does not know is
// found, an empty entry included; the markers are no key exchange method, and "none" is a MAC
// the component offers but no cipher.
TEST(ExactListsTest, UnknownNamesAreFound) {
  // An empty list names nothing unknown, but a trailing comma makes an empty entry that is
  // reported. Names are compared exactly, so other capitals or a leading space make a name
  // unknown, and each slot knows just its own names: hmac-sha1 is no cipher.
  struct Case {
    ListSlot slot;
    const char* list;
    bool unknown;
    const char* name;
  } cases[] = {
      {ListSlot::kCipher, "", false, ""},
      {ListSlot::kCipher, "aes128-ctr", false, ""},
      {ListSlot::kCipher, "chacha20-poly1305@openssh.com,3des-cbc,user@example.com", false, ""},
      {ListSlot::kCipher, "aes128-ctr,rot13", true, "rot13"},
      {ListSlot::kCipher, "AES128-CTR", true, "AES128-CTR"},
      {ListSlot::kCipher, "aes128-ctr,", true, ""},
      {ListSlot::kCipher, " aes128-ctr", true, " aes128-ctr"},
      {ListSlot::kCipher, "none", true, "none"},
      {ListSlot::kCipher, "hmac-sha1", true, "hmac-sha1"},
      {ListSlot::kMac, "hmac-sha2-256-etm@openssh.com,hmac-md5,none", false, ""},
      {ListSlot::kMac, "umac-64@openssh.com", true, "umac-64@openssh.com"},
      {ListSlot::kKex, "diffie-hellman-group1-sha1,curve25519-sha256@libssh.org", false, ""},
      {ListSlot::kKex, "curve25519-sha256,ext-info-c", true, "ext-info-c"},
      {ListSlot::kKex, "kex-strict-c-v00@openssh.com", true, "kex-strict-c-v00@openssh.com"},
      {ListSlot::kHostKey, "ssh-dss,rsa-sha2-512,ecdsa-sha2-nistp521", false, ""},
      {ListSlot::kHostKey, "ssh-ed25519-cert-v01@openssh.com", true,
       "ssh-ed25519-cert-v01@openssh.com"},
  };
  for (const Case& c : cases) {
    // Starts with text that no case expects. For "aes128-ctr," the unknown name is itself empty,
    // and a string that began empty would pass even if nothing had been written to it.
    std::string name = "untouched";
    EXPECT_EQ(FindUnknownName(c.slot, c.list, name), c.unknown) << c.list;
    // When nothing unknown is found, the content of name is not checked and callers should not
    // rely on it.
    if (c.unknown) {
      EXPECT_EQ(name, c.name) << c.list;
    }
  }
  // A list of single DES alone is what Connect refuses; with another cipher beside it, not.
  EXPECT_TRUE(SingleDesOnly("des-cbc"));
  // The alias counts as single DES too, so a list of both names is still refused.
  EXPECT_TRUE(SingleDesOnly("user@example.com,des-cbc"));
  EXPECT_FALSE(SingleDesOnly("des-cbc,3des-cbc"));
  // An empty list means the host named no ciphers, not that it asked for DES.
  EXPECT_FALSE(SingleDesOnly(""));
  // What messages list as known is what the default lists hold (without the markers).
  EXPECT_EQ(KnownNames(ListSlot::kKex) + ",ext-info-c,kex-strict-c-v00@openssh.com", kAllKex);
  // Ties the names accepted in a host's list to those offered by default: an algorithm added to
  // one and not the other fails here.
  EXPECT_EQ(KnownNames(ListSlot::kMac), kAllMacs);
  EXPECT_EQ(KnownNames(ListSlot::kHostKey), kAllHostKeys);
  EXPECT_EQ(KnownNames(ListSlot::kCipher), kAllCiphers);
}

}  // namespace
}  // namespace bvk
