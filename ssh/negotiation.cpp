/*
 * Picks the algorithms of an SSH connection from the client's ordered name tables and the server's
 * comma-separated lists. A policy number arranges the older and the modern names, and the same
 * order drives both what the client offers and what it chooses, so the two stay in step. An exact
 * list given for a host replaces the policy's order for its kind. Server lists are parsed first,
 * then negotiated into one choice per kind or a failure text.
 */
#include "ssh/negotiation.h"

#include <algorithm>
#include <vector>

#include "bvkSFTP.h"
#include "ssh/cipher_suite.h"

namespace bvk {

namespace {

// When the server lists only the second name, the first is still the one chosen, so later code
// sees one name per cipher.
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
constexpr CipherCandidate kModernCiphers[] = {
    {"aes128-gcm@openssh.com", {}},
    {"aes256-gcm@openssh.com", {}},
    {"chacha20-poly1305@openssh.com", {}},
    {"aes128-ctr", {}},
    {"aes192-ctr", {}},
    {"aes256-ctr", {}},
};

// A modern name that still rests on SHA-1 has no place under kPolicyModernOnly.
struct Modern {
  std::string_view name;
  bool sha1;
};

constexpr std::string_view kMacs[] = {"hmac-sha1", "hmac-md5", "none"};
constexpr Modern kModernMacs[] = {
    {"hmac-sha2-256-etm@openssh.com", false},
    {"hmac-sha2-512-etm@openssh.com", false},
    {"hmac-sha2-256", false},
    {"hmac-sha2-512", false},
    {"hmac-sha1-etm@openssh.com", true},
};
constexpr std::string_view kHostKeys[] = {kHostKeyRsa, kHostKeyDss};
constexpr Modern kModernHostKeys[] = {
    {"ssh-ed25519", false},         {"ecdsa-sha2-nistp256", false}, {"ecdsa-sha2-nistp384", false},
    {"ecdsa-sha2-nistp521", false}, {"rsa-sha2-512", false},        {"rsa-sha2-256", false},
};
constexpr std::string_view kKexMethods[] = {kKexDhGroup1Sha1};
constexpr Modern kModernKexMethods[] = {
    {"mlkem768x25519-sha256", false},
    {"sntrup761x25519-sha512", false},
    {"sntrup761x25519-sha512@openssh.com", false},
    {"curve25519-sha256", false},
    {"curve25519-sha256@libssh.org", false},
    {"mlkem768nistp256-sha256", false},
    {"mlkem1024nistp384-sha384", false},
    {"ecdh-sha2-nistp256", false},
    {"ecdh-sha2-nistp384", false},
    {"ecdh-sha2-nistp521", false},
    {"diffie-hellman-group-exchange-sha256", false},
    {"diffie-hellman-group16-sha512", false},
    {"diffie-hellman-group18-sha512", false},
    {"diffie-hellman-group14-sha256", false},
    {"diffie-hellman-group14-sha1", true},
};

// Longest server list quoted in a failure description.
constexpr size_t kQuotedListLimit = 1024;

bool InEnumeration(int encryption) { return encryption >= encAny && encryption <= encCAST128; }

void AppendName(std::string& list, std::string_view name) {
  if (!list.empty()) list += ',';
  list += name;
}

// The client's order of one kind under a policy: the long-standing names and the modern ones.
template <size_t N, size_t M>
std::vector<std::string_view> Order(const std::string_view (&old)[N], const Modern (&modern)[M],
                                    int policy) {
  // Modern first puts the modern names ahead of the older ones; modern only drops the older names
  // and those marked as SHA-1; any other value keeps the older names in front. So
  // diffie-hellman-group14-sha1 is missing under modern only but still present, among the modern
  // names, under modern first.
  std::vector<std::string_view> order;
  if (policy != kPolicyModernFirst && policy != kPolicyModernOnly) {
    order.assign(std::begin(old), std::end(old));
  }
  for (const Modern& name : modern) {
    if (policy != kPolicyModernOnly || !name.sha1) order.push_back(name.name);
  }
  if (policy == kPolicyModernFirst) order.insert(order.end(), std::begin(old), std::end(old));
  return order;
}

std::vector<CipherCandidate> CipherOrder(int policy) {
  // Arranged as in Order, but without a SHA-1 filter, since cipher entries carry no such mark.
  std::vector<CipherCandidate> order;
  if (policy != kPolicyModernFirst && policy != kPolicyModernOnly) {
    order.assign(std::begin(kCiphers), std::end(kCiphers));
  }
  order.insert(order.end(), std::begin(kModernCiphers), std::end(kModernCiphers));
  if (policy == kPolicyModernFirst) {
    order.insert(order.end(), std::begin(kCiphers), std::end(kCiphers));
  }
  return order;
}

std::string_view FirstListed(std::string_view serverList,
                             const std::vector<std::string_view>& order) {
  // The client's order decides: the first of its names found anywhere in the server's list wins.
  // The view returned comes from order, not from serverList, and is empty when nothing matches.
  for (std::string_view name : order) {
    if (NameListContains(serverList, name)) return name;
  }
  return {};
}

std::string Joined(const std::vector<std::string_view>& names) {
  std::string list;
  for (std::string_view name : names) AppendName(list, name);
  return list;
}

std::string NoCommon(ListSlot slot, std::string_view serverList) {
  // The server decides how long its list is, so at most 1024 characters are quoted and a cut is
  // marked with dots.
  std::string text = "no common ";
  text += SlotWord(slot);
  text += "; server offers ";
  if (serverList.empty()) {
    text += "nothing";
  } else if (serverList.size() > kQuotedListLimit) {
    text += serverList.substr(0, kQuotedListLimit);
    text += "...";
  } else {
    text += serverList;
  }
  return text;
}

// The entries of a comma-separated list, empty ones included.
std::vector<std::string_view> Entries(std::string_view list) {
  std::vector<std::string_view> entries;
  for (size_t start = 0;;) {
    size_t comma = list.find(',', start);
    // For the last entry comma is npos, and substr cuts the oversized count to what is left.
    // "a,,b" gives three entries, the middle one empty; an empty list gives one empty entry.
    entries.push_back(list.substr(start, comma - start));
    if (comma == std::string_view::npos) return entries;
    start = comma + 1;
  }
}

// Every name of a slot the component implements, in the default order.
std::vector<std::string_view> Implemented(ListSlot slot) {
  std::vector<std::string_view> names;
  switch (slot) {
    case ListSlot::kKex:
      names = Order(kKexMethods, kModernKexMethods, kPolicyDefault);
      break;
    case ListSlot::kHostKey:
      names = Order(kHostKeys, kModernHostKeys, kPolicyDefault);
      break;
    case ListSlot::kMac:
      names = Order(kMacs, kModernMacs, kPolicyDefault);
      break;
    case ListSlot::kCipher:
      for (const auto& cipher : CipherOrder(kPolicyDefault)) {
        names.push_back(cipher.name);
        if (!cipher.alsoMatch.empty()) names.push_back(cipher.alsoMatch);
      }
      break;
  }
  return names;
}

}  // namespace

bool FindUnknownName(ListSlot slot, std::string_view list, std::string& unknown) {
  // Without this test Entries would yield one empty entry, which would be reported as unknown.
  if (list.empty()) return false;
  const std::vector<std::string_view> known = Implemented(slot);
  for (std::string_view entry : Entries(list)) {
    if (std::find(known.begin(), known.end(), entry) == known.end()) {
      // A stray comma also ends here, with an empty entry as the unknown name, so callers must go
      // by the return value and not by whether unknown is empty.
      unknown.assign(entry);
      return true;
    }
  }
  return false;
}

bool SingleDesOnly(std::string_view ciphers) {
  // An empty list names no cipher at all, so it does not count as single DES.
  if (ciphers.empty()) return false;
  const CipherCandidate* des = nullptr;
  for (const CipherCandidate& cipher : kCiphers) {
    // The loop below relies on the table holding des-cbc: without that entry des would stay null.
    if (cipher.name == "des-cbc") des = &cipher;
  }
  for (std::string_view entry : Entries(ciphers)) {
    if (entry != des->name && entry != des->alsoMatch) return false;
  }
  return true;
}

std::string_view SlotWord(ListSlot slot) {
  switch (slot) {
    case ListSlot::kKex:
      return "key exchange";
    case ListSlot::kHostKey:
      return "host key";
    case ListSlot::kMac:
      return "MAC";
    case ListSlot::kCipher:
      break;
  }
  return "cipher";
}

std::string KnownNames(ListSlot slot) { return Joined(Implemented(slot)); }

bool NameListContains(std::string_view list, std::string_view name) {
  // A search for an empty name would match without moving forward. ChooseCipher passes one for
  // each cipher that has no second name, so the case is an ordinary one.
  if (name.empty()) return false;
  size_t at = 0;
  while ((at = list.find(name, at)) != std::string_view::npos) {
    bool startsEntry = at == 0 || list[at - 1] == ',';
    size_t end = at + name.size();
    bool endsEntry = end == list.size() || list[end] == ',';
    if (startsEntry && endsEntry) return true;
    // Going on after the hit misses nothing as long as name has no comma, since no entry can then
    // start inside the skipped text.
    at = end;
  }
  return false;
}

bool ParseKexInit(std::string_view payload, KexInitLists& out) {
  ByteBuffer reader;
  reader.Append(payload);
  // Reading starts at the cookie, so the message number must already be removed. The length
  // comparison catches a buffer that did not take the whole payload.
  if (reader.Length() != payload.size() || !reader.Skip(kKexInitCookieLength)) return false;
  // The indices of KexInitLists have to follow the order of the lists on the wire. After a false
  // return, out may be partly filled.
  for (auto& list : out.lists) {
    if (!reader.GetString(list)) return false;
  }
  out.firstKexPacketFollows = reader.GetByte() != 0;
  return true;
}

std::string OfferedCiphers(int encryption, int policy) {
  // A value outside the enumeration offers what encAny offers.
  int offering = InEnumeration(encryption) ? encryption : encAny;
  std::string list;
  for (const auto& cipher : CipherOrder(policy)) {
    if (!CipherPermitted(cipher.name, offering)) continue;
    AppendName(list, cipher.name);
    if (!cipher.alsoMatch.empty()) AppendName(list, cipher.alsoMatch);
  }
  return list;
}

std::string_view ChooseCipher(std::string_view serverList, int encryption, int policy) {
  for (const auto& cipher : CipherOrder(policy)) {
    if (!CipherPermitted(cipher.name, encryption)) continue;
    if (NameListContains(serverList, cipher.name) ||
        NameListContains(serverList, cipher.alsoMatch)) {
      return cipher.name;
    }
  }
  return {};
}

std::string_view ChooseMac(std::string_view serverList, int policy) {
  return FirstListed(serverList, Order(kMacs, kModernMacs, policy));
}

std::string_view ChooseHostKey(std::string_view serverList, int policy) {
  return FirstListed(serverList, Order(kHostKeys, kModernHostKeys, policy));
}

std::string_view ChooseKex(std::string_view serverList, int policy) {
  return FirstListed(serverList, Order(kKexMethods, kModernKexMethods, policy));
}

std::string OfferedMacs(int policy) { return Joined(Order(kMacs, kModernMacs, policy)); }

std::string OfferedHostKeys(int policy) {
  return Joined(Order(kHostKeys, kModernHostKeys, policy));
}

namespace {

// A kex list as the client sends it: with `markers`, the two marker names close it.
std::string KexWithMarkers(std::string list, bool markers) {
  // The markers are signals, not methods: the tables do not hold them, so ChooseKex does not pick
  // one.
  if (markers) {
    AppendName(list, kExtInfoClient);
    AppendName(list, kStrictKexClient);
  }
  return list;
}

}  // namespace

std::string OfferedKex(int policy, bool markers) {
  return KexWithMarkers(Joined(Order(kKexMethods, kModernKexMethods, policy)), markers);
}

namespace {

// zlib before zlib@openssh.com, as the client offers them; empty when the list has neither.
std::string_view ChooseCompression(std::string_view serverList) {
  if (NameListContains(serverList, kCompressionZlib)) return kCompressionZlib;
  if (NameListContains(serverList, kCompressionDelayedZlib)) return kCompressionDelayedZlib;
  return {};
}

bool Aead(std::string_view cipher) {
  // Each cipher that authenticates its own packets has to be named here, or Negotiate would look
  // for a MAC as well.
  return cipher == "aes128-gcm@openssh.com" || cipher == "aes256-gcm@openssh.com" ||
         cipher == "chacha20-poly1305@openssh.com";
}

}  // namespace

bool Negotiate(const KexInitLists& server, int encryption, int& compression,
               NegotiatedAlgorithms& out, int policy, const ExactLists& exact) {
  using L = KexInitLists;
  // A host's own list: its first name the server lists; else the policy's order.
  auto choose = [&](const std::string& own, L::Index index, auto byPolicy) -> std::string_view {
    // With a host's own list the chosen name is a view into the caller's exact strings, otherwise
    // into the name tables; it does not point into the server's lists.
    if (own.empty()) return byPolicy(server.lists[index]);
    return FirstListed(server.lists[index], Entries(own));
  };
  auto cipher = [&](std::string_view list) { return ChooseCipher(list, encryption, policy); };
  auto mac = [&](std::string_view list) { return ChooseMac(list, policy); };
  // Cleared first so that nothing of an earlier negotiation remains, even when this one fails.
  out = NegotiatedAlgorithms();
  out.serverStrictKex = NameListContains(server.lists[L::kKex], kStrictKexServer);
  out.kex =
      choose(exact.kex, L::kKex, [&](std::string_view list) { return ChooseKex(list, policy); });
  if (out.kex.empty()) {
    out.failure = NoCommon(ListSlot::kKex, server.lists[L::kKex]);
    return false;
  }
  // An empty result does not stop here. The decision comes at the end, so a cipher or MAC mismatch
  // is reported first.
  out.hostKey = choose(exact.hostKey, L::kHostKey,
                       [&](std::string_view list) { return ChooseHostKey(list, policy); });
  out.cipherOut = choose(exact.ciphers, L::kCipherClientToServer, cipher);
  out.cipherIn = choose(exact.ciphers, L::kCipherServerToClient, cipher);
  if (out.cipherOut.empty() || out.cipherIn.empty()) {
    out.failure = NoCommon(
        ListSlot::kCipher,
        server.lists[out.cipherOut.empty() ? L::kCipherClientToServer : L::kCipherServerToClient]);
    return false;
  }
  // An AEAD cipher authenticates its packets: the MAC list plays no part in that direction.
  out.macOut = Aead(out.cipherOut) ? kImplicitMac : choose(exact.macs, L::kMacClientToServer, mac);
  // The ciphers must be settled before this. Each direction is judged alone, so one may have an
  // implicit MAC and the other a negotiated one.
  out.macIn = Aead(out.cipherIn) ? kImplicitMac : choose(exact.macs, L::kMacServerToClient, mac);
  if (out.macOut.empty() || out.macIn.empty()) {
    out.failure =
        NoCommon(ListSlot::kMac,
                 server.lists[out.macOut.empty() ? L::kMacClientToServer : L::kMacServerToClient]);
    return false;
  }
  // Compression is optional: unless both directions have a form of zlib, the caller's value is set
  // to 0 and negotiation goes on without it. The two directions may end up with different names.
  if (compression != 0) {
    std::string_view outName = ChooseCompression(server.lists[L::kCompressionClientToServer]);
    std::string_view inName = ChooseCompression(server.lists[L::kCompressionServerToClient]);
    bool both = !outName.empty() && !inName.empty();
    if (both) {
      out.compressionOut = outName;
      out.compressionIn = inName;
    } else {
      compression = 0;
    }
    out.compressOut = out.compressIn = both;
  }
  if (out.hostKey.empty()) {
    // The text is filled in even where the result is still true, so under the default policy
    // callers must go by the return value.
    out.failure = NoCommon(ListSlot::kHostKey, server.lists[L::kHostKey]);
    // The host named exactly which host keys it takes, or chose a modern policy: with none of
    // them there is nothing to go on with. The default policy goes on and fails at the reply,
    // as it always has.
    if (!exact.hostKey.empty() || policy == kPolicyModernFirst || policy == kPolicyModernOnly) {
      return false;
    }
  }
  return true;
}

void BuildClientKexInit(ByteBuffer& payload, const uint8_t (&cookie)[kKexInitCookieLength],
                        std::string_view hostKey, int encryption, int compression, int policy,
                        bool markers, const ExactLists& exact) {
  // A host's own cipher list goes out as it stands, without the filter by encryption.
  std::string ciphers = exact.ciphers.empty() ? OfferedCiphers(encryption, policy) : exact.ciphers;
  // A given host key name goes ahead of both the host's list and the policy, and is then offered
  // alone.
  std::string hostKeys = !hostKey.empty()        ? std::string(hostKey)
                         : exact.hostKey.empty() ? OfferedHostKeys(policy)
                                                 : exact.hostKey;
  std::string macs = exact.macs.empty() ? OfferedMacs(policy) : exact.macs;
  std::string kex =
      exact.kex.empty() ? OfferedKex(policy, markers) : KexWithMarkers(exact.kex, markers);
  std::string_view compressions = compression != 0 ? "zlib,zlib@openssh.com,none" : "none,none";
  // Nothing here empties payload or writes the message number. The fields follow in wire order,
  // with ciphers, MACs and compressions written twice because each direction has its own list.
  payload.Append(cookie, kKexInitCookieLength);
  payload.PutString(kex);
  payload.PutString(hostKeys);
  payload.PutString(ciphers);
  payload.PutString(ciphers);
  payload.PutString(macs);
  payload.PutString(macs);
  payload.PutString(compressions);
  payload.PutString(compressions);
  payload.PutString("");  // languages, both directions
  payload.PutString("");
  payload.PutByte(0);  // first_kex_packet_follows
  payload.PutUint32(0);
}

}  // namespace bvk
