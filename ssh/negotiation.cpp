#include "ssh/negotiation.h"

#include "bvkSFTP.h"
#include "ssh/cipher_suite.h"

namespace bvk {

namespace {

struct CipherCandidate {
  std::string_view name;       // as offered and matched
  std::string_view alsoMatch;  // another name the server may use for the same cipher
};

// The client's ciphers in its order of preference; which Encryption values permit each is the
// cipher suite's (CipherPermitted).
constexpr CipherCandidate kCiphers[] = {
    {"aes192-cbc", {}},
    {"3des-cbc", {}},
    {"blowfish-cbc", {}},
    {"aes128-cbc", {}},
    {"aes256-cbc", {}},
    {"rijndael128-cbc", {}},
    {"rijndael192-cbc", {}},
    {"rijndael256-cbc", {}},
    {"rijndael-cbc@lysator.liu.se", {}},
    {"des-cbc", "user@example.com"},
    {"cast128-cbc", {}},
};

constexpr std::string_view kMacs[] = {"hmac-sha1", "hmac-md5", "none"};
constexpr std::string_view kOfferedMacs = "hmac-sha1,hmac-md5,none";
constexpr std::string_view kHostKeys[] = {kHostKeyRsa, kHostKeyDss};

bool InEnumeration(int encryption) { return encryption >= encAny && encryption <= encCAST128; }

void AppendName(std::string& list, std::string_view name) {
  if (!list.empty()) list += ',';
  list += name;
}

}  // namespace

bool NameListContains(std::string_view list, std::string_view name) {
  if (name.empty()) return false;
  size_t at = 0;
  while ((at = list.find(name, at)) != std::string_view::npos) {
    bool startsEntry = at == 0 || list[at - 1] == ',';
    size_t end = at + name.size();
    bool endsEntry = end == list.size() || list[end] == ',';
    if (startsEntry && endsEntry) return true;
    at = end;
  }
  return false;
}

bool ParseKexInit(std::string_view payload, KexInitLists& out) {
  ByteBuffer reader;
  reader.Append(payload);
  if (reader.Length() != payload.size() || !reader.Skip(kKexInitCookieLength)) return false;
  for (auto& list : out.lists) {
    if (!reader.GetString(list)) return false;
  }
  out.firstKexPacketFollows = reader.GetByte() != 0;
  return true;
}

std::string OfferedCiphers(int encryption) {
  int offering = InEnumeration(encryption) ? encryption : encAny;
  std::string list;
  for (const auto& cipher : kCiphers) {
    if (!CipherPermitted(cipher.name, offering)) continue;
    AppendName(list, cipher.name);
    if (!cipher.alsoMatch.empty()) AppendName(list, cipher.alsoMatch);
  }
  return list;
}

std::string_view ChooseCipher(std::string_view serverList, int encryption) {
  for (const auto& cipher : kCiphers) {
    if (!CipherPermitted(cipher.name, encryption)) continue;
    if (NameListContains(serverList, cipher.name) ||
        NameListContains(serverList, cipher.alsoMatch)) {
      return cipher.name;
    }
  }
  return {};
}

std::string_view ChooseMac(std::string_view serverList) {
  for (auto mac : kMacs) {
    if (NameListContains(serverList, mac)) return mac;
  }
  return {};
}

std::string_view ChooseHostKey(std::string_view serverList) {
  for (auto hostKey : kHostKeys) {
    if (NameListContains(serverList, hostKey)) return hostKey;
  }
  return {};
}

std::string_view OfferedMacs() { return kOfferedMacs; }

bool Negotiate(const KexInitLists& server, int encryption, int& compression,
               NegotiatedAlgorithms& out) {
  using L = KexInitLists;
  out = NegotiatedAlgorithms();
  if (!NameListContains(server.lists[L::kKex], kKexDhGroup1Sha1)) return false;
  out.hostKey = ChooseHostKey(server.lists[L::kHostKey]);
  out.cipherOut = ChooseCipher(server.lists[L::kCipherClientToServer], encryption);
  out.cipherIn = ChooseCipher(server.lists[L::kCipherServerToClient], encryption);
  if (out.cipherOut.empty() || out.cipherIn.empty()) return false;
  out.macOut = ChooseMac(server.lists[L::kMacClientToServer]);
  out.macIn = ChooseMac(server.lists[L::kMacServerToClient]);
  if (out.macOut.empty() || out.macIn.empty()) return false;
  if (compression != 0) {
    bool both = NameListContains(server.lists[L::kCompressionClientToServer], kCompressionZlib) &&
                NameListContains(server.lists[L::kCompressionServerToClient], kCompressionZlib);
    if (!both) compression = 0;
    out.compressOut = out.compressIn = both;
  }
  return true;
}

void BuildClientKexInit(ByteBuffer& payload, const uint8_t (&cookie)[kKexInitCookieLength],
                        std::string_view hostKey, int encryption, int compression) {
  std::string ciphers = OfferedCiphers(encryption);
  std::string hostKeys(hostKey);
  if (hostKey.empty()) {
    for (auto name : kHostKeys) AppendName(hostKeys, name);
  }
  std::string_view compressions = compression != 0 ? "zlib,none" : "none,none";
  payload.Append(cookie, kKexInitCookieLength);
  payload.PutString(kKexDhGroup1Sha1);
  payload.PutString(hostKeys);
  payload.PutString(ciphers);
  payload.PutString(ciphers);
  payload.PutString(kOfferedMacs);
  payload.PutString(kOfferedMacs);
  payload.PutString(compressions);
  payload.PutString(compressions);
  payload.PutString("");  // languages, both directions
  payload.PutString("");
  payload.PutByte(0);  // first_kex_packet_follows
  payload.PutUint32(0);
}

}  // namespace bvk
