// Algorithm negotiation of RFC 4253 §7.1, without I/O: parses the server's KEXINIT, chooses the
// algorithms of each direction from the component's settings, and builds the client's answer.
// Every name the client can offer or choose stands in one table per kind in negotiation.cpp,
// in the client's order of preference, so a new algorithm is one more row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ssh/byte_buffer.h"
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

// The cipher names offered in both directions for an Encryption value (EncryptionsEnum). A value
// outside the enumeration offers the full list but permits no choice.
std::string OfferedCiphers(int encryption);
// The first client candidate that the server lists and the Encryption value permits, as the
// name of the cipher object to create; empty when there is none.
std::string_view ChooseCipher(std::string_view serverList, int encryption);
// hmac-sha1, hmac-md5 or none, whichever comes first in the client's order; empty when none is
// listed.
std::string_view ChooseMac(std::string_view serverList);
// ssh-rsa when listed, else ssh-dss when listed, else empty.
std::string_view ChooseHostKey(std::string_view serverList);
std::string_view OfferedMacs();

struct NegotiatedAlgorithms {
  std::string hostKey;  // empty when the server offers neither host-key type
  std::string cipherOut, cipherIn;
  std::string macOut, macIn;
  bool compressOut = false;
  bool compressIn = false;
};

// Chooses everything from the server's lists. False when a required choice is impossible (the
// connection then fails with kErrorInvalidData). A nonzero compression level stays only when the
// server lists zlib in both directions; otherwise it becomes 0 and neither direction is
// compressed, so both sides agree on what the client then offers.
bool Negotiate(const KexInitLists& server, int encryption, int& compression,
               NegotiatedAlgorithms& out);

// The client's KEXINIT payload after the message number. hostKey is the negotiated host-key
// name, or empty to offer both types.
void BuildClientKexInit(ByteBuffer& payload, const uint8_t (&cookie)[kKexInitCookieLength],
                        std::string_view hostKey, int encryption, int compression);

}  // namespace bvk
