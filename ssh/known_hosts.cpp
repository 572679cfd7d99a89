/*
 * Looks up a server's key in the text of a known-hosts file and builds the line that would add it.
 * A check turns host and port into one lower-case name, tests it against the names field of each
 * usable line, then compares the decoded key with the offered one. Findings are ranked only at the
 * end of the text, except that a revoked key ends the search at once. Writing uses the same name
 * form and the same reading of the blob's type, and nothing is kept between calls.
 */
#include "ssh/known_hosts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>
#include <vector>

#include "base/base64.h"

namespace bvk {
namespace {

constexpr std::string_view kHashedPrefix = "|1|";
constexpr std::string_view kRevokedMarker = "@revoked";
constexpr std::string_view kAuthorityMarker = "@cert-authority";
constexpr size_t kSha1Length = 20;
// Used for new entries only; a salt read from a file may have another length.
constexpr size_t kSaltLength = 20;
// A blob's type name is short; anything longer is not a key.
constexpr uint32_t kMaxTypeLength = 64;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Splits a line into blank-separated fields.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

std::string HmacSha1(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest,
           &length) == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<char*>(digest), length);
}

// "|1|salt|hash": the name matches when HMAC-SHA1(salt, name) is the hash.
bool HashedNameMatches(std::string_view entry, std::string_view name) {
  // The caller has already seen the prefix; without it this could remove more than the entry
  // holds.
  entry.remove_prefix(kHashedPrefix.size());
  const size_t bar = entry.find('|');
  if (bar == std::string_view::npos) return false;
  std::string salt, hash;
  if (!Base64Decode(entry.substr(0, bar), salt) || !Base64Decode(entry.substr(bar + 1), hash)) {
    return false;
  }
  if (hash.size() != kSha1Length) return false;
  // The name is hashed exactly as given, so its case matters here, unlike in plain patterns.
  // CheckKnownHosts passes the lower-case form.
  const std::string computed = HmacSha1(salt, name);
  return computed.size() == hash.size() && computed == hash;
}

}  // namespace

// With "a*c" and "abcc", the star first stands for nothing, then grows to "b" when 'c' fails
// against 'b'. The first 'c' then matches but leaves the name unfinished, so the star grows to
// "bc" and the last 'c' completes the match.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // '*' any run of characters, '?' one character, everything else itself; the last '*' seen
  // is where a failed comparison goes back to.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string KnownHostName(std::string_view host, int port) {
  const std::string lowered = Lower(host);
  if (port == 22) return lowered;
  return "[" + lowered + "]:" + std::to_string(port);
}

bool KnownHostPatternsMatch(std::string_view patterns, std::string_view name) {
  if (patterns.substr(0, kHashedPrefix.size()) == kHashedPrefix) {
    return HashedNameMatches(patterns, name);
  }
  const std::string lowered = Lower(name);
  bool matched = false;
  size_t start = 0;
  // At the last pattern `comma` becomes the size, so `start` ends one past it and stops the loop.
  while (start <= patterns.size()) {
    size_t comma = patterns.find(',', start);
    if (comma == std::string_view::npos) comma = patterns.size();
    std::string_view pattern = patterns.substr(start, comma - start);
    start = comma + 1;
    if (pattern.empty()) continue;
    const bool negated = pattern[0] == '!';
    if (negated) pattern.remove_prefix(1);
    const std::string wanted = Lower(pattern);
    if (WildcardMatch(wanted, lowered)) {
      if (negated) return false;  // a name ruled out stays out whatever else matches
      matched = true;
    }
  }
  return matched;
}

// The order of precedence is revoked, known, changed, unknown. A known or changed line is
// therefore only remembered, because a later line may still revoke the key.
KnownHostMatch CheckKnownHosts(std::string_view text, std::string_view host, int port,
                               std::string_view keyBlob) {
  const std::string name = KnownHostName(host, port);
  const std::string type = KeyBlobType(keyBlob);
  KnownHostMatch known, changed, unknown;
  bool haveKnown = false, haveChanged = false;
  int number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Blank, comment and skipped lines count too, so the reported number is the line's place in
    // the file, starting at 1.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> fields = Fields(line);
    if (fields.empty() || fields[0][0] == '#') continue;
    bool revoked = false;
    if (fields[0][0] == '@') {
      if (fields[0] == kAuthorityMarker) continue;
      if (fields[0] != kRevokedMarker) continue;  // a marker this client does not know
      revoked = true;
      fields.erase(fields.begin());
    }
    // A line holding only the marker has no fields left after the erase; the size test comes first
    // and keeps `fields[0]` valid.
    if (fields.size() < 3 || !KnownHostPatternsMatch(fields[0], name)) continue;
    std::string listed;
    if (!Base64Decode(fields[2], listed)) continue;
    const bool sameKey = listed == keyBlob;
    if (revoked) {
      // A revoked key is refused even where another line lists it as the host's.
      if (sameKey) return {KnownHostStatus::kRevoked, number, false};
      continue;
    }
    if (sameKey && fields[1] == type) {
      if (!haveKnown) known = {KnownHostStatus::kKnown, number, false};
      haveKnown = true;
    } else if (fields[1] == type) {
      // Not final yet: a host may list several keys of one type, and another line may hold the
      // offered one.
      if (!haveChanged) changed = {KnownHostStatus::kChanged, number, false};
      haveChanged = true;
    } else {
      unknown.otherTypesKnown = true;
    }
  }
  if (haveKnown) return known;
  if (haveChanged) return changed;
  return unknown;
}

// The blob starts with a four-byte big-endian length and then the name: 00 00 00 07 is followed by
// the seven characters of "ssh-rsa".
std::string KeyBlobType(std::string_view blob) {
  if (blob.size() < 4) return {};
  const uint32_t length = (uint32_t(uint8_t(blob[0])) << 24) | (uint32_t(uint8_t(blob[1])) << 16) |
                          (uint32_t(uint8_t(blob[2])) << 8) | uint32_t(uint8_t(blob[3]));
  if (length == 0 || length > kMaxTypeLength || length > blob.size() - 4) return {};
  std::string type(blob.substr(4, length));
  for (char c : type) {
    // The type becomes a field of a blank-separated line, so a blank or line break inside it would
    // change how that line is read.
    if (c <= ' ' || c > '~') return {};
  }
  return type;
}

std::string KnownHostKeyText(std::string_view keyBlob) {
  const std::string type = KeyBlobType(keyBlob);
  if (type.empty()) return {};
  return type + " " + Base64Encode(keyBlob);
}

std::string KnownHostsLine(std::string_view host, int port, std::string_view keyBlob, bool hashed) {
  const std::string key = KnownHostKeyText(keyBlob);
  if (key.empty()) return {};
  std::string name = KnownHostName(host, port);
  if (hashed) {
    unsigned char salt[kSaltLength];
    // No line is produced without a random salt.
    if (RAND_bytes(salt, sizeof salt) != 1) return {};
    const std::string saltBytes(reinterpret_cast<char*>(salt), sizeof salt);
    // The salt is the HMAC key, as in HashedNameMatches, and the hash covers the full name,
    // including "[host]:port" where the port is not 22.
    name = std::string(kHashedPrefix) + Base64Encode(saltBytes) + "|" +
           Base64Encode(HmacSha1(saltBytes, name));
  }
  return name + " " + key + "\n";
}

}  // namespace bvk
