// Algorithm negotiation of RFC 4253 §7.1, without I/O: parses the server's KEXINIT, chooses the
// algorithms of each direction from the component's settings, and builds the client's answer.
// Every name the client can offer or choose stands in one table per kind in negotiation.cpp:
// the long-standing names and the modern ones, each in the client's order of preference; the
// AlgorithmPolicy puts the two groups together. A new algorithm is one more row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "ssh/ssh_messages.h"

namespace bvk {

constexpr uint32_t kKexInitCookieLength = 16;

constexpr std::string_view kKexDhGroup1Sha1 = "diffie-hellman-group1-sha1";
constexpr std::string_view kHostKeyRsa = "ssh-rsa";
constexpr std::string_view kHostKeyDss = "ssh-dss";
constexpr std::string_view kCompressionZlib = "zlib";
constexpr std::string_view kMacHmacSha1 = "hmac-sha1";

// True when the comma-separated list holds name as one whole entry.
bool NameListContains(std::string_view list, std::string_view name);

// The name-lists of a KEXINIT (RFC 4253 §7.1), in wire order.
struct KexInitLists {
  enum Index {
    kKex,
    kHostKey,
    kCipherClientToServer,
    kCipherServerToClient,
    kMacClientToServer,
    kMacServerToClient,
    kCompressionClientToServer,
    kCompressionServerToClient,
    kLanguageClientToServer,
    kLanguageServerToClient,
    kCount
  };
  std::string lists[kCount];
  bool firstKexPacketFollows = false;
};

// Parses a KEXINIT payload (after the message number). False when a name-list is missing or
// too long for a string; the boolean and the reserved word that follow are not required.
bool ParseKexInit(std::string_view payload, KexInitLists& out);

// AlgorithmPolicy values (AlgorithmPolicyEnum): the long-standing names first and the modern
// ones after them; the modern ones first; the modern ones alone, without SHA-1, CBC and MD5.
constexpr int kPolicyDefault = 0;
constexpr int kPolicyModernFirst = 1;
constexpr int kPolicyModernOnly = 2;

// Markers in the kex list of the client's first KEXINIT: never chosen, they announce RFC 8308
// extension negotiation and strict key exchange.
constexpr std::string_view kExtInfoClient = "ext-info-c";
constexpr std::string_view kStrictKexClient = "kex-strict-c-v00@openssh.com";
constexpr std::string_view kStrictKexServer = "kex-strict-s-v00@openssh.com";
constexpr std::string_view kCompressionDelayedZlib = "zlib@openssh.com";
// What MacCS and MacSC read with an AEAD cipher, which authenticates the packets itself.
constexpr std::string_view kImplicitMac = "<implicit>";

// The slots a host may fill with a list of its own (CipherList, MacList, KexList, HostKeyList).
enum class ListSlot { kKex, kHostKey, kCipher, kMac };

// Name-lists the host chose, comma-separated as on the wire. A list that is not empty is offered
// exactly, in its order and in both directions, instead of what Encryption and AlgorithmPolicy
// would offer in that slot; the choice is then the first of its names the server lists. The kex
// list of the first exchange still gets the two markers.
struct ExactLists {
  std::string kex{};
  std::string hostKey{};
  std::string ciphers{};
  std::string macs{};
};

// The first entry of a host's list that names nothing of `slot` the component implements (an
// empty entry counts); false when every entry is known. An empty list is known: it means the
// default.
bool FindUnknownName(ListSlot slot, std::string_view list, std::string& unknown);
// True when every entry of a cipher list is single DES (des-cbc or its other name): what
// Connect refuses as it refuses the encDES family.
bool SingleDesOnly(std::string_view ciphers);
// What a slot is called in messages ("cipher", "MAC", "key exchange", "host key"), and every
// name it knows, comma-separated.
std::string_view SlotWord(ListSlot slot);
std::string KnownNames(ListSlot slot);

// The cipher names offered in both directions for an Encryption value (EncryptionsEnum). A value
// outside the enumeration offers the full list but permits no choice.
std::string OfferedCiphers(int encryption, int policy = kPolicyDefault);
// The first client candidate that the server lists and the Encryption value permits, as the
// name of the cipher object to create; empty when there is none.
std::string_view ChooseCipher(std::string_view serverList, int encryption,
                              int policy = kPolicyDefault);
// The first MAC of the client's order that the server lists (hmac-sha1, hmac-md5, none, then
// the SHA-2 and encrypt-then-MAC ones by default); empty when none is listed.
std::string_view ChooseMac(std::string_view serverList, int policy = kPolicyDefault);
// The first host-key algorithm of the client's order that the server lists (ssh-rsa, ssh-dss,
// then the modern ones by default); empty when none is.
std::string_view ChooseHostKey(std::string_view serverList, int policy = kPolicyDefault);
// The first key-exchange method of the client's order that the server lists; empty when none.
std::string_view ChooseKex(std::string_view serverList, int policy = kPolicyDefault);
std::string OfferedMacs(int policy = kPolicyDefault);
std::string OfferedHostKeys(int policy = kPolicyDefault);
// The kex list of the client's KEXINIT; with `markers` the two marker names close it.
std::string OfferedKex(int policy = kPolicyDefault, bool markers = true);

struct NegotiatedAlgorithms {
  std::string kex;
  std::string hostKey;  // empty when the server offers no host-key algorithm of the client's
  std::string cipherOut, cipherIn;
  // The MAC names; kImplicitMac with an AEAD cipher.
  std::string macOut, macIn;
  bool compressOut = false;
  bool compressIn = false;
  // "none", "zlib" or "zlib@openssh.com" (which starts after authentication).
  std::string compressionOut = "none", compressionIn = "none";
  // The server lists kex-strict-s-v00@openssh.com.
  bool serverStrictKex = false;
  // Why the negotiation failed, for the error information: "no common cipher; server offers
  // ...". Also set when only the host key has no match (under the default policy without a
  // host-key list of the host's, the exchange goes on then and fails at the reply).
  std::string failure;
};

// Chooses everything from the server's lists. False when a required choice is impossible (the
// connection then fails with kErrorInvalidData). A nonzero compression level stays only when the
// server lists zlib or zlib@openssh.com in both directions; otherwise it becomes 0 and neither
// direction is compressed, so both sides agree on what the client then offers.
bool Negotiate(const KexInitLists& server, int encryption, int& compression,
               NegotiatedAlgorithms& out, int policy = kPolicyDefault,
               const ExactLists& exact = ExactLists());

// The client's KEXINIT payload after the message number. hostKey is the negotiated host-key
// name, or empty to offer every host-key algorithm of the policy. `markers` adds ext-info-c and
// the strict-kex marker (the first exchange only).
void BuildClientKexInit(ByteBuffer& payload, const uint8_t (&cookie)[kKexInitCookieLength],
                        std::string_view hostKey, int encryption, int compression,
                        int policy = kPolicyDefault, bool markers = true,
                        const ExactLists& exact = ExactLists());

}  // namespace bvk
